import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { studioSession } from "./browser";

const session = studioSession();

function studio(layout?: unknown): Promise<Page> {
  return session.open({ viewport: { width: 1280, height: 840 } }, async (context) => {
    if (layout === undefined) return;
    await context.addInitScript((stored) => {
      if (!sessionStorage.getItem("seeded")) localStorage.setItem("var-nok-layout", stored);
      sessionStorage.setItem("seeded", "1");
    }, JSON.stringify(layout));
  });
}

async function openLayout(page: Page): Promise<void> {
  await page.click("#open-layout");
  await page.waitForSelector("#layout-panel[open]");
}

const centreX = async (page: Page, selector: string) => {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} has no box`);
  return box.x + box.width / 2;
};
const centreY = async (page: Page, selector: string) => {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} has no box`);
  return box.y + box.height / 2;
};

describe("stored layout", () => {
  it("takes a three-entry array entry by entry: side by side, automatic neck, large note rows", async () => {
    const page = await studio(["split", "diagonal", "large"]);
    const studioAttributes = await page.$eval("#studio", (element) => ({
      direction: element.getAttribute("data-direction"),
      neck: element.getAttribute("data-neck"),
      notes: element.getAttribute("data-notes-size"),
      swap: element.hasAttribute("data-swap"),
      bottom: element.hasAttribute("data-player-bottom"),
    }));
    expect(studioAttributes).toEqual({ direction: "split", neck: "horizontal", notes: "large", swap: false, bottom: false });
    expect(await page.inputValue("#layout-neck")).toBe("auto");
    const boxes = await page.$$eval(["#layout-swap", "#layout-player", "#layout-strings", "#layout-contrast", "#layout-left-handed", "#layout-tooltips"].join(","),
      (list) => list.map((box) => (box as HTMLInputElement).checked));
    expect(boxes).toEqual([false, false, false, false, false, true]);
    // Side by side: the fretboard on the left, the tracks on the right, on one row.
    expect(await centreX(page, "#gryf")).toBeLessThan(await centreX(page, "section.timeline"));
    expect(Math.abs((await centreY(page, "#gryf")) - (await centreY(page, "section.timeline")))).toBeLessThan(200);
  });

  it("remembers every layout setting across a reload", async () => {
    const page = await studio();
    await openLayout(page);
    await page.selectOption("#layout-direction", "split");
    await page.selectOption("#layout-neck", "vertical");
    await page.selectOption("#layout-notes", "small");
    for (const id of ["layout-swap", "layout-player", "layout-strings", "layout-contrast", "layout-left-handed"]) await page.check(`#${id}`);
    await page.uncheck("#layout-tooltips");
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready !== undefined);
    expect(await page.evaluate(() => localStorage.getItem("var-nok-layout"))).toBe(
      JSON.stringify(["split", "vertical", "small", true, true, true, true, true, false]));
    const state = await page.evaluate(() => {
      const studio = document.getElementById("studio")!;
      return [studio.dataset.direction, studio.dataset.neck, studio.dataset.notesSize, studio.hasAttribute("data-swap"),
        studio.hasAttribute("data-player-bottom"), document.documentElement.hasAttribute("data-high-contrast"),
        document.documentElement.hasAttribute("data-no-tooltips")];
    });
    expect(state).toEqual(["split", "vertical", "small", true, true, true, true]);
  });
});

describe("tooltips", () => {
  it("stay hidden across a language switch while off, and come back in the new language", async () => {
    const page = await studio();
    expect(await page.getAttribute("#import", "title")).toBe("Import full song, bass WAV/MIDI or backing track");
    await openLayout(page);
    await page.uncheck("#layout-tooltips");
    await page.selectOption("#layout-language", "pl");
    expect(await page.$$eval("[title]", (list) => list.map((element) => element.id || element.className))).toEqual([]);
    expect(await page.textContent("#open-layout")).toBe("Układ");
    await page.check("#layout-tooltips");
    expect(await page.getAttribute("#import", "title")).toBe("Importuj pełny utwór, ścieżkę basu WAV/MIDI lub podkład");
    expect(await page.getAttribute("#loop-toggle", "title")).toBe("Włącz / wyłącz pętlę");
    expect(await page.evaluate(() => document.querySelectorAll("[data-saved-title]").length)).toBe(0);
  });
});

describe("mirroring", () => {
  it("left-handed mirrors a horizontal neck along its length, and flips the strings of a vertical one", async () => {
    const page = await studio();
    // Landmark frets: their labels stay visible on a vertical neck.
    const fret = (n: number) => `.fret-label[data-fret="${n}"]`;
    const string = (name: string) => `.string-label[data-string="${name}"]`;
    expect(await centreX(page, fret(3))).toBeLessThan(await centreX(page, fret(5)));
    await openLayout(page);
    await page.check("#layout-left-handed");
    expect(await centreX(page, fret(3))).toBeGreaterThan(await centreX(page, fret(5)));
    await page.selectOption("#layout-neck", "vertical");
    expect(await centreY(page, fret(3))).toBeLessThan(await centreY(page, fret(5))); // headstock on top
    expect(await centreX(page, string("E"))).toBeGreaterThan(await centreX(page, string("G")));
    await page.check("#layout-strings");
    expect(await centreX(page, string("E"))).toBeLessThan(await centreX(page, string("G")));
  });
});

describe("proportions", () => {
  const box = async (page: Page, selector: string) => {
    const found = await page.locator(selector).first().boundingBox();
    if (!found) throw new Error(`${selector} has no box`);
    return found;
  };

  it("a tall stacked window keeps the neck at its cap and grows the tracks, not the transport", async () => {
    const page = await session.open({ viewport: { width: 1280, height: 1400 } });
    expect((await box(page, ".transport")).height).toBeLessThan(150);
    expect((await box(page, "#gryf")).height).toBeLessThanOrEqual(280);
    expect((await box(page, ".timeline-track")).height).toBeGreaterThan(500);
  });

  it("side by side puts the cards above a horizontal neck that keeps a neck's proportions", async () => {
    const page = await session.open({ viewport: { width: 1280, height: 840 } });
    await openLayout(page);
    await page.selectOption("#layout-direction", "split");
    await page.keyboard.press("Escape");
    const neck = await box(page, ".fretboard");
    const cards = await box(page, ".note-cards");
    expect(neck.height).toBeLessThan(0.45 * neck.width);
    expect(cards.y + cards.height).toBeLessThanOrEqual(neck.y);
  });
});
