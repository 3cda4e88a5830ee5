import { describe, expect, it } from "vitest";
import type { Note } from "../model/note";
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

describe("formatClock", () => {
  it.each([[0, "0:00"], [8, "0:08"], [65.9, "1:05"], [720, "12:00"]])("clock of %f", (t, text) => {
    expect(formatClock(t)).toBe(text);
  });
});
