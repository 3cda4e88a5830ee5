import { readFileSync } from "node:fs";
import { beforeAll, describe, expect, it } from "vitest";
import { demoLength, demoPhrase, lowestMidi, tuning, type Note } from "../model/note";
import { computeFingering, initCore, positionTable, renderSyntheticBass } from "./core";
import { layoutDifferences, recordLayout } from "./layout";

beforeAll(async () => {
  await initCore(readFileSync(new URL("../../build/wasm/core.wasm", import.meta.url)));
});

const pos = (string: number, fret: number, anchor: number, finger: number) => ({ string, fret, anchor, finger });

describe("computeFingering through core.wasm", () => {
  it("fingers the demo phrase in first position with table entries", () => {
    const fingering = computeFingering(demoPhrase);
    expect(fingering.map((p) => [p.string, p.fret, p.anchor, p.finger])).toEqual([
      [0, 0, 1, 0], [0, 3, 1, 4], [1, 0, 1, 0], [1, 2, 1, 2], [2, 0, 1, 0], [2, 2, 1, 2],
      [3, 0, 1, 0], [2, 2, 1, 2], [2, 0, 1, 0], [1, 2, 1, 2], [1, 0, 1, 0], [0, 0, 1, 0],
    ]);
    // The same record object as the candidate table's, never a copy.
    fingering.forEach((p, k) => expect(positionTable[demoPhrase[k].midi - lowestMidi]).toContain(p));
    expect(fingering[1]).toBe(positionTable[31 - lowestMidi].find((c) => c.fret === 3 && c.anchor === 1));
    expect(Object.isFrozen(fingering[0])).toBe(true);
  });

  it("gives the worked two-note examples and the edge cases", () => {
    const cases: [Note[], object[]][] = [
      [[{ midi: 52, start: 0, end: 0.5 }, { midi: 57, start: 0.5, end: 1 }], [pos(2, 14, 11, 4), pos(3, 14, 11, 4)]],
      [[{ midi: 52, start: 0, end: 0.5 }, { midi: 57, start: 1.5, end: 2 }], [pos(3, 9, 9, 1), pos(3, 14, 11, 4)]],
      [[{ midi: 45, start: 0, end: 0.3 }, { midi: 28, start: 0.3, end: 0.6 }], [pos(0, 17, 14, 4), pos(0, 0, 14, 0)]],
      [[{ midi: 64, start: 0, end: 1 }], [pos(3, 21, 18, 4)]],
      [[], []],
    ];
    for (const [line, want] of cases) expect(computeFingering(line)).toEqual(want);
  });

  it("has the candidate table of every pitch and survives memory growth", () => {
    expect(positionTable.map((l) => l.length)).toEqual([
      21, 1, 2, 3, 3, 24, 4, 5, 6, 7, 28, 8, 9, 10, 11, 32, 12, 13, 14, 15, 15, 15, 11, 11, 12, 12, 12, 8, 8, 8, 8, 8, 4, 4, 4, 4, 4,
    ]);
    // A long line forces the module's memory to grow mid-call; results must still read correctly.
    const line: Note[] = Array.from({ length: 200000 }, (_, i) => ({ midi: 28 + (i % 37), start: i, end: i + 0.5 }));
    const fingering = computeFingering(line);
    fingering.forEach((p, i) => {
      if (tuning[p.string].open + p.fret !== line[i].midi) throw new Error(`note ${i} misplaced`);
    });
    expect(fingering).toHaveLength(line.length);
  });

  it("refuses an invalid line instead of reading out of bounds", () => {
    expect(() => computeFingering([{ midi: 70, start: 0, end: 1 }])).toThrow(/not a valid line/);
  });
});

describe("renderSyntheticBass through core.wasm", () => {
  it("renders the demo phrase: 8 s at 16 kHz, silent at the first onset", () => {
    const samples = renderSyntheticBass(demoPhrase, demoLength);
    expect(samples).toHaveLength(128000);
    expect(samples[0]).toBe(0);
    expect(Math.max(...samples.subarray(0, 16000).map(Math.abs))).toBeGreaterThan(0.3);
    // The rest between the first two notes (0.58 s .. 0.68 s) is silent.
    expect(samples.subarray(Math.round(0.58 * 16000), Math.round(0.68 * 16000)).every((v) => v === 0)).toBe(true);
  });
});

describe("record layout", () => {
  it("names every size where a module's layout differs from the page's", () => {
    expect(layoutDifferences([8, 13, 3, 2, 3])).toEqual([]);
    expect(recordLayout.candidateFields).toBe(13);
    expect(layoutDifferences([8, 14, 3, 2, 4])).toEqual(["candidateFields: page 13, core 14", "patternHitFields: page 3, core 4"]);
    expect(layoutDifferences([])).toHaveLength(5);
  });
});
