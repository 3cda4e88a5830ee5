import { describe, expect, it } from "vitest";
import { CueAnnouncer, cueGapMs, cueText, type CueClock } from "./cues";

/** A clock driven by hand: `advance` runs whatever falls due, in order. */
function manualClock(): CueClock & { advance(ms: number): void } {
  let now = 1000;
  let timers: { at: number; run: () => void }[] = [];
  return {
    now: () => now,
    later(run, ms) {
      const timer = { at: now + ms, run };
      timers.push(timer);
      return () => {
        timers = timers.filter((t) => t !== timer);
      };
    },
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.run();
      }
      now = until;
    },
  };
}

describe("cue texts", () => {
  it.each([
    [{ midi: 38, start: 0, end: 1 }, { string: 2, fret: 0, anchor: 1, finger: 0 }, "D2 · struna D · pusta", "D2 · D string · open"],
    [{ midi: 33, start: 0, end: 1 }, { string: 0, fret: 5, anchor: 2, finger: 4 }, "A1 · struna E · 5. próg · palec 4", "A1 · E string · fret 5 · finger 4"],
    [{ midi: 54, start: 0, end: 1 }, { string: 3, fret: 11, anchor: 9, finger: 3 }, "F♯3 · struna G · 11. próg · palec 3", "F♯3 · G string · fret 11 · finger 3"],
  ])("%o on %o", (note, position, pl, en) => {
    expect(cueText(note, position)).toEqual([pl, en]);
  });
});

describe("the cue announcer", () => {
  const cues = [0, 1, 2, 3].map((i) => [`pl ${i}`, `cue ${i}`] as const);

  it("writes at once when the last cue is old enough, and never two within the gap", () => {
    const clock = manualClock();
    const region = { textContent: "" } as Element;
    const written: [number, string][] = [];
    const announcer = new CueAnnouncer(region, clock);
    const record = () => written.push([clock.now(), region.textContent ?? ""]);
    announcer.announce(cues[0]);
    record();
    clock.advance(200);
    announcer.announce(cues[1]); // too early: waits until 500 ms after the first
    expect(region.textContent).toBe("cue 0");
    clock.advance(100);
    announcer.announce(cues[2]); // replaces the waiting one
    clock.advance(200);
    record();
    clock.advance(600);
    announcer.announce(cues[3]); // long after: at once
    record();
    expect(written).toEqual([[1000, "cue 0"], [1500, "cue 2"], [2100, "cue 3"]]);
    const gaps = written.slice(1).map(([t], i) => t - written[i][0]);
    for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(cueGapMs);
  });

  it("drops a waiting cue when cleared", () => {
    const clock = manualClock();
    const region = { textContent: "" } as Element;
    const announcer = new CueAnnouncer(region, clock);
    announcer.announce(cues[0]);
    announcer.announce(cues[1]);
    announcer.clear();
    clock.advance(1000);
    expect(region.textContent).toBe("cue 0");
    announcer.announce(cues[2]);
    expect(region.textContent).toBe("cue 2");
  });
});
