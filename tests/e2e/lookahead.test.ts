import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { studioSession } from "./browser";

const session = studioSession();

function studio(stored: Record<string, string> = {}): Promise<Page> {
  return session.open({ viewport: { width: 1280, height: 840 } }, async (context) => {
    if (!Object.keys(stored).length) return;
    await context.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, stored);
  });
}

/** A new song from (midi, start, end) triples, paused at t. */
async function songAt(page: Page, notes: [number, number, number][], t: number): Promise<void> {
  await page.evaluate(([list, at]) => {
    const studio = window.varnokStudio!;
    studio.startSong("Test", list.map(([midi, start, end]) => ({ midi, start, end })), 6, true);
    studio.loadPlayer();
    studio.seekTo(at);
  }, [notes, t] as const);
}

const spots = (page: Page) => page.$$eval(".forecast-spot:not([hidden])", (list) => list.map((s) => `${(s as HTMLElement).dataset.string}:${(s as HTMLElement).dataset.fret}`));

describe("look-ahead", () => {
  it("shows a note 1.0 s ahead only once the tempo stretches the window past it", async () => {
    const page = await studio();
    await songAt(page, [[40, 0, 0.5], [45, 1.5, 2]], 0.5);
    expect(await spots(page)).toEqual([]);
    await page.$eval("#master-tempo", (slider) => {
      (slider as HTMLInputElement).value = "125";
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await page.waitForFunction(() => window.varnokStudio!.tempo === 1.25);
    await page.evaluate(() => window.varnokStudio!.renderFrame());
    expect(await spots(page)).toHaveLength(1);
  });

  it("draws three upcoming notes on one spot as one spot", async () => {
    const page = await studio();
    await songAt(page, [[40, 0, 0.1], [45, 0.3, 0.4], [45, 0.5, 0.6], [45, 0.7, 0.8]], 0.05);
    expect(await spots(page)).toHaveLength(1);
  });

  it("ignores a stored window of 3 and starts off when stored off", async () => {
    let page = await studio({ "var-nok-forecast-seconds": "3" });
    expect(await page.textContent("#forecast-seconds")).toBe("0.9 s");
    expect(await page.isChecked("#forecast-toggle")).toBe(true);
    await session.context.close();
    page = await studio({ "var-nok-forecast": "off", "var-nok-forecast-seconds": "1.6" });
    expect(await page.isChecked("#forecast-toggle")).toBe(false);
    expect(await page.textContent("#forecast-seconds")).toBe("1.6 s");
    expect(await page.isHidden(".forecast-layer")).toBe(true);
  });
});
