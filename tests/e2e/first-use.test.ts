import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { studioSession } from "./browser";

// What a new user meets first: a neck that holds still, dialogs that work from the keyboard, a reset
// that asks before closing a song, a note lane that is one tab stop.
const session = studioSession();

function open(width: number, height: number, language: "en" | "pl" = "en"): Promise<Page> {
  return session.open({ viewport: { width, height } }, (context) =>
    context.addInitScript((lang) => localStorage.setItem("var-nok-language", lang), language));
}

type Box = [number, number, number, number];

/** Plays the demo through at 125 % and records the neck's and the 12th fret's boxes on every frame. */
async function neckBoxesWhilePlaying(page: Page): Promise<{ frames: number; neck: Box[]; fret: Box[]; texts: string[] }> {
  await page.locator("#master-tempo").fill("125");
  return page.evaluate(() => new Promise((resolve) => {
    const neck: Box[] = [];
    const fret: Box[] = [];
    const texts = new Set<string>();
    const box = (selector: string): Box => {
      const r = document.querySelector(selector)!.getBoundingClientRect();
      return [Math.round(r.x * 10) / 10, Math.round(r.y * 10) / 10, Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10];
    };
    let frames = 0;
    let started = false;
    const sample = () => {
      frames++;
      neck.push(box("#fretboard"));
      fret.push(box('#fretboard .fret-wire[data-fret="12"]'));
      texts.add(`${document.getElementById("current-position")!.textContent} | ${document.getElementById("next-position")!.textContent}`);
      const studio = window.varnokStudio!;
      if (!studio.paused) started = true;
      if (started && studio.paused) resolve({ frames, neck, fret, texts: [...texts] });
      else requestAnimationFrame(sample);
    };
    (document.getElementById("play") as HTMLButtonElement).click();
    requestAnimationFrame(sample);
  }));
}

/** Seeks to every note's start and end (rests and open strings included) and records the same boxes. */
async function neckBoxesAtEveryNote(page: Page): Promise<{ neck: Box[]; fret: Box[]; texts: string[] }> {
  return page.evaluate(async () => {
    const studio = window.varnokStudio!;
    const box = (selector: string): Box => {
      const r = document.querySelector(selector)!.getBoundingClientRect();
      return [Math.round(r.x * 10) / 10, Math.round(r.y * 10) / 10, Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10];
    };
    const neck: Box[] = [];
    const fret: Box[] = [];
    const texts = new Set<string>();
    for (const note of window.varnokStudio!.line) {
      for (const t of [note.start, note.end + 0.01]) {
        studio.seekTo(t);
        await new Promise(requestAnimationFrame);
        neck.push(box("#fretboard"));
        fret.push(box('#fretboard .fret-wire[data-fret="12"]'));
        texts.add(`${document.getElementById("current-position")!.textContent} | ${document.getElementById("next-position")!.textContent}`);
      }
    }
    return { neck, fret, texts: [...texts] };
  });
}

describe("the neck during playback", () => {
  const sizes: [number, number][] = [[1280, 840], [800, 600], [360, 640]];
  for (const [width, height] of sizes) {
    for (const language of ["en", "pl"] as const) {
      it(`keeps every fret in place at ${width} × ${height} in ${language}`, { timeout: 150_000 }, async () => {
        const page = await open(width, height, language);
        // Every frame of a play-through (however few a loaded machine renders), then every note.
        const played = await neckBoxesWhilePlaying(page);
        const stepped = await neckBoxesAtEveryNote(page);
        const neck = [...played.neck, ...stepped.neck];
        const fret = [...played.fret, ...stepped.fret];
        expect(played.frames).toBeGreaterThan(0);
        // The cards went through rests, open strings and fretted notes while the neck was sampled.
        expect(new Set([...played.texts, ...stepped.texts]).size).toBeGreaterThan(8);
        expect(new Set(neck.map(String))).toEqual(new Set([String(neck[0])]));
        expect(new Set(fret.map(String))).toEqual(new Set([String(fret[0])]));
      });
    }
  }
});

describe("keyboard in dialogs", () => {
  it("Space toggles the focused checkbox of the layout dialog and leaves playback alone", async () => {
    const page = await open(1280, 840);
    await page.click("#open-layout");
    await page.waitForSelector("#layout-panel[open]");
    await page.focus("#layout-contrast");
    await page.keyboard.press("Space");
    expect(await page.isChecked("#layout-contrast")).toBe(true);
    expect(await page.evaluate(() => document.documentElement.hasAttribute("data-high-contrast"))).toBe(true);
    expect(await page.evaluate(() => window.varnokStudio!.paused)).toBe(true);
    await page.keyboard.press("Space");
    expect(await page.isChecked("#layout-contrast")).toBe(false);
    // Closed again, Space is the studio's play key as before.
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !(document.getElementById("layout-panel") as HTMLDialogElement).open);
    await page.keyboard.press("Space");
    await page.waitForFunction(() => !window.varnokStudio!.paused);
    expect(await page.getAttribute("#play", "title")).toBe("Pause playback (Space key)");
  });
});

describe("the emblem's reset", () => {
  const loadSong = (page: Page) => page.evaluate(() => {
    const studio = window.varnokStudio!;
    studio.startSong("My song", [{ midi: 40, start: 0, end: 1 }, { midi: 45, start: 1, end: 2 }], 4, false);
    studio.loadPlayer();
  });
  const title = (page: Page) => page.textContent("#source-name");

  it("resets the untouched demo at once and asks before closing a loaded song", async () => {
    const page = await open(1280, 840);
    const demoTitle = await title(page);
    const asked: string[] = [];
    let answer = false;
    page.on("dialog", (dialog) => {
      asked.push(dialog.message());
      void (answer ? dialog.accept() : dialog.dismiss());
    });
    await page.click("#reset");
    expect(asked).toEqual([]);
    expect(await title(page)).toBe(demoTitle);

    await loadSong(page);
    await page.click("#reset");
    expect(asked).toHaveLength(1);
    expect(asked[0]).toContain("demo");
    expect(await title(page)).toBe("My song");
    expect(await page.evaluate(() => window.varnokStudio!.line.length)).toBe(2);

    answer = true;
    await page.click("#reset");
    expect(asked).toHaveLength(2);
    expect(await title(page)).toBe(demoTitle);
  });
});

describe("the note lane from the keyboard", () => {
  it("is one tab stop, and the arrow keys step from note to note", async () => {
    const page = await open(1280, 840);
    const count = await page.locator("#timeline-notes .timeline-note").count();
    expect(count).toBeGreaterThan(5);
    expect(await page.locator('#timeline-notes .timeline-note[tabindex="0"]').count()).toBe(1);
    // Tab from the control before the lane passes the lane after one stop.
    await page.focus("#zoom-all");
    const visited: string[] = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press("Tab");
      const here = await page.evaluate(() => {
        const active = document.activeElement as HTMLElement;
        return active.classList.contains("timeline-note") ? "note" : active.id || active.tagName;
      });
      visited.push(here);
      if (here === "overview-seek") break;
    }
    expect(visited.filter((stop) => stop === "note")).toHaveLength(1);
    expect(visited).toContain("overview-seek");

    const focusedNote = () => page.evaluate(() => Number((document.activeElement as HTMLElement).dataset.note));
    await page.locator('#timeline-notes .timeline-note[tabindex="0"]').focus();
    const first = await focusedNote();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    expect(await focusedNote()).toBe(first + 2);
    const line = await page.evaluate(() => window.varnokStudio!.line);
    expect(await page.evaluate(() => window.varnokStudio!.currentTime)).toBeCloseTo(line[first + 2].start, 3);
    await page.keyboard.press("ArrowLeft");
    expect(await focusedNote()).toBe(first + 1);
    await page.keyboard.press("End");
    expect(await focusedNote()).toBe(line.length - 1);
    await page.keyboard.press("Home");
    expect(await focusedNote()).toBe(0);
    expect(await page.locator('#timeline-notes .timeline-note[tabindex="0"]').count()).toBe(1);
  });
});
