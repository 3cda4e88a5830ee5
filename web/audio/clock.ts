// The song clock and the timing arithmetic of the block scheduler, free of any audio objects.
import type { LoopRange } from "../model/loop";

export interface ClockEntry {
  /** Context time. */
  readonly at: number;
  /** Song time at `at`. */
  readonly position: number;
  /** Song seconds per context second from `at` on. */
  readonly rate: number;
}

export type { LoopRange };

export const blockSeconds = 4;

/** Song position at context time t; `loop` only while running (a stopped player may sit outside it). */
export function songPosition(
  clock: readonly ClockEntry[], t: number, position: number, loop: LoopRange | undefined, length: number,
): number {
  let raw = position;
  for (let i = clock.length - 1; i >= 0; i--) {
    if (clock[i].at <= t) {
      raw = clock[i].position + (t - clock[i].at) * clock[i].rate;
      break;
    }
  }
  if (loop && raw >= loop.end) {
    const span = loop.end - loop.start;
    return loop.start + (((raw - loop.end) % span) + span) % span;
  }
  return Math.min(length, Math.max(0, raw));
}

/** Where playback of t starts: the loop start when t lies outside the loop. */
export function loopPosition(t: number, loop: LoopRange | undefined): number {
  return loop && (t < loop.start || t >= loop.end) ? loop.start : t;
}

export function blockIndex(p: number): number {
  return Math.floor(p / blockSeconds);
}

export function blockRange(k: number, length: number): { start: number; end: number } {
  return { start: k * blockSeconds, end: Math.min(length, k * blockSeconds + blockSeconds) };
}

export interface SliceTiming {
  readonly lateness: number;
  /** Seconds into the block's buffers where the audio starts. */
  readonly offset: number;
  /** Song seconds left to play; nothing is scheduled when ≤ 0. */
  readonly remaining: number;
  readonly until: number;
}

/** A block read late starts late at the matching offset; the clock is not shifted. */
export function sliceTiming(now: number, when: number, blockStart: number, from: number, to: number, rate: number): SliceTiming {
  const lateness = Math.max(0, now - when);
  return {
    lateness,
    offset: from - blockStart + lateness * rate,
    remaining: to - from - lateness * rate,
    until: when + (to - from) / rate,
  };
}

/** How long before its start time a continuation is queued: two seconds, or one loop when shorter. */
export function scheduleLead(next: number, limit: number, loop: LoopRange | undefined, rate: number): number {
  if (next >= limit) return 0;
  return Math.min(2, loop ? (loop.end - loop.start) / rate : 2);
}

/** A voice's context end time after a tempo change at c from rate r to f. */
export function retimedEnd(to: number, c: number, r: number, f: number): number {
  return to > c ? c + ((to - c) * r) / f : to;
}
