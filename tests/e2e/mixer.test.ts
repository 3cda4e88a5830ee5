import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { studioSession } from "./browser";

const session = studioSession();

function studio(): Promise<Page> {
  return session.open({ viewport: { width: 1280, height: 840 } });
}

/** The mixer state and the channel gains the player last applied. */
const mix = (page: Page) => page.evaluate(() => {
  const studio = window.varnokStudio!;
  return { state: studio.mixer as unknown as Record<string, unknown>, levels: studio.mixLevels };
});

async function knobCentre(page: Page, id: string) {
  const box = await page.locator(`.kick-knob:has(#${id})`).boundingBox();
  if (!box) throw new Error(`#${id} has no knob`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe("strips", () => {
  it("solo bass silences the other strips even while bass is muted", async () => {
    const page = await studio();
    await page.click("#bass-mute");
    expect((await mix(page)).levels.bass).toBe(0);
    await page.click("#bass-solo");
    const { state, levels } = await mix(page);
    expect(state).toMatchObject({ bass: true, solo: "bass", input: true });
    expect(levels.bass).toBe(1);
    expect([levels.full, levels.reduced, levels.kickBody]).toEqual([0, 0, 0]);
    expect(await page.getAttribute("#bass-solo", "aria-pressed")).toBe("true");
    expect(await page.getAttribute("#bass-mute", "aria-pressed")).toBe("true");
    const silent = await page.$$eval(".track-strip", (strips) => strips.map((s) => [s.id, s.hasAttribute("data-silent")]));
    expect(silent).toEqual([["backing-strip", true], ["bass-strip", false], ["input-strip", true]]);
    // Without a backing or a live input their buttons stay disabled.
    expect(await page.isDisabled("#backing-solo")).toBe(true);
    expect(await page.isDisabled("#input-solo")).toBe(true);
  });
});

describe("gain knobs", () => {
  it("a drag up 40 px from 0 dB ends at +9 dB", async () => {
    const page = await studio();
    const { x, y } = await knobCentre(page, "bass-gain");
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 20, { steps: 2 });
    await page.mouse.move(x, y - 40, { steps: 2 });
    await page.mouse.up();
    expect(await page.getAttribute("#bass-gain", "aria-valuetext")).toBe("+9 dB");
    expect(await page.getAttribute(".kick-knob:has(#bass-gain)", "title")).toBe("Bass gain · +9 dB");
    const { state, levels } = await mix(page);
    expect(state.bassTrim).toBe(9);
    expect(levels.bass).toBeCloseTo(10 ** (9 / 20), 9);
  });

  it("a cancelled drag restores the value it started from; a double click resets to 0", async () => {
    const page = await studio();
    const { x, y } = await knobCentre(page, "bass-gain");
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 12, y, { steps: 2 }); // +3 dB
    expect(await page.getAttribute("#bass-gain", "aria-valuetext")).toBe("+3 dB");
    await page.$eval(".kick-knob:has(#bass-gain)", (knob) => knob.dispatchEvent(new PointerEvent("pointercancel", { pointerId: 1, isPrimary: true, bubbles: true })));
    await page.mouse.up();
    expect(await page.getAttribute("#bass-gain", "aria-valuetext")).toBe("0 dB");
    expect((await mix(page)).state.bassTrim).toBe(0);
    await page.mouse.move(x, y);
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, -100);
    expect((await mix(page)).state.bassTrim).toBe(2);
    await page.mouse.dblclick(x, y);
    expect((await mix(page)).state.bassTrim).toBe(0);
  });

  it("disables the kick knob without a kick level and says so", async () => {
    const page = await studio();
    expect(await page.isDisabled("#kick-level")).toBe(true);
    expect(await page.getAttribute("#kick-level", "aria-valuetext")).toBe("Kick level unavailable");
  });

  it("enables the kick knob once a full song's kick inspection knows its level", async () => {
    const page = await studio();
    await page.evaluate(() => {
      const peaks = new Float32Array(100).fill(0.5);
      const track = {
        file: new Blob([]), duration: 8, peaks, bassPeaks: peaks.map((p) => p / 2),
        kick: { hits: [], levelDb: -18, calibration: 1 }, playClip: { read: () => Promise.reject(new Error("unused")) },
      };
      window.varnokStudio!.showFullMix(track as unknown as Parameters<NonNullable<typeof window.varnokStudio>["showFullMix"]>[0]);
    });
    expect(await page.isDisabled("#kick-level")).toBe(false);
    expect(await page.getAttribute("#waveform", "data-loaded")).toBe("");
  });
});
