// The detector's logic without the page: a pitch becomes a reading (nearest note and cents), the note
// tracker confirms stable readings as played notes, and the delivery delays give their 95th percentile.

export interface Reading {
  note: number;
  cents: number;
}

/** Nearest MIDI note and the deviation from it in whole cents (−50 to +50). */
export function readingOf(frequency: number): Reading {
  const m = 69 + 12 * Math.log2(frequency / 440);
  const note = Math.round(m);
  // `+ 0` turns a rounded −0 into 0, so the tuner never shows "-0 ct".
  return { note, cents: Math.round((m - note) * 100) + 0 };
}

export const inTuneCents = 3;

/** Reports quieter than this (about −62 dBFS) are not analysed. */
export const minimumRms = 8e-4;

/** What one report (or a mute change without one) tells the tuner. */
export type ReportReading =
  | { kind: "pitch"; note: number; cents: number }
  | { kind: "none"; why: "muted" | "playOne" | "noSignal" };

/**
 * Reads a probe report: analysed only when there is one, the track is not muted and it is loud
 * enough; `pitchOf` is the core's pitch method on the window (undefined without a pitch).
 */
export function readReport(
  report: { rms: number; rate: number; samples: Float32Array } | undefined,
  muted: boolean,
  pitchOf: (samples: Float32Array, rate: number) => number | undefined,
): ReportReading {
  const loud = !!report && report.rms >= minimumRms;
  const frequency = report && loud && !muted ? pitchOf(report.samples, report.rate) : undefined;
  if (frequency === undefined) return { kind: "none", why: muted ? "muted" : loud ? "playOne" : "noSignal" };
  return { kind: "pitch", ...readingOf(frequency) };
}

/** The tuner's cents text: the signed number and " ct", a plus sign only above 0. */
export function centsText(cents: number): string {
  return `${cents > 0 ? "+" : ""}${cents} ct`;
}

/** A played note the tracker confirmed: the note, the mean cents of its readings, and how long ago it sounded. */
export interface PlayedNote {
  midi: number;
  cents: number;
  lag: number;
}

const confirmReadings = 3;
const candidateSpread = 12;
const missesToForget = 3;
const dipShare = 0.45;
const repluckRise = 2.1;
const dipsToRepluck = 2;

/** Confirms a note after three pitched readings in a row within 12 cents of their running mean. */
export class NoteTracker {
  confirmed: number | undefined;
  candidate: { note: number; count: number; centsSum: number } | undefined;
  misses = 0;
  peak = 0;
  dip = Infinity;
  decay = 0;

  reset(): void {
    this.confirmed = undefined;
    this.candidate = undefined;
    this.misses = 0;
    this.decay = 0;
    this.peak = 0;
    this.dip = Infinity;
  }

  /** A reading without pitch. */
  miss(): void {
    this.misses += 1;
    if (this.misses >= missesToForget) {
      this.confirmed = undefined;
      this.decay = 0;
    }
    this.candidate = undefined;
  }

  /** A pitched reading; returns the note when this reading confirms one. */
  read(note: number, cents: number, lag: number, level: number): PlayedNote | undefined {
    this.misses = 0;
    if (note === this.confirmed) {
      if (level > 0 && this.decay >= dipsToRepluck && level > repluckRise * this.dip) {
        // Plucked again: the same note starts over as a new candidate.
        this.confirmed = undefined;
        this.decay = 0;
      } else {
        if (level > this.peak) {
          this.peak = level;
          this.dip = level;
          this.decay = 0;
        } else if (level > 0 && level < dipShare * this.peak) {
          this.dip = Math.min(this.dip, level);
          this.decay += 1;
        }
        this.candidate = undefined;
        return undefined;
      }
    }
    const candidate = this.candidate;
    if (!candidate || candidate.note !== note || Math.abs(cents - candidate.centsSum / Math.max(1, candidate.count)) > candidateSpread) {
      this.candidate = { note, count: 0, centsSum: 0 };
    }
    const current = this.candidate!;
    current.count += 1;
    current.centsSum += cents;
    if (current.count < confirmReadings) return undefined;
    this.confirmed = note;
    this.decay = 0;
    this.peak = level;
    this.dip = level;
    this.candidate = undefined;
    return { midi: note, cents: current.centsSum / current.count, lag };
  }
}

const keptDelays = 64;

/** The last 64 delivery delays and their 95th percentile (the sorted delays at ceil(n × 0.95) − 1). */
export class DelayWindow {
  readonly #delays = new Float64Array(keptDelays);
  readonly #sorted = new Float64Array(keptDelays);
  #count = 0;
  #next = 0;

  add(delay: number): void {
    this.#delays[this.#next] = delay;
    this.#next = (this.#next + 1) % keptDelays;
    this.#count = Math.min(keptDelays, this.#count + 1);
  }

  p95(): number {
    const n = this.#count;
    if (n === 0) return 0;
    const sorted = this.#sorted.subarray(0, n);
    sorted.set(this.#delays.subarray(0, n));
    sorted.sort();
    return sorted[Math.ceil(n * 0.95) - 1];
  }

  clear(): void {
    this.#count = 0;
    this.#next = 0;
  }
}
