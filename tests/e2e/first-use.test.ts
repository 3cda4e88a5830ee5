import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { baseURL, launchBrowser, studioSession } from "./browser";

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

const boxOf = (page: Page, selector: string) => page.$eval(selector, (element) => {
  const r = element.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
});

describe("the tempo row", () => {
  for (const [width, height] of [[1280, 840], [390, 844]] as const) {
    it(`keeps every control in place through the presets at ${width} × ${height}`, async () => {
      const page = await open(width, height);
      const row = () => page.$$eval(".tempo-control > *:not([hidden])", (items) => items.map((item) => {
        const r = item.getBoundingClientRect();
        return [item.id || item.textContent, Math.round(r.x), Math.round(r.y), Math.round(r.width)].join(" ");
      }));
      const before = await row();
      const seen: string[] = [];
      for (const preset of ['[data-tempo="70"]', '[data-tempo="85"]']) {
        await page.click(preset);
        seen.push(`${await page.textContent("#tempo-reset")} ${await page.textContent("#tempo-bpm")}`);
        expect(await row()).toEqual(before);
      }
      await page.dblclick("#tempo-reset");
      seen.push(`${await page.textContent("#tempo-reset")} ${await page.textContent("#tempo-bpm")}`);
      expect(seen).toEqual(["70% 53 BPM", "85% 64 BPM", "100% ~75 BPM"]);
      expect(await row()).toEqual(before);
    });
  }
});

describe("the playhead over the current note", () => {
  it("passes behind the name of the note being played", async () => {
    const page = await open(1280, 840);
    // Let hit testing see the overlay, so the topmost painted element can be asked for.
    await page.addStyleTag({ content: ".timeline-overlay, .playhead { pointer-events: auto !important; }" });
    const count = await page.evaluate(() => window.varnokStudio!.line.length);
    const hits: string[] = [];
    for (let i = 0; i < count; i++) {
      hits.push(await page.evaluate(async (index) => {
        const studio = window.varnokStudio!;
        const note = studio.line[index];
        studio.seekTo(note.start + 0.001);
        await new Promise(requestAnimationFrame);
        const block = document.querySelector<HTMLElement>(`.timeline-note[data-note="${index}"]`)!;
        const name = block.querySelector("span")!.getBoundingClientRect();
        const box = block.getBoundingClientRect();
        // Move the playhead to the middle of the name.
        studio.seekTo(note.start + ((name.x + name.width / 2 - box.x) / box.width) * (note.end - note.start));
        await new Promise(requestAnimationFrame);
        // The playhead is a lane-wide layer whose left edge carries the line.
        const x = document.getElementById("playhead")!.getBoundingClientRect().x;
        if (x < name.x || x > name.x + name.width) return `${index}: playhead at ${x} off the name ${name.x}…${name.x + name.width}`;
        const top = document.elementFromPoint(x, name.y + name.height / 2);
        return top?.closest(".timeline-note.current") === block ? "name on top" : `${index}: ${top?.id || top?.className}`;
      }, i));
    }
    expect(hits).toEqual(Array(count).fill("name on top"));
  });
});

describe("the layout at each window size", () => {
  for (const contrast of [false, true]) {
    for (const language of ["en", "pl"] as const) {
      it(`shows the whole studio in the default window without scrolling (${language}${contrast ? ", high contrast" : ""})`, async () => {
        const page = await session.open({ viewport: { width: 1280, height: 840 } }, (context) => context.addInitScript(([lang, hc]) => {
          localStorage.setItem("var-nok-language", lang);
          if (hc) localStorage.setItem("var-nok-layout", JSON.stringify(["stack", "auto", "normal", false, false, false, true, false, true]));
        }, [language, contrast] as const));
        expect(await page.evaluate(() => document.documentElement.scrollHeight)).toBeLessThanOrEqual(840);
        const overview = await boxOf(page, ".timeline-overview");
        expect(overview.y + overview.height).toBeLessThanOrEqual(840);
      });
    }
  }

  for (const [width, height] of [[390, 844], [360, 640]] as const) {
    for (const language of ["en", "pl"] as const) {
      it(`never cuts a card's position text at ${width} × ${height} in ${language}`, async () => {
        const page = await open(width, height, language);
        const cut = await page.evaluate(async () => {
          const studio = window.varnokStudio!;
          const problems: string[] = [];
          for (const note of studio.line) {
            studio.seekTo(note.start + 0.01);
            await new Promise(requestAnimationFrame);
            for (const id of ["current-position", "next-position"]) {
              const text = document.getElementById(id)!;
              const card = text.closest(".note-card")!.getBoundingClientRect();
              for (const part of text.querySelectorAll("span")) {
                const r = part.getBoundingClientRect();
                if (r.right > card.right + 0.5 || r.bottom > card.bottom + 0.5 || r.left < card.left - 0.5) problems.push(`${id}: ${part.textContent}`);
              }
              if (text.scrollWidth > text.clientWidth + 1) problems.push(`${id} overflows: ${text.textContent}`);
            }
          }
          return problems;
        });
        expect(cut).toEqual([]);
      });
    }
  }

  for (const [width, height] of [[1920, 1080], [1280, 840], [800, 600], [390, 844], [360, 640]] as const) {
    it(`keeps the fret numbers apart at ${width} × ${height}`, async () => {
      const page = await open(width, height);
      const crowded = await page.$$eval(".fret-label", (labels) => {
        const shown = labels.map((label) => ({ text: label.textContent, r: label.getBoundingClientRect() }))
          .filter(({ r }) => r.width > 0 && r.height > 0);
        const clash: string[] = [];
        for (let i = 0; i < shown.length; i++) {
          for (let j = i + 1; j < shown.length; j++) {
            const [a, b] = [shown[i].r, shown[j].r];
            const apart = a.right + 2 <= b.left || b.right + 2 <= a.left || a.bottom + 1 <= b.top || b.bottom + 1 <= a.top;
            if (!apart) clash.push(`${shown[i].text}/${shown[j].text}`);
          }
        }
        return { clash, shown: shown.length };
      });
      expect(crowded.clash).toEqual([]);
      expect(crowded.shown).toBeGreaterThanOrEqual(9);
    });
  }

  it("gives the room above the neck's cap to the tracks in the stacked layout", async () => {
    const rows: Record<string, { board: number; lane: number }> = {};
    for (const [width, height] of [[1280, 840], [1920, 1080], [1280, 1400]] as const) {
      const page = await open(width, height);
      const board = await boxOf(page, "#gryf");
      const lane = await boxOf(page, ".timeline-track");
      expect(board.height, `${width} × ${height}`).toBeLessThanOrEqual(Math.min(280, 0.47 * height) + 0.5);
      expect(await page.evaluate(() => document.documentElement.scrollHeight)).toBeLessThanOrEqual(height);
      rows[`${width}x${height}`] = { board: board.height, lane: lane.height };
      await page.context().close();
    }
    expect(rows["1920x1080"].lane).toBeGreaterThan(rows["1280x840"].lane + 100);
    expect(rows["1280x1400"].lane).toBeGreaterThan(rows["1920x1080"].lane + 200);
  });
});

describe("knobs", () => {
  it("carry a visible name and show their value while focused from the keyboard", async () => {
    const page = await open(1280, 840, "pl");
    const pseudo = (id: string, which: "::before" | "::after") => page.$eval(`#${id}`, (input, part) =>
      getComputedStyle(input.closest(".kick-knob")!, part).content, which);
    expect(await pseudo("bass-gain", "::before")).toBe('"Gain"');
    expect(await pseudo("kick-level", "::before")).toBe('"Stopa"');
    expect(await pseudo("input-gain", "::after")).toBe("none");
    // Keyboard focus: back one stop and Tab onto the input gain again.
    await page.focus("#input-gain");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("input-gain");
    expect(await pseudo("input-gain", "::after")).toBe('"0 dB"');
    await page.keyboard.press("ArrowUp");
    expect(await pseudo("input-gain", "::after")).toBe('"+1 dB"');
  });
});

describe("high contrast", () => {
  it("flattens the upright neck too, and fills a muted track's M", async () => {
    const page = await session.open({ viewport: { width: 390, height: 844 } }, (context) => context.addInitScript(() =>
      localStorage.setItem("var-nok-layout", JSON.stringify(["stack", "vertical", "normal", false, false, false, true, false, true]))));
    expect(await page.getAttribute("#studio", "data-neck")).toBe("vertical");
    expect(await page.$eval(".neck-surface", (surface) => getComputedStyle(surface).backgroundImage)).toBe("none");
    const fill = (id: string) => page.$eval(`#${id}`, (button) => getComputedStyle(button).backgroundColor);
    expect(await page.getAttribute("#input-mute", "aria-pressed")).toBe("true");
    expect(await page.getAttribute("#bass-mute", "aria-pressed")).toBe("false");
    const [muted, unmuted] = [await fill("input-mute"), await fill("bass-mute")];
    expect(muted).not.toBe(unmuted);
    expect(muted).not.toBe(await page.$eval("#input-strip", (strip) => getComputedStyle(strip.closest(".panel-section")!).backgroundColor));
  });
});

describe("start-up", () => {
  it("stays dark and hidden until the stored language is applied, then shows a quiet shell until the demo is ready", async () => {
    const browser = await launchBrowser();
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 840 } });
      // No stored language: English, while the document is authored in Polish. Hold the page script, then the core, to look at each stage.
      const gates = new Map<string, () => void>();
      const gate = (name: string) => new Promise<void>((resolve) => gates.set(name, resolve));
      const scriptGate = gate("script");
      const coreGate = gate("core");
      await context.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
        await scriptGate;
        await route.continue();
      });
      await context.route(/\.wasm$/, async (route) => {
        await coreGate;
        await route.continue();
      });
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      // The held module script also holds DOMContentLoaded; the document itself is there at once.
      await page.goto(baseURL(), { waitUntil: "commit" });
      await page.waitForSelector("#studio", { state: "attached" });
      const look = () => page.evaluate(() => {
        const root = document.documentElement;
        const name = document.getElementById("source-name")!;
        return {
          background: getComputedStyle(root).backgroundColor,
          body: getComputedStyle(document.body).visibility,
          lang: root.lang,
          studio: getComputedStyle(document.getElementById("studio")!).opacity,
          loading: getComputedStyle(name, "::before").content,
          play: document.getElementById("play")!.textContent,
        };
      });
      expect(await look()).toMatchObject({ background: "rgb(14, 7, 6)", body: "hidden" });

      gates.get("script")!();
      await page.waitForFunction(() => document.documentElement.dataset.language !== undefined);
      expect(await look()).toEqual({
        background: "rgb(14, 7, 6)", body: "visible", lang: "en", studio: "0.55", loading: '"Loading…"', play: "Play",
      });

      gates.get("core")!();
      await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
      expect(await look()).toMatchObject({ body: "visible", lang: "en", studio: "1", loading: "none" });
      expect(await page.textContent("#source-name")).toBe("Demo phrase");
      expect(errors).toEqual([]);
    } finally {
      await browser.close();
    }
  });
});
