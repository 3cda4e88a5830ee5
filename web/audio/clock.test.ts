import { describe, expect, it } from "vitest";
import { blockRange, loopPosition, retimedEnd, scheduleLead, sliceTiming, songPosition, type ClockEntry } from "./clock";
import { audible, defaultMixer, mixTargets, type MixerState } from "./mixer";

describe("song clock", () => {
  const clock: ClockEntry[] = [{ at: 10, position: 2, rate: 1 }, { at: 12, position: 4, rate: 0.5 }];

  it.each([
    ["before the first entry: the start position", 9, 2],
    ["first segment", 11, 3],
    ["after a tempo change", 14, 5],
    ["clamped at the song length", 100, 8],
  ])("%s", (_, t, want) => {
    expect(songPosition(clock, t, 2, undefined, 8)).toBeCloseTo(want, 10);
  });

  it("folds positions past the loop end back into the loop, across several wraps", () => {
    const loop = { start: 1, end: 2 };
    const run: ClockEntry[] = [{ at: 0, position: 1.5, rate: 1 }];
    for (const [t, want] of [[0.4, 1.9], [0.5, 1], [0.75, 1.25], [3.6, 1.1]]) {
      expect(songPosition(run, t, 1.5, loop, 8)).toBeCloseTo(want, 10);
    }
    // Without the loop (a stopped player) the raw position is only clamped.
    expect(songPosition(run, 3.6, 1.5, undefined, 8)).toBeCloseTo(5.1, 10);
  });

  it("an empty clock reports the start position", () => {
    expect(songPosition([], 50, 3.25, { start: 1, end: 4 }, 8)).toBe(3.25);
  });

  it.each([
    [0.5, 1], [1, 1], [1.5, 1.5], [2, 1], [5, 1],
  ])("loop position of %f in 1..2 is %f", (t, want) => {
    expect(loopPosition(t, { start: 1, end: 2 })).toBe(want);
    expect(loopPosition(t, undefined)).toBe(t);
  });
});

describe("block and slice timing", () => {
  it.each([
    [0, 8, 0, 4], [1, 8, 4, 8], [2, 9.5, 8, 9.5], [3, 9.5, 12, 9.5],
  ])("block %i of an %f s song", (k, length, start, end) => {
    expect(blockRange(k, length)).toEqual({ start, end });
  });

  it("a slice on time starts at its position in the block", () => {
    expect(sliceTiming(5, 5.2, 4, 5.5, 8, 1)).toEqual({ lateness: 0, offset: 1.5, remaining: 2.5, until: 7.7 });
  });

  it("a late slice starts late at the matching offset, scaled by the rate", () => {
    const late = sliceTiming(10.1, 10, 4, 4, 8, 0.5);
    expect(late.lateness).toBeCloseTo(0.1, 10);
    expect(late.offset).toBeCloseTo(0.05, 10);
    expect(late.remaining).toBeCloseTo(3.95, 10);
    expect(late.until).toBeCloseTo(18, 10);
    expect(sliceTiming(20, 10, 4, 4, 8, 1).remaining).toBeLessThan(0);
  });

  it.each([
    ["two seconds ahead without a loop", 4, 8, undefined, 1, 2],
    ["one loop ahead for a one-second loop", 1.5, 2, { start: 1, end: 2 }, 1, 1],
    ["a short loop at half tempo takes twice as long", 1.5, 2, { start: 1, end: 1.6 }, 0.5, 1.2],
    ["no lead for the end of the song", 8, 8, undefined, 1, 0],
  ])("lead: %s", (_, next, limit, loop, rate, want) => {
    expect(scheduleLead(next, limit, loop, rate)).toBeCloseTo(want, 10);
  });

  it.each([
    ["slowed to 70 %", 12, 10, 1, 0.7, 10 + 2 / 0.7],
    ["sped up to 125 %", 12, 10, 1, 1.25, 11.6],
    ["already over at the change", 9, 10, 1, 0.5, 9],
  ])("retimed voice end: %s", (_, to, c, r, f, want) => {
    expect(retimedEnd(to, c, r, f)).toBeCloseTo(want, 10);
  });
});

describe("mixer targets", () => {
  const full = { full: { kick: {} }, subtract: false };
  const mix = (state: Partial<MixerState>, sources: Parameters<typeof mixTargets>[1] = full, reduction = false) =>
    mixTargets({ ...defaultMixer, ...state }, sources, reduction);

  it("plays the full song without its kick component when the kick is muted", () => {
    expect(mix({})).toEqual({ full: 1, fullKick: -1, reduced: 0, reducedKick: 0, kickBody: 0, bass: 1, bassKick: 0 });
  });

  it("plays the full song unchanged with the kick on at 0 dB", () => {
    expect(mix({ kickMuted: false })).toMatchObject({ full: 1, fullKick: 0, kickBody: 1 });
  });

  it("solo bass silences the backing even when bass is muted", () => {
    const targets = mix({ solo: "bass", bass: true, bassTrim: -6 });
    expect(targets.full).toBe(0);
    expect(targets.bass).toBeCloseTo(10 ** (-6 / 20), 10);
    expect(audible({ ...defaultMixer, solo: "bass", bass: true }, "bass")).toBe(true);
  });

  it("reduced backing: equalised full song with the learned-pattern kick, or a real backing", () => {
    const pattern = { full: { kick: { pattern: [1] } }, subtract: false };
    expect(mix({ backingReduced: true, kickMuted: false }, pattern)).toMatchObject({ full: 0, reduced: 1, reducedKick: 0.92 });
    const backing = { full: { kick: {} }, separate: {}, subtract: false };
    expect(mix({ backingReduced: true, kickMuted: false, backingTrim: -6 }, backing).reducedKick).toBeCloseTo(1 - 10 ** (-6 / 20), 10);
    expect(mix({}, { subtract: false }, true)).toMatchObject({ full: 0, reduced: 1, bass: 1, bassKick: -1 });
  });
});
