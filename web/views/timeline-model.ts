// The timeline's window arithmetic, kept free of the page so it can be checked case by case.
import { noteIndexAt, type Note } from "../model/note";
import { formatClock } from "../studio/timing";

export interface TimelineView {
  page: number;
  span: number;
  duration: number;
}

export const minSpan = 0.25;
export const maxBlocks = 200;
export const overviewCells = 128;

/** The span limits: 0.25 s up to the song, or the whole song when it is shorter than that. */
export function clampSpan(span: number, duration: number): number {
  if (duration <= 0) return span > 0 ? span : 1;
  if (duration < minSpan) return duration;
  return Math.min(duration, Math.max(minSpan, span));
}

export function clampPage(page: number, span: number, duration: number): number {
  return Math.min(Math.max(0, duration - span), Math.max(0, page));
}

/** New song: at most 8 s, paged to the first note. */
export function resetView(view: TimelineView, notes: readonly Note[], duration: number): void {
  view.duration = duration;
  view.span = Math.min(8, duration) || 1;
  const first = notes[0]?.start ?? 0;
  view.page = clampPage(Math.floor(first / view.span) * view.span, view.span, duration);
}

/** Same song, new line or length: the span is cut to the song and the page clamped. */
export function keepView(view: TimelineView, duration: number): void {
  view.duration = duration;
  view.span = duration > 0 ? Math.min(view.span, duration) : 1;
  view.page = clampPage(view.page, view.span, duration);
}

/** Zoom keeping the time under the anchor fraction of the window fixed. */
export function zoomView(view: TimelineView, span: number, fraction: number): void {
  const fixed = view.page + view.span * fraction;
  view.span = clampSpan(span, view.duration);
  view.page = clampPage(fixed - view.span * fraction, view.span, view.duration);
}

export function endsAtSong(view: TimelineView): boolean {
  return view.page + view.span >= view.duration - 1e-9;
}

/** Paging during playback: a whole page when t has left the window (but not past the last page). */
export function pageFor(view: TimelineView, t: number): number | undefined {
  const end = view.page + view.span;
  const outside = t < view.page || (t >= end && !endsAtSong(view));
  if (!outside) return undefined;
  return clampPage(Math.floor(t / view.span) * view.span, view.span, view.duration);
}

/** The time under a fraction of the lane: the window end is exclusive unless it is the song end. */
export function timeAtFraction(view: TimelineView, fraction: number): number {
  const f = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
  const limit = endsAtSong(view) ? view.duration : view.page + view.span - 0.001;
  return Math.min(view.page + view.span * f, limit);
}

export interface VisibleNotes {
  /** Indices that get a block, ascending. */
  readonly shown: number[];
  readonly lo: number;
  readonly hi: number;
}

/** Notes in the window, thinned to about 200 blocks; the current and selected notes are always kept. */
export function visibleNotes(notes: readonly Note[], view: TimelineView, current: number, selected: number): VisibleNotes {
  const e = view.page + view.span;
  const a = noteIndexAt(notes, view.page);
  const b = noteIndexAt(notes, e);
  const last = Math.min(b, notes.length - 1);
  const stride = Math.max(1, Math.ceil((b - a) / maxBlocks));
  const shown: number[] = [];
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = a; i <= last; i++) {
    const note = notes[i];
    if (note.start >= e) break;
    lo = Math.min(lo, note.midi);
    hi = Math.max(hi, note.midi);
    if ((i - a) % stride === 0 || i === current || i === selected) shown.push(i);
  }
  return { shown, lo, hi };
}

/** Vertical place of a block: lowest pitch near the bottom (0.86), highest near the top (0.14). */
export function laneOf(midi: number, lo: number, hi: number): number {
  return 0.86 - ((midi - lo) / Math.max(1, hi - lo)) * 0.72;
}

export function rulerLabel(time: number, span: number): string {
  if (span >= 12) return formatClock(time);
  const digits = span < 2 ? 3 : 2;
  const scale = 10 ** digits;
  const units = Math.round(time * scale);
  const whole = Math.floor(units / scale);
  return `${formatClock(whole)}.${String(units - whole * scale).padStart(digits, "0")}`;
}

// Seconds in a 1-2-5 series, with quarter seconds and clock-friendly steps above ten seconds.
const rulerSteps = [0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200];

export interface RulerTick {
  readonly time: number;
  /** Place in the window: 0 at the page start, 1 at its end. */
  readonly fraction: number;
  readonly text: string;
}

/**
 * At most five labels at round times: the multiples of the smallest round step of at least a quarter of
 * the span. A window that starts on a step (the demo's 0–8 s) reads as five evenly spaced labels; a zoom
 * anchored at the playhead reads 0:02.250, 0:02.500 rather than 0:02.198, 0:02.448.
 */
export function rulerTicks(view: TimelineView): RulerTick[] {
  if (!(view.span > 0)) return [];
  const quarter = view.span / 4;
  const step = rulerSteps.find((s) => s >= quarter - 1e-9) ?? Math.ceil(quarter / 600) * 600;
  const first = Math.ceil(view.page / step - 1e-6) * step;
  const ticks: RulerTick[] = [];
  for (let k = 0; k < 5; k++) {
    const time = +(first + k * step).toFixed(6);
    if (time > view.page + view.span + 1e-6) break;
    const fraction = Math.min(1, Math.max(0, (time - view.page) / view.span));
    ticks.push({ time, fraction, text: rulerLabel(time, view.span) });
  }
  return ticks;
}

/** Overview marks: one per 1/128 of the song that holds at least one note start. */
export function densityCells(notes: readonly Note[], duration: number): number[] {
  if (duration <= 0) return [];
  const cells = new Set<number>();
  for (const note of notes) {
    const cell = Math.floor((note.start / duration) * overviewCells);
    if (cell >= 0 && cell < overviewCells) cells.add(cell);
  }
  return [...cells].sort((x, y) => x - y);
}

/** The peak of each bar over [from, to): the largest entry its time slice covers (at least one entry). */
export function barPeaks(peaks: ArrayLike<number>, peaksDuration: number, from: number, to: number, bars: number): Float32Array {
  const out = new Float32Array(bars);
  const count = peaks.length;
  if (count === 0 || peaksDuration <= 0 || to <= from) return out;
  const perSecond = count / peaksDuration;
  const step = (to - from) / bars;
  for (let i = 0; i < bars; i++) {
    const first = Math.floor((from + i * step) * perSecond);
    if (first >= count) break;
    const last = Math.min(count, Math.max(first + 1, Math.ceil((from + (i + 1) * step) * perSecond)));
    let peak = 0;
    for (let j = Math.max(0, first); j < last; j++) if (peaks[j] > peak) peak = peaks[j];
    out[i] = peak;
  }
  return out;
}

export function barCount(cssWidth: number): number {
  return Math.min(520, Math.max(1, Math.floor(cssWidth / 2)));
}
