import { readFileSync } from "node:fs";
import fc from "fast-check";
import { beforeAll, describe, expect, it } from "vitest";
import {
  applyEdits, defaultFilterSettings, filterNotes, inspectKick, recordEdit, suggestMaxMidi, transcribe, type NoteEdits,
} from "./analysis";
import { initCore } from "./core";
import type { Note } from "../model/note";

beforeAll(async () => {
  await initCore(readFileSync(new URL("../../build/wasm/core.wasm", import.meta.url)));
});

const rate = 8000;

/** A plucked bass note: four harmonics, a 4 ms attack and a slow decay. */
function addPluck(x: Float32Array, midi: number, start: number, end: number): void {
  const f = 440 * 2 ** ((midi - 69) / 12);
  for (let i = Math.round(start * rate); i < Math.min(x.length, Math.round(end * rate)); i++) {
    const t = i / rate - start;
    const left = end - i / rate;
    const envelope = Math.min(1, t / 0.004, left / 0.01) * Math.exp(-t * 1.5);
    let v = 0;
    for (let h = 1; h <= 4; h++) v += Math.sin(2 * Math.PI * f * h * t) / h;
    x[i] += 0.24 * envelope * v;
  }
}

/** A kick: a sine falling from 140 to 55 Hz over 25 ms, decaying within ~120 ms. */
function addKick(x: Float32Array, start: number): void {
  let phase = 0;
  const first = Math.round(start * rate);
  for (let j = 0; j < 0.2 * rate && first + j < x.length; j++) {
    const t = j / rate;
    phase += (2 * Math.PI * (t < 0.025 ? 140 - 85 * (t / 0.025) : 55)) / rate;
    x[first + j] += 0.8 * Math.min(1, t / 0.002) * Math.exp(-t / 0.035) * Math.sin(phase);
  }
}

describe("transcribe through core.wasm", () => {
  const line = [
    { midi: 28, start: 0.2, end: 0.7 }, { midi: 35, start: 0.8, end: 1.3 }, { midi: 40, start: 1.4, end: 1.9 },
    { midi: 47, start: 2.0, end: 2.5 },
  ];
  const played = () => {
    const x = new Float32Array(3 * rate);
    for (const n of line) addPluck(x, n.midi, n.start, n.end);
    return x;
  };

  it("returns the records with their keys in order and the notes played", () => {
    const result = transcribe([played()], rate);
    expect(result.notes.map((n) => n.midi)).toEqual(line.map((n) => n.midi));
    result.notes.forEach((n, i) => expect(Math.abs(n.start - line[i].start)).toBeLessThan(0.05));
    expect(Object.keys(result.notes[0])).toEqual(["start", "end", "midi"]);
    expect(result.kicks).toEqual([]);
    expect(result.bpm).toBeUndefined();
    const a = result.analysis;
    expect(Object.keys(a)).toEqual(["version", "source", "candidates", "rmsRef", "lowRef", "coreRef", "suggestedMaxMidi"]);
    expect(a.suggestedMaxMidi).toBe(49);
    expect(Object.keys(a.candidates[0])).toEqual([
      "midi", "start", "end", "confidence", "rmsDb", "lowDb", "midDb", "coreDb", "attack", "octaveSupport", "sectionDb",
    ]);
    // The same filter the engine ran, called from the page, gives the same line.
    const settings = defaultFilterSettings(a.source, a.suggestedMaxMidi);
    expect(settings).toEqual({ maxMidi: 49, simplify: 0.15 });
    expect(filterNotes(a, settings)).toEqual(result.notes.map((n) => ({ midi: n.midi, start: n.start, end: n.end })));
    expect(suggestMaxMidi(a)).toBe(49);
    // A stored record may leave out the section level; it is filtered, not refused.
    const stored = { ...a, candidates: a.candidates.map(({ sectionDb: _, ...rest }) => rest) };
    expect(filterNotes(stored, settings).length).toBeGreaterThan(0);
    // A lower ceiling folds or drops the B2.
    expect(filterNotes(a, { maxMidi: 45, simplify: 0.15 }).map((n) => n.midi)).not.toContain(47);
  });

  it("reports kick levels with a kick stem and keeps the caller's arrays intact", () => {
    const bass = played();
    const kick = new Float32Array(bass.length);
    for (let t = 0.25; t < 2.8; t += 0.5) addKick(kick, t);
    const copy = bass.slice();
    const result = transcribe([bass, bass], rate, "dsp", [kick]);
    expect(bass).toEqual(copy); // the job works on its own copy inside the module
    expect(result.analysis.source).toBe("dsp");
    expect(result.analysis.kickRef).toBeGreaterThan(-40);
    expect(Object.keys(result.analysis)).toContain("kickRef");
    for (const c of result.analysis.candidates) expect(c.kickDb).toBeTypeOf("number");
    // Optional levels survive the way back into the core: the page's re-filter gives the engine's line.
    expect(result.notes.length).toBeGreaterThan(0);
    const settings = defaultFilterSettings("dsp", result.analysis.suggestedMaxMidi);
    expect(filterNotes(result.analysis, settings)).toEqual(result.notes.map((n) => ({ midi: n.midi, start: n.start, end: n.end })));
    expect(defaultFilterSettings("dsp")).toEqual({ maxMidi: 55, simplify: 0.5 });
  });

  it("refuses malformed jobs and records", () => {
    expect(() => transcribe([], rate)).toThrow(/one or two channels/);
    expect(() => transcribe([new Float32Array(10), new Float32Array(9)], rate)).toThrow(/differ/);
    expect(() => transcribe([new Float32Array(10)], 0)).toThrow(/refused/);
    const a = transcribe([played()], rate).analysis;
    a.candidates[0].midi = 99;
    expect(() => filterNotes(a, { maxMidi: 64, simplify: 0 })).toThrow(/refused/);
    expect(() => suggestMaxMidi(a)).toThrow(/refused/);
  });
});

describe("kick inspection through core.wasm", () => {
  it("finds the kicks, learns their pattern and moves the bass peaks out", () => {
    const x = new Float32Array(6 * rate);
    for (let t = 0.3; t < 5.6; t += 0.5) addKick(x, t);
    const result = inspectKick([x], rate, 2400);
    expect(result.bassPeaks).toHaveLength(2400);
    expect(Math.max(...result.bassPeaks)).toBeLessThanOrEqual(1);
    expect(result.bpm).toBe(120);
    const kick = result.kick!;
    expect(Object.keys(kick)).toEqual(["hits", "pattern", "levelDb", "calibration", "kickMidi"]);
    expect(kick.hits).toHaveLength(11);
    kick.hits.forEach((h, i) => expect(Math.abs(h.start - (0.3 + 0.5 * i))).toBeLessThan(0.012));
    expect(kick.pattern!.averaged).toHaveLength(136);
    expect(kick.pattern!.sampleRate).toBe(1000);
    expect(kick.calibration).toBeGreaterThanOrEqual(0.4);
    expect(kick.calibration).toBeLessThanOrEqual(2.5);
    expect(kick.kickMidi).toBe(33);
  });

  it("gives null for silence and no peaks without bins", () => {
    const silence = new Float32Array(rate);
    expect(inspectKick([silence], rate, 1024)).toEqual({ kick: null, bassPeaks: new Float32Array(1024) });
    expect(inspectKick([silence], rate).bassPeaks).toHaveLength(0);
  });
});

describe("note edits through core.wasm", () => {
  it("records, cancels and applies edits", () => {
    const line = [{ midi: 40, start: 0, end: 1 }, { midi: 43, start: 1, end: 2 }];
    const empty: NoteEdits = { removed: [], inserted: [] };
    let edits = recordEdit(empty, line[1]);
    expect(edits.removed).toEqual([line[1]]);
    expect(empty).toEqual({ removed: [], inserted: [] }); // a new record, the old one untouched
    edits = recordEdit(edits, undefined, { midi: 45, start: 0.4, end: 0.6 });
    expect(applyEdits(line, edits)).toEqual([
      { midi: 40, start: 0, end: 0.4 }, { midi: 45, start: 0.4, end: 0.6 }, { midi: 40, start: 0.6, end: 1 },
    ]);
    edits = recordEdit(edits, { midi: 45, start: 0.4, end: 0.6 }, { midi: 47, start: 0.4, end: 0.6 });
    expect(edits.removed).toHaveLength(1);
    expect(edits.inserted).toEqual([{ midi: 47, start: 0.4, end: 0.6 }]);
    expect(applyEdits(line, { removed: [], inserted: [] })).toEqual(line);
    expect(() => applyEdits(line, { removed: [{ midi: 40, start: 1, end: 0 }], inserted: [] })).toThrow(/refused/);
  });
});

describe("applyEdits properties", () => {
  // A sorted line without overlaps and a few edit notes anywhere over it, on a 10 ms grid.
  const note = (maxStart: number) =>
    fc.record({ midi: fc.integer({ min: 28, max: 64 }), start: fc.integer({ min: 0, max: maxStart }), length: fc.integer({ min: 1, max: 80 }) })
      .map(({ midi, start, length }) => ({ midi, start: start / 100, end: (start + length) / 100 }));
  const line = fc.array(fc.tuple(fc.integer({ min: 28, max: 64 }), fc.integer({ min: 0, max: 30 }), fc.integer({ min: 1, max: 60 })), { maxLength: 20 })
    .map((parts) => {
      let t = 0;
      return parts.map(([midi, gap, length]) => {
        const start = t + gap;
        t = start + length;
        return { midi, start: start / 100, end: t / 100 };
      });
    });

  it("keeps every inserted note, clears every edited span and stays sorted", () => {
    fc.assert(
      fc.property(line, fc.array(note(1500), { maxLength: 4 }), fc.array(note(1500), { maxLength: 4 }), (notes, removed, inserted) => {
        const out = applyEdits(notes, { removed, inserted });
        for (let i = 1; i < out.length; i++) expect(out[i].start).toBeGreaterThanOrEqual(out[i - 1].start);
        for (const n of inserted) expect(out).toContainEqual(n);
        const masks = [...removed, ...inserted];
        // A piece lies outside every edit, so it never equals an inserted note.
        const same = (a: Note, b: Note) => a.midi === b.midi && a.start === b.start && a.end === b.end;
        const pieces = out.filter((n) => !inserted.some((m) => same(m, n)));
        expect(pieces.length).toBe(out.length - inserted.length);
        for (const piece of pieces) {
          expect(piece.end).toBeGreaterThan(piece.start);
          // Every surviving piece lies inside one filtered note and outside every edited span.
          expect(notes.some((n) => n.midi === piece.midi && n.start <= piece.start && piece.end <= n.end)).toBe(true);
          for (const m of masks) expect(piece.end <= m.start || piece.start >= m.end).toBe(true);
        }
      }),
      { numRuns: 200 },
    );
  });
});
