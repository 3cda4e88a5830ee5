// The note record, the instrument and the demo phrase: plain data and pure functions.

export interface Note {
  /** MIDI pitch; 69 = A4 = 440 Hz. */
  readonly midi: number;
  /** Onset, song-time seconds. */
  readonly start: number;
  /** Release, song-time seconds (exclusive). */
  readonly end: number;
}

export const lowestMidi = 28;
export const highestMidi = 64;
export const fretCount = 21;

export interface TuningString {
  readonly name: string;
  readonly open: number;
}

/** Index = string number used everywhere, lowest string first. */
export const tuning: readonly TuningString[] = Object.freeze([
  { name: "E", open: 28 },
  { name: "A", open: 33 },
  { name: "D", open: 38 },
  { name: "G", open: 43 },
]);

export const pitchNames: readonly string[] = Object.freeze([
  "C", "C\u266F", "D", "D\u266F", "E", "F", "F\u266F", "G", "G\u266F", "A", "A\u266F", "B",
]);

export function noteName(midi: number): string {
  return pitchNames[((midi % 12) + 12) % 12] + String(Math.floor(midi / 12) - 1);
}

/** Index of the first note whose end is later than t, or the list length. */
export function noteIndexAt(notes: readonly Note[], t: number): number {
  let low = 0;
  let high = notes.length;
  while (low < high) {
    const middle = Math.floor((low + high) / 2);
    if (notes[middle].end <= t) low = middle + 1;
    else high = middle;
  }
  return low;
}

export const demoPhrase: readonly Note[] = Object.freeze(
  (
    [
      [28, 0, 0.58],
      [31, 0.68, 1.04],
      [33, 1.12, 1.48],
      [35, 1.6, 2.24],
      [38, 2.48, 2.88],
      [40, 2.96, 3.32],
      [43, 3.44, 3.92],
      [40, 4, 4.6],
      [38, 4.8, 5.15],
      [35, 5.24, 5.68],
      [33, 5.84, 6.36],
      [28, 6.64, 7.75],
    ] as const
  ).map(([midi, start, end]) => Object.freeze({ midi, start, end })),
);

export const demoLength = 8;
export const demoTempo = 75;
/** Polish, English. */
export const demoTitle = Object.freeze(["Fraza demo", "Demo phrase"] as const);
