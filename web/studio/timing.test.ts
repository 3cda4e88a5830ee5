import { describe, expect, it } from "vitest";
import { demoPhrase, type Note } from "../model/note";
import { tempoReadout } from "../audio/tempo-control";
import { pitchSet, sourceDetails } from "./controller";
import { formatClock, nextNoteAfter } from "./timing";

const line: Note[] = [
  { midi: 40, start: 0.5, end: 1 },
  { midi: 43, start: 1.5, end: 2 },
  { midi: 45, start: 3, end: 3.5 },
];

describe("nextNoteAfter", () => {
  it.each([
    ["plain next note", 1, 1.2, undefined, { index: 1, time: 1.5 }],
    ["no note left", 3, 3.6, undefined, undefined],
    ["disabled loop is ignored", 2, 2.5, { start: 0, end: 2.2, enabled: false }, { index: 2, time: 3 }],
    ["inside a loop, the next note after the loop end wraps to the first note in it", 2, 2.1, { start: 0.8, end: 2.2, enabled: true }, { index: 0, time: 2.2 }],
    ["a note sounding across the loop start counts from the loop start", 2, 2.1, { start: 0.7, end: 2.2, enabled: true }, { index: 0, time: 2.2 }],
    ["the first note inside starts later than the loop start", 2, 2.1, { start: 1.2, end: 2.4, enabled: true }, { index: 1, time: 2.7 }],
    ["no note inside the loop", 2, 2.6, { start: 2.1, end: 2.9, enabled: true }, undefined],
    ["outside the loop the loop does not matter", 2, 2.5, { start: 0, end: 2.2, enabled: true }, { index: 2, time: 3 }],
    ["a next note still inside the loop", 1, 1.2, { start: 0, end: 2.2, enabled: true }, { index: 1, time: 1.5 }],
  ] as const)("%s", (_, index, t, loop, want) => {
    expect(nextNoteAfter(line, index, t, loop)).toEqual(want);
  });
});

describe("texts", () => {
  it.each([[0, "0:00"], [8, "0:08"], [65.9, "1:05"], [720, "12:00"]])("clock of %f", (t, text) => {
    expect(formatClock(t)).toBe(text);
  });

  it.each([
    [1, true, "1 nuta · syntetyczny bas", "1 note · synth bass"],
    [3, false, "3 nuty · plik lokalny", "3 notes · local file"],
    [5, false, "5 nut · plik lokalny", "5 notes · local file"],
    [12, true, "12 nut · syntetyczny bas", "12 notes · synth bass"],
    [22, false, "22 nuty · plik lokalny", "22 notes · local file"],
  ])("%i notes, synthetic %s", (n, synthetic, pl, en) => {
    expect(sourceDetails(n, synthetic)).toEqual([pl, en]);
  });

  it("names the demo's pitch set in ascending order", () => {
    expect(pitchSet(demoPhrase)).toBe("E1 · G1 · A1 · B1 · D2 · E2 · G2");
    expect(pitchSet([])).toBe("");
  });

  it.each([
    [100, 120, "~120 BPM", "Song tempo: ~120 BPM · at 100%: 120 BPM", "100% · 120 BPM"],
    [85, 120, "102 BPM", "Song tempo: ~120 BPM · at 85%: 102 BPM", "85% · 102 BPM"],
    [85, 75, "64 BPM", "Song tempo: ~75 BPM · at 85%: 64 BPM", "85% · 64 BPM"],
  ])("BPM readout at %i %% of %i", (v, bpm, text, title, valueText) => {
    const shown = tempoReadout(v, bpm);
    expect(shown.bpm?.text).toBe(text);
    expect(shown.bpm?.title[1]).toBe(title);
    expect(shown.bpm?.title[0]).toBe(title.replace("Song tempo", "Tempo utworu").replace(" at ", " przy "));
    expect(shown.valueText).toBe(valueText);
    expect(shown.reset).toBe(`${v}%`);
  });

  it("hides the readout without a song tempo", () => {
    expect(tempoReadout(70, undefined)).toEqual({ reset: "70%", valueText: "70%" });
  });
});
