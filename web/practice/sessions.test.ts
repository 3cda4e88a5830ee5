import { describe, expect, it } from "vitest";
import { chartSeries } from "./chart";
import {
  eventResult, isValidSummary, mergeSessions, newSession, parseSessions, playedText, scoreNote, takeTime, type SessionSummary,
} from "./sessions";

const summary = (id: string, startedAt: number, notes = 4, extra: Partial<SessionSummary> = {}): SessionSummary => ({
  id, startedAt, notes, deviation: 20, inTune: 3, compared: 2, matched: 1, ...extra,
});

describe("stored sessions", () => {
  it("keeps only valid summaries, at most 30, and refuses what is not JSON", () => {
    const good = summary("a", 5);
    const invalid: unknown[] = [
      null, 3, "x", [], { ...good, id: 7 }, { ...good, notes: 0 }, { ...good, deviation: -1 }, { ...good, inTune: Infinity },
      { ...good, matched: 8.64e15 }, { ...good, compared: "2" }, { id: "b", startedAt: 1, notes: 1 },
    ];
    for (const value of invalid) expect(isValidSummary(value)).toBe(false);
    expect(isValidSummary({ ...good, matched: 8.64e15 - 8 })).toBe(true);
    expect(parseSessions(JSON.stringify([...invalid, good, { ...good, extra: 1 }]))).toEqual([good, good]);
    expect(parseSessions(null)).toEqual([]);
    expect(parseSessions("{\"a\":1}")).toEqual([]);
    expect(parseSessions("not json{")).toBeUndefined();
    const many = Array.from({ length: 40 }, (_, k) => summary(`s${k}`, 1000 - k));
    expect(parseSessions(JSON.stringify(many))?.map((s) => s.id)).toEqual(many.slice(0, 30).map((s) => s.id));
    expect(Object.keys(parseSessions(JSON.stringify([{ matched: 1, compared: 2, inTune: 3, deviation: 4, notes: 5, startedAt: 6, id: "z" }]))![0]))
      .toEqual(["id", "startedAt", "notes", "deviation", "inTune", "compared", "matched"]);
  });

  it("puts the current session among the stored ones, newest first, and drops the 31st", () => {
    const stored = Array.from({ length: 30 }, (_, k) => summary(`s${k}`, 1000 - k));
    const current = summary("now", 2000, 1);
    const { list, dropped } = mergeSessions(current, stored);
    expect(list.length).toBe(30);
    expect(list[0].id).toBe("now");
    expect(dropped).toEqual(["s29"]);
    // Extending the same session replaces it and drops nothing more.
    const again = mergeSessions({ ...current, notes: 2 }, list);
    expect(again.list.filter((s) => s.id === "now")).toEqual([{ ...current, notes: 2 }]);
    expect(again.dropped).toEqual([]);
  });
});

describe("scoring", () => {
  it("counts notes, error, in tune, compared and matched as the note is logged", () => {
    const session = newSession(1000, "id");
    const cases: [number, number, { time: number; midi?: number; source: string } | undefined, object][] = [
      [40, -10, undefined, { midi: 40, cents: -10, elapsed: 0 }],
      [40, 10.5, { time: 3, source: "Demo" }, { midi: 40, cents: 10.5, elapsed: 0.5, time: 3, source: "Demo" }],
      [40, 2, { time: 4, midi: 40, source: "Demo" }, { midi: 40, cents: 2, expected: 40, elapsed: 1, time: 4, source: "Demo" }],
      [52, 0, { time: 5, midi: 40, source: "Demo" }, { midi: 52, cents: 0, expected: 40, elapsed: 1.5, time: 5, source: "Demo" }],
    ];
    const events = cases.map(([midi, cents, expected, want], k) => {
      const event = scoreNote(session, midi, cents, expected, 1000 + 500 * k);
      expect(event).toEqual(want);
      return event;
    });
    expect(Object.keys(events[2])).toEqual(["midi", "cents", "expected", "elapsed", "time", "source"]);
    expect(session).toEqual({ id: "id", startedAt: 1000, notes: 4, deviation: 22.5, inTune: 3, compared: 2, matched: 1 });
    expect(events.map(eventResult)).toEqual(["unscored", "unscored", "match", "miss"]);
  });

  it("writes the time and the played note as the panel shows them", () => {
    const cases: [object, string, string][] = [
      [{ midi: 28, cents: 3.4, elapsed: 65.27 }, "1:05.3", "E1 (+3 ct)"],
      [{ midi: 45, cents: -0.2, elapsed: 99, time: 2.04 }, "0:02.0", "A2 (0 ct)"],
      [{ midi: 37, cents: -7.6, elapsed: 0, time: -0.3 }, "0:00.0", "C♯2 (-8 ct)"],
      [{ midi: 64, cents: 0, elapsed: 600 }, "10:00.0", "E4 (0 ct)"],
    ];
    for (const [event, time, played] of cases) {
      expect(takeTime(event as never)).toBe(time);
      expect(playedText(event as never)).toBe(played);
    }
  });
});

describe("progress chart", () => {
  it("places sessions oldest first, one session in the middle, and skips uncompared ones for matched", () => {
    const one = chartSeries([summary("a", 1, 4, { inTune: 2, compared: 4, matched: 4 })], 243, 118);
    expect(one.inTune).toEqual([{ x: 36 + 200 * 0.5, y: 9 + 0.5 * 100 }]);
    expect(one.matched).toEqual([{ x: 136, y: 9 }]);
    const three = chartSeries([summary("new", 3, 4, { inTune: 4 }), summary("mid", 2, 4, { compared: 0, matched: 0 }), summary("old", 1, 4, { inTune: 0 })], 243, 118);
    expect(three.inTune.map((p) => [p.x, p.y])).toEqual([[36, 109], [136, 34], [236, 9]]);
    expect(three.matched.map((p) => p.x)).toEqual([36, 236]);
  });
});
