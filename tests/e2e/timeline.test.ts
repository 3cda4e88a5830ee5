import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { studioSession } from "./browser";

const session = studioSession();

function studio(): Promise<Page> {
  return session.open({ viewport: { width: 1280, height: 840 } });
}

/** Installs a generated line as a new song: `count` notes of `step` seconds each from 0. */
async function song(page: Page, count: number, step: number, duration: number): Promise<void> {
  await page.evaluate(([n, s, d]) => {
    const studio = window.varnokStudio!;
    const line = Array.from({ length: n }, (_, i) => ({ midi: 28 + (i % 30), start: i * s, end: i * s + s * 0.8 }));
    studio.startSong("Test", line, d, true);
    studio.loadPlayer();
  }, [count, step, duration] as const);
}

const ruler = (page: Page) => page.$$eval(".scale-label", (labels) => labels.map((label) => label.textContent));
const loop = (page: Page) => page.evaluate(() => window.varnokStudio!.loop);
const seek = (page: Page, t: number) => page.evaluate((at) => {
  window.varnokStudio!.seekTo(at);
}, t);

async function laneBox(page: Page) {
  const box = await page.locator(".timeline-track").boundingBox();
  if (!box) throw new Error("the note lane has no box");
  return box;
}

describe("zoom", () => {
  it("zooms in to the 0.25 s limit and out to the whole song", async () => {
    const page = await studio();
    expect(await ruler(page)).toEqual(["0:00.00", "0:02.00", "0:04.00", "0:06.00", "0:08.00"]);
    for (let i = 0; i < 5; i++) await page.click("#zoom-in");
    await page.waitForFunction(() => (document.getElementById("zoom-in") as HTMLButtonElement).disabled);
    // A quarter-second window is ruled at round tenths, three decimals below 2 s; the unused labels hide.
    expect(await page.$$eval(".scale-label:not([hidden])", (labels) => labels.map((label) => label.textContent)))
      .toEqual(["0:00.000", "0:00.100", "0:00.200"]);
    await page.click("#zoom-all");
    await page.waitForFunction(() => (document.getElementById("zoom-all") as HTMLButtonElement).disabled);
    expect(await ruler(page)).toEqual(["0:00.00", "0:02.00", "0:04.00", "0:06.00", "0:08.00"]);
    expect(await page.isDisabled("#zoom-out")).toBe(true);
  });

  it("fits a 4-minute song and switches the ruler to whole seconds", async () => {
    const page = await studio();
    await song(page, 400, 0.6, 240);
    await page.click("#zoom-all");
    await page.waitForFunction(() => document.querySelector(".scale-label[data-tick='4']")?.textContent === "4:00");
    expect(await ruler(page)).toEqual(["0:00", "1:00", "2:00", "3:00", "4:00"]);
    const overview = await page.$eval("#overview-window", (element) => (element as HTMLElement).style.width);
    expect(overview).toBe("100%");
  });

  it("keeps at most about 200 blocks for 1,000 notes in one window, the current one among them", async () => {
    const page = await studio();
    await song(page, 1000, 0.008, 8);
    await seek(page, 4.0001);
    const blocks = await page.$$eval(".timeline-note", (list) => list.map((b) => ({ index: Number((b as HTMLElement).dataset.note), current: b.classList.contains("current") })));
    expect(blocks.length).toBeLessThanOrEqual(202);
    expect(blocks.filter((b) => b.current).map((b) => b.index)).toEqual([500]);
  });
});

describe("following the playhead", () => {
  it("turns the page exactly when the playhead leaves the window", async () => {
    const page = await studio();
    await song(page, 40, 0.5, 20);
    await seek(page, 6.6);
    await page.click("#tracks-play");
    // Every frame: the time the timeline last drew and the ruler it showed with it.
    const samples = await page.evaluate(() => new Promise<{ t: number; first: string }[]>((resolve) => {
      const seen: { t: number; first: string }[] = [];
      const tick = () => {
        seen.push({
          t: Number((document.getElementById("overview-seek") as HTMLInputElement).value),
          first: document.querySelector(".scale-label[data-tick='0']")!.textContent!,
        });
        if (seen[seen.length - 1].t < 8.4) requestAnimationFrame(tick);
        else resolve(seen);
      };
      requestAnimationFrame(tick);
    }));
    await page.click("#tracks-play");
    expect(samples.some((s) => s.t < 8)).toBe(true);
    for (const sample of samples) expect(sample.first).toBe(sample.t < 8 ? "0:00.00" : "0:08.00");
  });

  it("holds paging for 850 ms after a horizontal wheel pan", async () => {
    const page = await studio();
    await song(page, 40, 0.5, 20);
    await seek(page, 1);
    await page.click("#tracks-play");
    await page.waitForFunction(() => window.varnokStudio!.currentTime > 1.1);
    const box = await laneBox(page);
    // Every change of the first ruler label, timed as it happens (however slowly frames come).
    await page.evaluate(() => {
      const state = window as unknown as { panAt: number; back: Promise<{ held: number; first: string }> };
      let wheels = 0;
      document.querySelector(".timeline-track")!.addEventListener("wheel", () => {
        wheels++;
        state.panAt ??= performance.now();
      });
      const label = document.querySelector(".scale-label[data-tick='0']")!;
      state.back = new Promise((resolve) => {
        setTimeout(() => resolve({
          held: -1,
          first: `no return to the playhead's page seen (label ${label.textContent}, wheels ${wheels}, ` +
            `playing ${!window.varnokStudio!.paused} at ${window.varnokStudio!.currentTime.toFixed(2)} s)`,
        }), 15_000);
        let moved = "";
        new MutationObserver(() => {
          const first = label.textContent!;
          if (first !== "0:00.00") moved = first;
          else if (moved) resolve({ held: performance.now() - state.panAt, first: moved });
        }).observe(label, { childList: true, characterData: true, subtree: true });
      });
    });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    // A window and a half to the right (the last page, 12–20 s): the playhead stays far off screen
    // even when a loaded machine delivers the wheel late.
    await page.mouse.wheel(box.width * 1.5, 0);
    const back = await page.evaluate(() => (window as unknown as { back: Promise<{ held: number; first: string }> }).back);
    await page.click("#tracks-play");
    expect(back.first, JSON.stringify(back)).toBe("0:12.00");
    expect(back.held).toBeGreaterThanOrEqual(850);
  });
});

describe("audition", () => {
  it("a press on the lane auditions, and a release off the lane still returns to the pressed point", async () => {
    const page = await studio();
    const box = await laneBox(page);
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForFunction(() => !window.varnokStudio!.paused);
    const pressed = await page.evaluate(() => window.varnokStudio!.locator);
    await page.mouse.move(box.x + box.width * 0.3 + 2, box.y - 150, { steps: 3 }); // mostly upwards, off the lane
    await page.mouse.up();
    expect(await page.evaluate(() => window.varnokStudio!.paused)).toBe(true);
    expect(await page.evaluate(() => window.varnokStudio!.currentTime)).toBeCloseTo(pressed, 6);
  });
});

describe("loop", () => {
  it("Shift + drag makes no loop over 0.05 s and an enabled, window-clamped loop over 0.2 s", async () => {
    const page = await studio();
    const box = await laneBox(page);
    const x = (t: number) => box.x + (t / 8) * box.width;
    const y = box.y + 4;
    await page.keyboard.down("Shift");
    await page.mouse.move(x(2), y);
    await page.mouse.down();
    await page.mouse.move(x(2.05), y, { steps: 2 });
    await page.mouse.up();
    expect(await loop(page)).toBeNull();
    expect(await page.getAttribute("#loop-toggle", "aria-pressed")).toBe("false");
    await page.mouse.move(x(6), y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width + 60, y, { steps: 4 }); // past the window's right edge
    await page.mouse.up();
    await page.keyboard.up("Shift");
    const made = await loop(page);
    expect(made!.start).toBeCloseTo(6, 1);
    expect(made!.end).toBe(8); // the window ends at the song end, which it may reach
    expect(await page.getAttribute("#loop-toggle", "aria-pressed")).toBe("true");
    expect(await page.evaluate(() => window.varnokStudio!.paused)).toBe(true); // no audition
  });

  it("loops the visible window from the toggle and stops the start handle 0.1 s before the end", async () => {
    const page = await studio();
    await page.click("#zoom-in");
    await page.waitForFunction(() => document.querySelector(".scale-label[data-tick='4']")?.textContent === "0:04.00");
    await page.click("#loop-toggle");
    expect(await loop(page)).toEqual({ start: 0, end: 4 });
    await page.focus("#loop-start");
    for (let i = 0; i < 9; i++) await page.keyboard.press("Shift+ArrowRight");
    expect((await loop(page))!.start).toBeCloseTo(3.9, 9);
    expect(await page.getAttribute("#loop-start", "aria-label")).toBe("Loop start · 3.900 s");
    await page.click("#loop-toggle");
    expect(await loop(page)).toBeNull();
    expect(await page.isHidden("#loop-region")).toBe(false);
  });

  it("an end handle nudged past the window brings the window along and keeps the keyboard", async () => {
    const page = await studio();
    await page.click("#zoom-in");
    await page.waitForFunction(() => document.querySelector(".scale-label[data-tick='4']")?.textContent === "0:04.00");
    await page.click("#loop-toggle");
    await page.focus("#loop-end");
    await page.keyboard.press("Shift+ArrowRight");
    expect(await loop(page)).toEqual({ start: 0, end: 4.5 });
    expect(await page.isVisible("#loop-end")).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("loop-end");
    await page.keyboard.press("ArrowLeft");
    expect((await loop(page))!.end).toBeCloseTo(4.45, 9);
  });
});

describe("note blocks", () => {
  it("show their names down to 13 px wide", async () => {
    const page = await studio();
    const shown = await page.evaluate(async () => {
      const block = document.querySelector<HTMLElement>(".timeline-note")!;
      const name = block.querySelector("span")!;
      const at = async (width: string) => {
        block.style.setProperty("--w", width);
        await new Promise(requestAnimationFrame);
        return getComputedStyle(name).display !== "none";
      };
      return { 14: await at("14px"), 13: await at("13px"), 12: await at("12px") };
    });
    expect(shown).toEqual({ 14: true, 13: true, 12: false });
  });
});
