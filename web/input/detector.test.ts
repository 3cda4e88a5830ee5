import { describe, expect, it } from "vitest";
import { DelayWindow, NoteTracker, centsText, readingOf } from "./detector";

const hz = (midi: number, cents = 0) => 440 * 2 ** ((midi - 69 + cents / 100) / 12);

describe("detector readings", () => {
  it("names the nearest note and the cents from it", () => {
    const cases: [number, number, number][] = [
      [hz(28), 28, 0], [40.9, 28, -13], [hz(45, 3), 45, 3], [hz(45, -3), 45, -3], [hz(40, 49), 40, 49],
      [hz(40, 51), 41, -49], [hz(64, -12), 64, -12], [hz(100), 100, 0],
    ];
    for (const [f, note, cents] of cases) expect(readingOf(f)).toEqual({ note, cents });
    expect(Object.is(readingOf(hz(33, -0.2)).cents, 0)).toBe(true);
    expect([5, 0, -7].map(centsText)).toEqual(["+5 ct", "0 ct", "-7 ct"]);
  });
});

describe("note tracker", () => {
  /** Feeds readings ([note, cents, level] or null for a miss); returns the confirmed notes. */
  function feed(tracker: NoteTracker, readings: ([number, number, number] | null)[]) {
    const played: [number, number][] = [];
    readings.forEach((r, k) => {
      if (!r) return tracker.miss();
      const hit = tracker.read(r[0], r[1], 0.04 + k, r[2]);
      if (hit) played.push([hit.midi, hit.cents]);
    });
    return played;
  }

  it("confirms after three steady readings, once while the note sounds", () => {
    const tracker = new NoteTracker();
    const held = Array.from({ length: 12 }, () => [40, 2, 0.2] as [number, number, number]);
    expect(feed(tracker, [[40, 1, 0.2], [40, 4, 0.2], [40, 7, 0.2], ...held])).toEqual([[40, 4]]);
    const hit = new NoteTracker();
    hit.read(33, 0, 0.1, 0.3);
    hit.read(33, 0, 0.2, 0.3);
    expect(hit.read(33, 0, 0.123, 0.3)).toEqual({ midi: 33, cents: 0, lag: 0.123 });
  });

  it("restarts the count on a different note or more than 12 cents from the mean", () => {
    const cases: [([number, number, number] | null)[], [number, number][]][] = [
      [[[40, 0, 0.2], [41, 0, 0.2], [40, 0, 0.2], [40, 0, 0.2]], []],
      [[[40, 0, 0.2], [40, 13, 0.2], [40, 13, 0.2], [40, 13, 0.2]], [[40, 13]]],
      [[[40, 0, 0.2], [40, 12, 0.2], [40, 6, 0.2]], [[40, 6]]],
      [[[40, 0, 0.2], [40, 0, 0.2], null, [40, 0, 0.2]], []],
    ];
    for (const [readings, want] of cases) expect(feed(new NoteTracker(), readings)).toEqual(want);
  });

  it("logs the same note again after three misses, another note, or a new pluck after its decay", () => {
    const s: [number, number, number] = [40, 0, 0.4];
    const three = [s, s, s];
    expect(feed(new NoteTracker(), [...three, null, null, ...three])).toEqual([[40, 0]]);
    expect(feed(new NoteTracker(), [...three, null, null, null, ...three])).toEqual([[40, 0], [40, 0]]);
    expect(feed(new NoteTracker(), [...three, [43, 0, 0.4], [43, 0, 0.4], [43, 0, 0.4], ...three])).toEqual([[40, 0], [43, 0], [40, 0]]);
    // Decays below 45 % of the peak for two readings (dip 0.1), then rises above 2.1 × the dip.
    const replucked = [...three, [40, 0, 0.15], [40, 0, 0.1], [40, 0, 0.22], [40, 0, 0.4], [40, 0, 0.4]] as [number, number, number][];
    expect(feed(new NoteTracker(), replucked)).toEqual([[40, 0], [40, 0]]);
    // One dip reading is not enough, and a rise to only 2.1 × the dip is not a pluck.
    expect(feed(new NoteTracker(), [...three, [40, 0, 0.1], [40, 0, 0.4], [40, 0, 0.4], [40, 0, 0.4]])).toEqual([[40, 0]]);
    expect(feed(new NoteTracker(), [...three, [40, 0, 0.1], [40, 0, 0.1], [40, 0, 0.21], [40, 0, 0.21], [40, 0, 0.21]])).toEqual([[40, 0]]);
  });

  it("forgets everything on reset", () => {
    const tracker = new NoteTracker();
    feed(tracker, [[40, 0, 0.3], [40, 0, 0.3], [40, 0, 0.3], [40, 0, 0.1], [40, 0, 0.1], [45, 0, 0.3], null]);
    tracker.reset();
    expect({ ...tracker }).toEqual({ ...new NoteTracker() });
    expect(feed(tracker, [[40, 0, 0.3], [40, 0, 0.3], [40, 0, 0.3]])).toEqual([[40, 0]]);
  });
});

describe("delivery delays", () => {
  it("keeps the last 64 and takes the element at ceil(0.95 n) − 1 of the sorted delays", () => {
    const window = new DelayWindow();
    expect(window.p95()).toBe(0);
    for (const d of [0.005, 0.001, 0.003]) window.add(d);
    expect(window.p95()).toBe(0.005);
    window.clear();
    for (let k = 1; k <= 20; k++) window.add(k / 1000);
    expect(window.p95()).toBe(0.019);
    for (let k = 0; k < 64; k++) window.add(k < 60 ? 0.002 : 0.05);
    expect(window.p95()).toBe(0.05);
    for (let k = 0; k < 64; k++) window.add(0.002);
    expect(window.p95()).toBe(0.002);
  });
});
