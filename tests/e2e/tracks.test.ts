import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Midi } from "@tonejs/midi";
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";
import { baseURL, studioSession } from "./browser";
import { fixtures, song, writeMonoWav } from "./fixtures";

// Track loading as a player does it: the file buttons open the host's open dialog (varnok-serve's
// scripted dialog answers with a path), the page reads the file through the host and installs it.
const fingered = (name: string) => join(fixtures, "bass-fingered", name);
const folder = mkdtempSync(join(tmpdir(), "varnok-tracks-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const session = studioSession();

interface Truth {
  notes: { midi: number; start: number; end: number }[];
  bpm: number;
  duration: number;
}
const truth = (path: string) => JSON.parse(readFileSync(path, "utf8")) as Truth;

async function scriptDialog(path: string | null): Promise<void> {
  const res = await fetch(new URL("/__varnok/dialog", baseURL()), { method: "POST", body: JSON.stringify({ path }) });
  expect(res.status).toBe(200);
}

/** The song as the player sees it; a refused file must leave all of it as it was. */
const snapshot = (page: Page) =>
  page.evaluate(() => {
    const s = window.varnokStudio!;
    return {
      title: document.getElementById("source-name")?.textContent, details: document.getElementById("source-details")?.textContent,
      line: s.line, duration: s.duration, bpm: s.songBpm, mixer: s.mixer, time: s.currentTime, tracks: s.tracks,
      waveform: document.querySelector("#timeline-waveform, canvas[data-loaded]") !== null,
    };
  });

const status = (page: Page, id = "import-status") =>
  page.evaluate((id) => {
    const line = document.getElementById(id)!;
    return { text: line.textContent, error: line.hasAttribute("data-error"), ready: line.hasAttribute("data-ready") };
  }, id);

/** Clicks a file button with the dialog scripted to `path`, and waits until the import has settled. */
async function pick(page: Page, button: string, path: string | null): Promise<void> {
  await scriptDialog(path);
  await page.click(button);
  await page.waitForFunction(() => !window.varnokStudio!.busy);
}

const bassButton = ".strip-title[data-file='file']";
const songButton = ".strip-title[data-file='mix-file']";

async function fromDialog(page: Page, kind: string, path: string): Promise<void> {
  if (!(await page.evaluate(() => (document.getElementById("files-panel") as HTMLDialogElement).open))) await page.click("#import");
  await pick(page, `#files-panel [data-file='${kind}']`, path);
}

/** Share of true notes found with the same pitch and an onset within 50 ms. */
function matchedShare(found: readonly { midi: number; start: number }[], want: Truth["notes"]): number {
  const matched = want.filter((t) => found.some((n) => n.midi === t.midi && Math.abs(n.start - t.start) <= 0.05));
  return matched.length / want.length;
}

// ---- Generated material ----

/** A mono 16-bit WAV of low noise at 8 kHz, `seconds` long. */
function wavFile(name: string, seconds: number): string {
  let seed = 1;
  return writeMonoWav(join(folder, name), 8000, Math.round(seconds * 8000), () => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return ((seed >> 8) % 2000) - 1000;
  });
}

function write(name: string, bytes: Uint8Array): string {
  const path = join(folder, name);
  writeFileSync(path, bytes);
  return path;
}

/** A one-track bass MIDI file at 125 BPM and 480 ticks per quarter, so one tick is exactly 1 ms. */
function bassMidi(name: string, notes: [midi: number, startMs: number, endMs: number][]): string {
  const midi = new Midi();
  midi.header.tempos = [{ bpm: 125, ticks: 0 }];
  midi.header.update();
  const track = midi.addTrack();
  track.instrument.number = 33;
  for (const [key, from, to] of notes) track.addNote({ midi: key, ticks: from, durationTicks: to - from });
  return write(name, midi.toArray());
}

function midiHeader(name: string, format: number, division: number, size = 22): string {
  const bytes = Buffer.alloc(size);
  bytes.write("MThd", 0);
  bytes.writeUInt32BE(6, 4);
  bytes.writeUInt16BE(format, 8);
  bytes.writeUInt16BE(1, 10);
  bytes.writeUInt16BE(division, 12);
  bytes.write("MTrk", 14);
  return write(name, bytes);
}

describe("loading each kind of material", () => {
  // Two analyses of 20 s tracks on a loaded machine: a longer budget than one import needs.
  it("a full song, then its bass WAV over it: the notes agree with the truth", { timeout: 180_000 }, async () => {
    const page = await session.open();
    await pick(page, songButton, song("mix.wav"));
    expect(await status(page)).toEqual({
      text: "Full song ready. Add a bass WAV or MIDI file to see guidance.", error: false, ready: false,
    });
    const full = await snapshot(page);
    expect(full).toMatchObject({ title: "mix.wav", line: [], bpm: 120, tracks: { mix: "mix.wav", backing: null, bass: null } });
    expect(full.duration).toBeCloseTo(20, 3);
    expect(await page.textContent("#tempo-bpm")).toBe("~120 BPM");
    expect(await page.evaluate(() => document.querySelector("canvas[data-loaded]") !== null)).toBe(true);

    await pick(page, bassButton, song("bass.wav"));
    expect(await status(page)).toEqual({ text: "Bass notes ready.", error: false, ready: true });
    const over = await snapshot(page);
    expect(over).toMatchObject({ title: "mix.wav", bpm: 120, tracks: { mix: "mix.wav", bass: "bass.wav" } });
    const share = matchedShare(over.line, truth(song("truth.json")).notes);
    console.log(`song-acoustic-bass/bass.wav over mix.wav in Chromium: ${(share * 100).toFixed(1)} % of true notes matched`);
    expect(share).toBeGreaterThanOrEqual(minimumShare);
    expect(await page.locator("#timeline-notes .timeline-note, #timeline-notes button").count()).toBeGreaterThan(0);
    expect(await page.textContent("#current-note")).toMatch(/^[A-G]♯?[1-4]$|^Rest$/);
    expect(await page.isVisible("#note-filters")).toBe(true);
    expect(await page.isEnabled("#note-register")).toBe(true);
  });

  it("song.mid as the bass over the full song: the bass-program track exactly, the song's tempo kept", async () => {
    const page = await session.open();
    await pick(page, songButton, song("mix.wav"));
    await pick(page, bassButton, song("song.mid"));
    const over = await snapshot(page);
    const want = truth(song("truth.json"));
    expect(over).toMatchObject({ title: "mix.wav", bpm: 120, tracks: { mix: "mix.wav", bass: "song.mid" } });
    expect(over.line.length).toBe(want.notes.length);
    over.line.forEach((note, i) => {
      expect(note.midi).toBe(want.notes[i].midi);
      expect(note.start).toBeCloseTo(want.notes[i].start, 6);
      expect(note.end).toBeCloseTo(want.notes[i].end, 6);
    });
    expect(await status(page)).toMatchObject({ text: "Bass notes ready.", ready: true });
    expect(await page.isHidden("#note-filters")).toBe(true);
  });

  it("bass.mid alone: a bass-only song at 100 BPM played with the synthetic voice", async () => {
    const page = await session.open();
    // The parser is a chunk of its own, fetched by the first MIDI import and not before.
    const parserLoads = () => page.evaluate(() =>
      performance.getEntriesByType("resource").filter((entry) => /\/assets\/midi-parse-[\w-]+\.js$/.test(entry.name)).length);
    expect(await parserLoads()).toBe(0);
    await pick(page, bassButton, fingered("bass.mid"));
    expect(await parserLoads()).toBe(1);
    const alone = await snapshot(page);
    const want = truth(fingered("truth.json"));
    expect(alone).toMatchObject({ title: "bass.mid", bpm: 100, tracks: { mix: null, backing: null, bass: "bass.mid" } });
    expect(alone.line.map((n) => n.midi)).toEqual(want.notes.map((n) => n.midi));
    expect(alone.duration).toBeCloseTo(want.notes.at(-1)!.end, 6);
    expect(alone.details).toBe(`${want.notes.length} notes · local file`);
    // The guide's audio is the synthetic render, kept under the MIDI file's name for a project.
    const bass = await page.evaluate(async () => {
      const file = window.varnokStudio!.projectSnapshot().files.bass!;
      const head = new Uint8Array(await file.slice(0, 44).arrayBuffer());
      const view = new DataView(head.buffer);
      return { name: file.name, type: file.type, riff: String.fromCharCode(...head.subarray(0, 4)), rate: view.getUint32(24, true), bits: view.getUint16(34, true) };
    });
    expect(bass).toEqual({ name: "bass.mid", type: "audio/wav", riff: "RIFF", rate: 16000, bits: 16 });
    await page.click("#play");
    await page.waitForFunction(() => window.varnokStudio!.currentTime > 0.7, undefined, { polling: "raf" });
    await page.click("#play");
    expect(await page.textContent("#current-note")).toMatch(/^[A-G]♯?[1-4]$|^Rest$/);
  });

  it("a backing over the full song keeps the song and its line; closing the files dialog moves to Play", async () => {
    const page = await session.open();
    await pick(page, songButton, song("mix.wav"));
    await pick(page, bassButton, song("song.mid"));
    const before = await snapshot(page);
    await fromDialog(page, "backing-file", song("no_bass.wav"));
    expect(await status(page, "files-status")).toEqual({ text: "", error: false, ready: false });
    const after = await snapshot(page);
    expect(after).toMatchObject({ title: "mix.wav", line: before.line, bpm: 120, tracks: { mix: "mix.wav", backing: "no_bass.wav", bass: "song.mid" } });
    await page.click("#files-panel .drawer-actions button");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("play");
    // Opening the dialog again and closing it without a load leaves the focus where it was.
    await page.click("#import");
    await page.keyboard.press("Escape");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("import");
  });

  it("a backing alone starts a fresh song; a bass WAV over it keeps it", async () => {
    const page = await session.open();
    await fromDialog(page, "backing-file", song("no_bass.wav"));
    const backing = await snapshot(page);
    expect(backing).toMatchObject({ title: "no_bass.wav", line: [], tracks: { mix: null, backing: "no_bass.wav", bass: null } });
    expect(backing.duration).toBeCloseTo(20, 3);
    await fromDialog(page, "file", song("bass.wav"));
    const over = await snapshot(page);
    expect(over).toMatchObject({ title: "no_bass.wav", tracks: { backing: "no_bass.wav", bass: "bass.wav" } });
    expect(over.line.length).toBeGreaterThan(10);
    // Reported in the dialog's place while it is open, then cleared by the success.
    expect(await status(page, "files-status")).toEqual({ text: "", error: false, ready: false });
    expect(await status(page)).toMatchObject({ text: "Bass notes ready.", ready: true });
  });
});

// What the transcription reaches natively on the song's bass (varnok-cli transcribe, libsoxr decoding):
// 98 of 113 true notes with the right pitch and an onset within 50 ms. Loading through the page
// (Chromium's resampler to 8 kHz) must not do worse; it reaches the same 98.
const minimumShare = 98 / 113;

describe("refusals leave the loaded song exactly as it was", () => {
  const cases: [name: string, button: string, make: () => string, en: string, pl: string][] = [
    ["an MP3 as the bass", bassButton, () => write("song.mp3", Buffer.from("ID3\u0004\u0000\u0000\u0000\u0000\u0000\u0000 not audio")),
      "Choose a WAV or MIDI file with an isolated bass track.", "Wybierz plik WAV lub MIDI z izolowaną ścieżką basu."],
    ["a MIDI file of format 2", bassButton, () => midiHeader("format2.mid", 2, 480),
      "Choose a standard type 0 or type 1 MIDI file.", "Wybierz standardowy plik MIDI typu 0 lub 1."],
    ["a MIDI file with a time-code division", bassButton, () => midiHeader("smpte.mid", 1, 0xe728),
      "Choose a standard type 0 or type 1 MIDI file.", "Wybierz standardowy plik MIDI typu 0 lub 1."],
    ["a MIDI file of 2 MiB + 1 byte", bassButton, () => midiHeader("large.MIDI", 1, 480, 2 * 1048576 + 1),
      "Choose a MIDI file up to 2 MB.", "Wybierz plik MIDI do 2 MB."],
    ["a MIDI line longer than 5 minutes", bassButton, () => bassMidi("long.mid", [[40, 0, 1000], [40, 299500, 300060]]),
      "Choose a MIDI track up to 5 minutes long.", "Wybierz ścieżkę MIDI do 5 minut."],
    ["a backing 0.13 s longer than the full song", songButton, () => "", // replaced below: backing role
      "The backing must match the length of the loaded mix.", "Podkład musi mieć tę samą długość co wczytany miks."],
    ["notes ending 0.003 s past the song's end", bassButton, () => bassMidi("late.mid", [[40, 0, 1000], [43, 19000, 20003]]),
      "Notes extend past the end of the full song. Check that the files are from the same project.",
      "Nuty wychodzą poza koniec pełnego utworu. Sprawdź, czy pliki są z tego samego projektu."],
  ];

  for (const language of ["en", "pl"] as const) {
    // Seven picks in a row on a loaded machine: a longer budget than one import needs.
    it(`each with its message (${language})`, { timeout: 300_000 }, async () => {
      const page = await session.open({}, (context) =>
        context.addInitScript((lang) => localStorage.setItem("var-nok-language", lang), language));
      await pick(page, songButton, song("mix.wav"));
      await pick(page, bassButton, song("song.mid"));
      await page.click("#bass-mute");
      await page.evaluate(() => window.varnokStudio!.seekTo(3.25));
      const before = await snapshot(page);
      expect(before.mixer).toMatchObject({ bass: true });
      for (const [name, button, make, en, pl] of cases) {
        const backing = name.startsWith("a backing");
        if (backing) await fromDialog(page, "backing-file", wavFile("long-backing.wav", 20.13));
        else await pick(page, button, make());
        const place = backing ? "files-status" : "import-status";
        expect(await status(page, place), name).toEqual({ text: language === "en" ? en : pl, error: true, ready: false });
        expect(await snapshot(page), name).toEqual(before);
        if (backing) await page.keyboard.press("Escape");
      }
    });
  }

  it("accepts what lies just inside the limits", async () => {
    const page = await session.open();
    await pick(page, songButton, song("mix.wav"));
    await fromDialog(page, "backing-file", wavFile("near-backing.wav", 20.1));
    expect((await snapshot(page)).tracks.backing).toBe("near-backing.wav");
    await page.keyboard.press("Escape");
    await pick(page, bassButton, bassMidi("inside.mid", [[40, 0, 1000], [43, 19000, 20001]]));
    expect(await status(page)).toMatchObject({ text: "Bass notes ready.", error: false });
    expect((await snapshot(page)).line.at(-1)!.end).toBeCloseTo(20.001, 6);
  });

  it("a cancelled dialog changes nothing and shows nothing", async () => {
    const page = await session.open();
    const before = await snapshot(page);
    await pick(page, bassButton, null);
    expect(await snapshot(page)).toEqual(before);
    expect(await status(page)).toEqual({ text: "", error: false, ready: false });
  });
});

describe("overlapping imports", () => {
  it("ignores a second import while one runs, and a reset drops the late result without a message", async () => {
    const page = await session.open();
    const demo = await snapshot(page);
    await scriptDialog(song("bass.wav"));
    await page.evaluate(() => {
      (window as unknown as { running: Promise<void> }).running = window.varnokStudio!.chooseFile("file");
    });
    await page.waitForFunction(() => document.getElementById("import-status")?.textContent === "Reading the bass track…");
    // While it runs every file button is disabled, and a second import does nothing at all.
    expect(await page.locator("button[data-file]:enabled").count()).toBe(0);
    await page.evaluate(async () => {
      const header = Uint8Array.from([77, 84, 104, 100, 0, 0, 0, 6, 0, 2, 0, 1, 1, 224]);
      await window.varnokStudio!.importFile(new File([header], "second.mid"), "file");
    });
    expect(await status(page)).toEqual({ text: "Reading the bass track…", error: false, ready: false });
    await page.click("#reset");
    await page.evaluate(() => (window as unknown as { running: Promise<void> }).running);
    expect(await snapshot(page)).toEqual(demo);
    expect(await status(page)).toEqual({ text: "", error: false, ready: false });
    expect(await page.locator("button[data-file]:disabled").count()).toBe(0);
  });
});

describe("the note filter panel", () => {
  async function loadBass(page: Page): Promise<void> {
    await pick(page, bassButton, fingered("bass.wav"));
    expect(await status(page)).toMatchObject({ text: "Bass notes ready." });
  }

  const labels = (page: Page) =>
    page.evaluate(() => {
      const get = (id: string) => document.getElementById(id)!;
      return {
        register: get("note-register-label").textContent, registerTitle: get("note-register").title,
        registerValue: get("note-register").getAttribute("aria-valuetext"), registerOutputTitle: get("note-register-label").title,
        simplify: get("note-simplify-label").textContent, simplifyTitle: get("note-simplify").title,
        simplifyValue: get("note-simplify").getAttribute("aria-valuetext"),
      };
    });

  /** Sets a slider as a drag does: value, then an input event. */
  const slide = (page: Page, id: string, values: number[]) =>
    page.evaluate(([id, values]) => {
      const slider = document.getElementById(id as string) as HTMLInputElement;
      for (const value of values as number[]) {
        slider.value = String(value);
        slider.dispatchEvent(new Event("input", { bubbles: true }));
      }
    }, [id, values] as const);

  it("labels the sliders at the sample values, with the suggested ceiling", async () => {
    const page = await session.open();
    expect(await page.isHidden("#note-filters")).toBe(true);
    await loadBass(page);
    const suggested = await page.evaluate(() => (window.varnokStudio!.noteFilter!.analysis as { suggestedMaxMidi: number }).suggestedMaxMidi);
    const names = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];
    const name = names[suggested % 12] + String(Math.floor(suggested / 12) - 1);
    expect(await page.getAttribute("#note-filters", "title")).toBeNull();
    expect(await page.inputValue("#note-register")).toBe(String(suggested));
    expect(await page.inputValue("#note-simplify")).toBe("0.15");
    for (const [value, output, title] of [[64, "∞", "No limit"], [43, "G2", "G2 · open G string"], [45, "A2", "A2 · fret 2 on G"]] as const) {
      await slide(page, "note-register", [value]);
      const shown = await labels(page);
      const full = `${title} · Suggested ${name}`;
      expect(shown).toMatchObject({ register: output, registerTitle: full, registerValue: full, registerOutputTitle: full });
    }
    for (const [value, output, title] of [[0, "0%", "Full detail"], [1, "100%", "Essentials"], [0.35, "35%", "35%"]] as const) {
      await slide(page, "note-simplify", [value]);
      expect(await labels(page)).toMatchObject({ simplify: output, simplifyTitle: title, simplifyValue: title });
    }
    await page.click("#open-layout");
    await page.selectOption("#layout-language", "pl");
    expect(await labels(page)).toMatchObject({ registerTitle: `A2 · 2. próg struny G · Sugestia ${name}`, simplifyTitle: "35%" });
  });

  it("re-filters once per frame while a slider is dragged, and keeps an edit across re-filters", async () => {
    const page = await session.open();
    await loadBass(page);
    const result = await page.evaluate(async () => {
      const studio = window.varnokStudio!;
      const before = studio.filterChanges;
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const register = document.getElementById("note-register") as HTMLInputElement;
      for (const value of [50, 45, 42, 40]) {
        register.value = String(value);
        register.dispatchEvent(new Event("input"));
      }
      await frame();
      await frame();
      const afterDrag = studio.filterChanges - before;
      const dragged = studio.noteFilter!.settings;
      const highest = Math.max(...studio.line.map((n) => n.midi));
      // An edit: the first filtered note removed, a note inserted; both survive a further re-filter.
      const removed = studio.line[0];
      const inserted = { midi: 60, start: 27, end: 27.4 };
      studio.recordNoteEdit(removed, undefined);
      studio.recordNoteEdit(undefined, inserted);
      const slider = document.getElementById("note-simplify") as HTMLInputElement;
      slider.value = "0";
      slider.dispatchEvent(new Event("input"));
      await frame();
      await frame();
      const notes = studio.line;
      return {
        afterDrag, first: dragged, highest, last: studio.noteFilter!.settings, calls: studio.filterChanges - before,
        removedGone: notes.every((n) => n.end <= removed.start || n.start >= removed.end),
        inserted: notes.some((n) => n.midi === 60 && n.start === 27 && n.end === 27.4),
      };
    });
    expect(result.afterDrag).toBe(1);
    expect(result.first).toEqual({ maxMidi: 40, simplify: 0.15 });
    expect(result.highest).toBeLessThanOrEqual(40);
    expect(result.last).toEqual({ maxMidi: 40, simplify: 0 });
    expect(result.calls).toBe(2);
    expect(result.removedGone).toBe(true);
    expect(result.inserted).toBe(true);
  });
});
