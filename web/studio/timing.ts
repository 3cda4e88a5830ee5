// Pure helpers of the per-frame update: the next note across a loop wrap and the clock text.
import type { LoopSetting } from "../model/loop";
import { noteIndexAt, type Note } from "../model/note";

export type { LoopSetting };

/**
 * The next note after `index` and the time it sounds, on an unwrapped clock: inside an enabled loop
 * whose remaining notes are exhausted, the first note in the loop sounds after the wrap.
 */
export function nextNoteAfter(
  notes: readonly Note[], index: number, t: number, loop: LoopSetting | undefined,
): { index: number; time: number } | undefined {
  const candidate = notes[index];
  const inside = !!loop && loop.enabled && loop.start <= t && t < loop.end;
  if (!inside || (candidate && candidate.start < loop!.end)) {
    return candidate ? { index, time: candidate.start } : undefined;
  }
  const first = noteIndexAt(notes, loop!.start);
  if (first >= notes.length || notes[first].start >= loop!.end) return undefined;
  return { index: first, time: loop!.end + Math.max(0, notes[first].start - loop!.start) };
}

export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
