import { describe, expect, it } from "vitest";
import type { Note } from "../model/note";
import {
  barPeaks, clampSpan, densityCells, pageFor, rulerLabel, rulerTicks, timeAtFraction, visibleNotes, zoomView, type TimelineView,
} from "./timeline-model";

const note = (midi: number, start: number, end: number): Note => ({ midi, start, end });

describe("window arithmetic", () => {
  it.each([
    [0.1, 240, 0.25], [500, 240, 240], [4, 240, 4], [1, 0.2, 0.2], [3, 0, 3],
  ])("span %s on a %s s song is %s", (span, duration, expected) => {
    expect(clampSpan(span, duration)).toBe(expected);
  });

  it("zooms about the anchor and clamps the page", () => {
    const view: TimelineView = { page: 8, span: 8, duration: 20 };
    zoomView(view, 4, 0.5); // the time 12 stays in the middle
    expect(view).toEqual({ page: 10, span: 4, duration: 20 });
    zoomView(view, 8, 1); // the time 14 stays at the right edge
    expect(view).toEqual({ page: 6, span: 8, duration: 20 });
    zoomView(view, 100, 0);
    expect(view).toEqual({ page: 0, span: 20, duration: 20 });
  });

  it.each([
    // page, span, duration, t → new page or undefined
    [0, 8, 20, 7.999, undefined],
    [0, 8, 20, 8, 8],
    [8, 8, 20, 7.9, 0],
    [12, 8, 20, 20, undefined], // the last page already ends at the song end
    [8, 8, 20, 17, 12], // the page that holds t, clamped so it ends at the song end
  ])("paging from %s (span %s of %s) at t=%s", (p, span, duration, t, expected) => {
    expect(pageFor({ page: p, span, duration }, t)).toBe(expected);
  });

  it("takes the time under the pointer with an exclusive window end", () => {
    expect(timeAtFraction({ page: 4, span: 4, duration: 20 }, 1)).toBeCloseTo(7.999, 9);
    expect(timeAtFraction({ page: 4, span: 4, duration: 20 }, -3)).toBe(4);
    expect(timeAtFraction({ page: 16, span: 4, duration: 20 }, 1)).toBe(20);
  });

  it.each([
    [3.25, 4, "0:03.25"], [3.25, 1, "0:03.250"], [65.999, 4, "1:06.00"], [75.5, 12, "1:15"], [0, 0.25, "0:00.000"],
  ])("labels %s s at span %s as %s", (t, span, text) => {
    expect(rulerLabel(t, span)).toBe(text);
  });

  it.each([
    [0, 8, 8, ["0:00.00", "0:02.00", "0:04.00", "0:06.00", "0:08.00"], 0],
    [12, 8, 20, ["0:12.00", "0:14.00", "0:16.00", "0:18.00", "0:20.00"], 0],
    [2.198, 1, 20, ["0:02.250", "0:02.500", "0:02.750", "0:03.000"], 0.052],
    [0, 0.25, 8, ["0:00.000", "0:00.100", "0:00.200"], 0],
    [0.37, 0.5, 8, ["0:00.400", "0:00.600", "0:00.800"], 0.06],
    [13.7, 20, 240, ["0:15", "0:20", "0:25", "0:30"], 0.065],
    [0, 240, 240, ["0:00", "1:00", "2:00", "3:00", "4:00"], 0],
    [0, 173.4, 173.4, ["0:00", "1:00", "2:00"], 0],
  ])("rules the window from %s s over %s s (song %s s) at round steps", (page, span, duration, texts, firstFraction) => {
    const ticks = rulerTicks({ page, span, duration });
    expect(ticks.map((t) => t.text)).toEqual(texts);
    expect(ticks[0].fraction).toBeCloseTo(firstFraction, 3);
    for (const tick of ticks) expect(tick.fraction).toBeCloseTo((tick.time - page) / span, 9);
  });

  it("marks one overview cell per 1/128 of the song that holds a note start", () => {
    expect(densityCells([note(40, 0, 1), note(40, 0.5, 1), note(40, 64, 65), note(40, 127.9, 128)], 128)).toEqual([0, 64, 127]);
    expect(densityCells([note(40, 0, 1)], 0)).toEqual([]);
  });

  it("thins a dense window to about 200 blocks, keeping the current and selected notes", () => {
    const line = Array.from({ length: 1000 }, (_, i) => note(28 + (i % 30), i * 0.008, i * 0.008 + 0.007));
    const { shown, lo, hi } = visibleNotes(line, { page: 0, span: 8, duration: 8 }, 777, 333);
    expect(shown.length).toBeLessThanOrEqual(202);
    expect(shown.length).toBeGreaterThan(150);
    expect(shown).toContain(777);
    expect(shown).toContain(333);
    expect([lo, hi]).toEqual([28, 57]);
  });

  it("reads the largest peak a bar covers, at least one entry per bar", () => {
    const peaks = [0.1, 0.9, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7];
    expect([...barPeaks(peaks, 8, 0, 8, 2)]).toEqual([0.9, 0.7].map(Math.fround));
    expect([...barPeaks(peaks, 8, 1, 2, 4)]).toEqual([0.9, 0.9, 0.9, 0.9].map(Math.fround));
    expect([...barPeaks(peaks, 8, 6, 10, 2)]).toEqual([0.7, 0].map(Math.fround));
  });
});
