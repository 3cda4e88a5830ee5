// Practice sessions and events as data: the stored summary and its validity, the merge of the current
// session into the stored list, the result of an event, and the texts of the panel's rows.
import { noteName } from "../model/note";

export const sessionsKey = "var-nok-practice-v1";
export const maxSessions = 30;
const countLimit = 8.64e15;

/** Keys in this order, as stored. */
export interface SessionSummary {
  id: string;
  startedAt: number;
  notes: number;
  deviation: number;
  inTune: number;
  compared: number;
  matched: number;
}

/** Keys in this order; absent members are left out. */
export interface PracticeEvent {
  midi: number;
  cents: number;
  expected?: number;
  elapsed: number;
  time?: number;
  source?: string;
}

export type EventResult = "unscored" | "match" | "miss";

const countKeys = ["startedAt", "notes", "deviation", "inTune", "compared", "matched"] as const;

export function isValidSummary(value: unknown): value is SessionSummary {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  if (typeof record.id !== "string" || record.notes === 0) return false;
  return countKeys.every((key) => {
    const v = record[key];
    return typeof v === "number" && Number.isFinite(v) && v >= 0 && v < countLimit;
  });
}

/** A summary with exactly the stored keys, in their order. */
export function summaryOf(value: SessionSummary): SessionSummary {
  const { id, startedAt, notes, deviation, inTune, compared, matched } = value;
  return { id, startedAt, notes, deviation, inTune, compared, matched };
}

/**
 * The stored list: a missing value is empty, a non-array is empty, an array keeps its valid summaries
 * (at most 30). Undefined when the text is not JSON, so the caller keeps the list it has.
 */
export function parseSessions(text: string | null): SessionSummary[] | undefined {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!Array.isArray(value)) return [];
  return value.filter(isValidSummary).slice(0, maxSessions).map(summaryOf);
}

/** The current session first over the stored ones, newest first, cut to 30; and the ids that fell out. */
export function mergeSessions(current: SessionSummary, stored: readonly SessionSummary[]): { list: SessionSummary[]; dropped: string[] } {
  const merged = [summaryOf(current), ...stored.filter((s) => s.id !== current.id)];
  merged.sort((a, b) => b.startedAt - a.startedAt);
  const list = merged.slice(0, maxSessions);
  const kept = new Set(list.map((s) => s.id));
  const dropped = stored.filter((s) => !kept.has(s.id)).map((s) => s.id);
  return { list, dropped };
}

export function newSession(now: number, id: string): SessionSummary {
  return { id, startedAt: now, notes: 0, deviation: 0, inTune: 0, compared: 0, matched: 0 };
}

export interface Expected {
  time: number;
  midi?: number;
  source: string;
}

/** Counts one played note into the session (in place) and returns its event. */
export function scoreNote(session: SessionSummary, midi: number, cents: number, expected: Expected | undefined, now: number): PracticeEvent {
  session.notes += 1;
  session.deviation += Math.abs(cents);
  if (Math.abs(cents) <= 10) session.inTune += 1;
  const expectedMidi = expected?.midi;
  if (expectedMidi !== undefined) session.compared += 1;
  if (expectedMidi !== undefined && midi === expectedMidi) session.matched += 1;
  // Built in the stored key order: midi, cents, expected, elapsed, time, source.
  const event = { midi, cents } as PracticeEvent;
  if (expectedMidi !== undefined) event.expected = expectedMidi;
  event.elapsed = (now - session.startedAt) / 1000;
  if (expected) {
    event.time = expected.time;
    event.source = expected.source;
  }
  return event;
}

export function eventResult(event: PracticeEvent): EventResult {
  if (event.expected === undefined) return "unscored";
  return event.midi === event.expected ? "match" : "miss";
}

/** Minutes, a colon and seconds with one decimal padded to four characters: 1:05.3. */
export function takeTime(event: PracticeEvent): string {
  const x = event.time ?? event.elapsed;
  const r = Math.max(0, Math.round(10 * x));
  return `${Math.floor(r / 600)}:${((r % 600) / 10).toFixed(1).padStart(4, "0")}`;
}

/** The played note with its rounded cents: E1 (+3 ct). */
export function playedText(event: PracticeEvent): string {
  const cents = Math.round(event.cents) + 0;
  return `${noteName(event.midi)} (${cents > 0 ? "+" : ""}${cents} ct)`;
}
