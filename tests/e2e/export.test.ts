import { Midi } from "@tonejs/midi";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { studioSession } from "./browser";

const session = studioSession();

interface Note {
  midi: number;
  start: number;
  end: number;
}

interface Position {
  string: number;
  fret: number;
  anchor: number;
  finger: number;
}

const fixtures = process.env.VARNOK_FIXTURES ?? "../shared/fixtures";
const fingeredLine = (): { notes: Note[]; bpm: number; duration: number } =>
  JSON.parse(readFileSync(`${fixtures}/bass-fingered/truth.json`, "utf8"));

/** A line with times off any grid, gaps and touching notes, across the whole range. */
function testLine(count: number): Note[] {
  const notes: Note[] = [];
  let t = 0.021;
  let s = 5;
  for (let i = 0; i < count; i++) {
    s = (s * 1103515245 + 12345) % 2147483648;
    const length = 0.09 + (s % 350) / 1000;
    notes.push({ midi: 28 + ((s >> 4) % 37), start: t, end: t + length });
    t += length + ((s >> 9) % 3 === 0 ? 0 : ((s >> 11) % 120) / 1000);
  }
  return notes;
}

async function setLine(page: Page, notes: Note[], duration: number): Promise<void> {
  await page.evaluate(([notes, duration]) => window.varnokStudio!.startSong("Test line", notes, duration, false), [notes, duration] as const);
}

async function download(page: Page, button: string): Promise<{ name: string; bytes: Buffer }> {
  const [file] = await Promise.all([page.waitForEvent("download"), page.click(button)]);
  const stream = await file.createReadStream();
  const chunks: Buffer[] = [];
  for await (const chunk of stream) chunks.push(chunk as Buffer);
  return { name: file.suggestedFilename(), bytes: Buffer.concat(chunks) };
}

describe("export", () => {
  it("is offered whenever the line has notes, and downloads the three files in a browser", async () => {
    const page = await session.open({ acceptDownloads: true });
    expect(await page.isEnabled("#open-export")).toBe(true);
    await page.click("#open-export");
    const line = await page.evaluate(() => window.varnokStudio!.line);

    const midi = await download(page, "#export-midi");
    expect(midi.name).toBe("Demo phrase.mid");
    const track = new Midi(midi.bytes).tracks.find((t) => t.notes.length > 0)!;
    expect(track.instrument.number).toBe(33);
    expect(track.notes.map((n) => n.midi)).toEqual(line.map((n) => n.midi));
    track.notes.forEach((n, i) => {
      expect(Math.abs(n.time - line[i].start)).toBeLessThan(0.001);
      expect(Math.abs(n.time + n.duration - line[i].end)).toBeLessThan(0.001);
    });
    expect(await page.textContent("#export-status")).toBe("Exported Demo phrase.mid.");

    const tab = await download(page, "#export-tab");
    expect(tab.bytes.toString("utf8")).toBe(readFileSync("web/flows/testdata/demo-phrase-tab.txt", "utf8"));

    const xml = await download(page, "#export-musicxml");
    expect(xml.name).toBe("Demo phrase.musicxml");
    const lint = spawnSync("xmllint", ["--noout", "--nonet", "-"], { input: xml.bytes });
    expect(lint.status).toBe(0);

    await page.keyboard.press("Escape");
    await setLine(page, [], 4);
    expect(await page.isDisabled("#open-export")).toBe(true);
  });

  it("the MusicXML read by alphaTab gives every note's pitch, string, fret and finger of the studio's fingering", async () => {
    const page = await session.open();
    const fixture = fingeredLine();
    // Without a song tempo the grid is 120 BPM; the notes' places do not depend on it.
    const lines: [string, Note[], number][] = [
      ["demo phrase", [], 8],
      ["fingered fixture", fixture.notes, fixture.duration],
      ["300 notes off the grid", testLine(300), 200],
    ];
    for (const [name, notes, duration] of lines) {
      if (notes.length > 0) await setLine(page, notes, duration);
      const result = await page.evaluate(async () => {
        const report = window.varnokStudio!;
        const xml = new TextDecoder().decode(report.flows!.exporter.build("musicxml").bytes);
        return { line: report.line, fingering: report.fingering, read: await report.flows!.tabSheet.readBack(xml) };
      });
      expect(result.read, name).toHaveLength(result.line.length);
      // alphaTab numbers strings from 1 at the lowest and reads MusicXML fingering 1 as the thumb (one
      // below ours, open strings as −1); the file itself follows the left-hand convention 1 = index.
      const want = result.line.map((note, i) => ({
        midi: note.midi,
        string: result.fingering[i].string + 1,
        fret: result.fingering[i].fret,
        finger: result.fingering[i].finger - 1,
      }));
      expect(result.read, name).toEqual(want);
    }
  });
});

describe("tab sheet", () => {
  it("renders the line under the page's security policy and follows the playhead", async () => {
    const page = await session.open();
    await page.click("#open-export");
    await page.click("#open-tab-sheet");
    await page.waitForFunction(() => window.varnokStudio!.flows!.tabSheet.timing !== undefined);
    expect(await page.locator("#tab-sheet-score svg").count()).toBeGreaterThan(0);
    expect(await page.textContent("#tab-sheet-status")).toBe("");
    await page.evaluate(() => window.varnokStudio!.seekTo(1.7));
    const marker = page.locator("#tab-sheet-score .tab-sheet-marker");
    expect(await marker.isVisible()).toBe(true);
    const box = await marker.boundingBox();
    expect(box!.width).toBeGreaterThan(0);
    await page.evaluate(() => window.varnokStudio!.seekTo(2.4));
    expect(await marker.isHidden()).toBe(true); // a rest between B1 and D2
  });
});

describe("spoken cues", () => {
  const cue = (note: Note, p: Position, pl: boolean) => {
    const names = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];
    const name = names[note.midi % 12] + String(Math.floor(note.midi / 12) - 1);
    const s = "EADG"[p.string];
    if (p.fret === 0) return pl ? `${name} · struna ${s} · pusta` : `${name} · ${s} string · open`;
    return pl ? `${name} · struna ${s} · ${p.fret}. próg · palec ${p.finger}` : `${name} · ${s} string · fret ${p.fret} · finger ${p.finger}`;
  };

  it.each([["en"], ["pl"]])("read each next note of the demo once, at most twice a second (%s)", async (language) => {
    const page = await session.open();
    if (language === "pl") {
      await page.evaluate(() => localStorage.setItem("var-nok-language", "pl"));
      await page.reload();
      await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    }
    const pl = language === "pl";
    const { line, fingering } = await page.evaluate(() => ({ line: window.varnokStudio!.line, fingering: window.varnokStudio!.fingering }));
    // The names are there with the option off as well.
    expect(await page.getAttribute(".next-card", "aria-label")).toBe((pl ? "Następna · " : "Next · ") + cue(line[1], fingering[1], pl));
    expect(await page.getAttribute("#fretboard", "aria-label")).toBe((pl ? "Gryf · " : "Fretboard · ") + cue(line[0], fingering[0], pl));
    // Off by default: nothing is read.
    await page.click("#play");
    await page.waitForFunction(() => window.varnokStudio!.currentTime > 1.3);
    expect(await page.textContent("#note-cue")).toBe("");
    await page.click("#play");
    await page.evaluate(() => window.varnokStudio!.seekTo(0));

    await page.click("#open-layout");
    await page.check("#layout-announce");
    await page.keyboard.press("Escape");
    // Half speed, so that a busy machine's slow frames still see every note change.
    await page.click("#tempo-reset");
    await page.evaluate(() => {
      const tempo = document.getElementById("master-tempo") as HTMLInputElement;
      tempo.value = "50";
      tempo.dispatchEvent(new Event("input", { bubbles: true }));
      tempo.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await page.waitForFunction(() => window.varnokStudio!.tempo === 0.5);
    await page.evaluate(() => {
      const heard: [number, string][] = [];
      (window as unknown as { heard: typeof heard }).heard = heard;
      const region = document.getElementById("note-cue")!;
      new MutationObserver(() => heard.push([performance.now(), region.textContent ?? ""]))
        .observe(region, { childList: true, characterData: true, subtree: true });
    });
    await page.click("#play");
    await page.waitForFunction(() => window.varnokStudio!.paused && window.varnokStudio!.currentTime > 7, undefined, { timeout: 60_000 });
    const heard = await page.evaluate(() => (window as unknown as { heard: [number, string][] }).heard);
    const cues = line.map((note, i) => cue(note, fingering[i], pl));
    // Each cue names a later note than the one before, starting with the note that comes next when
    // playback starts and ending with the last. On an idle machine that is every note from the second
    // on; a loaded one drops frames and delays timers, and the rate limit then keeps the newest cue.
    let at = 0;
    const indices = heard.map(([, text]) => {
      const index = cues.indexOf(text, at + 1);
      expect(index, text).toBeGreaterThan(at);
      at = index;
      return index;
    });
    expect(indices[0]).toBe(1);
    expect(indices.at(-1)).toBe(line.length - 1);
    expect(indices.length).toBeGreaterThanOrEqual(Math.ceil((line.length - 1) / 2));
    // The live region is written at most twice a second (the observer runs just after each write).
    const gaps = heard.slice(1).map(([t], i) => t - heard[i][0]);
    for (const gap of gaps) expect(gap).toBeGreaterThan(450);
    expect(await page.evaluate(() => localStorage.getItem("var-nok-announce-note"))).toBe("true");
  }, 120_000);
});
