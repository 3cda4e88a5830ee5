// The rules a project's JSON metadata must pass before anything of the file is used. Every check
// fails with a short English reason (for tests and debugging only); the reader turns any of them
// into its one bilingual message.
import { defaultMixer, type MixerState, type Strip } from "../audio/mixer";
import type { LoopSetting } from "../model/loop";
import { highestMidi, lowestMidi, type Note } from "../model/note";
import type { KickHit, NoteFilterState } from "../studio/types";

export const maxSongLength = 300;
/** How far a note may end past the song's end (rounding of an encoder's last frame). */
export const noteEndSlack = 0.002;
/** A loop is at least 0.1 s; the stored bound allows for the binary rounding of start and end. */
export const minStoredLoop = 0.099999999;
export const maxListedNotes = 10001;
const minDb = -120;
const maxDb = 100;
const minTrim = -24;
const maxTrim = 9;

export class MetadataError extends Error {}

/**
 * The studio's note filter as a project stores it. The transcription analysis travels as written by
 * the transcription client; only its rules are checked here.
 */
export type StoredNoteFilter = Pick<NoteFilterState, "analysis" | "settings" | "edits">;

/**
 * Everything a project stores besides its track files: what the save takes of the studio and what
 * the reader hands back, normalised, for the studio to restore.
 */
export interface ProjectMetadata {
  readonly duration: number;
  readonly time: number;
  readonly bpm?: number;
  readonly notes: readonly Note[];
  readonly mixer: MixerState;
  readonly bassKicks: readonly KickHit[];
  readonly loop?: LoopSetting;
  readonly stemDuration?: number;
  readonly bassKickReduced: boolean;
  readonly noteFilter?: StoredNoteFilter;
}

type Json = Record<string, unknown>;

function fail(reason: string): never {
  throw new MetadataError(reason);
}

export function isRecord(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function finite(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function inRange(value: unknown, low: number, high: number): value is number {
  return finite(value) && value >= low && value <= high;
}

function integerIn(value: unknown, low: number, high: number): value is number {
  return Number.isInteger(value) && (value as number) >= low && (value as number) <= high;
}

function optionalIn(record: Json, key: string, low: number, high: number, integer = false): boolean {
  const value = record[key];
  return value === undefined || (integer ? integerIn(value, low, high) : inRange(value, low, high));
}

/** One note on its own: a bass pitch and a non-empty span inside 0..300 ending by `length` (plus slack). */
function checkNote(value: unknown, length: number, what: string): void {
  if (!isRecord(value)) fail(`${what}: missing note`);
  if (!integerIn(value.midi, lowestMidi, highestMidi)) fail(`${what}: pitch out of range`);
  if (!inRange(value.start, 0, maxSongLength) || !inRange(value.end, 0, maxSongLength)) fail(`${what}: time out of range`);
  if (value.end <= value.start) fail(`${what}: empty note`);
  if (value.end > length + noteEndSlack) fail(`${what}: note past the end`);
}

/** A line: every note valid for `length`, in order and never overlapping (touching is fine). */
export function checkNoteList(value: unknown, length: number, what: string, limit = Infinity): asserts value is Note[] {
  if (!Array.isArray(value)) fail(`${what}: not a list`);
  if (value.length > limit) fail(`${what}: too many notes`);
  let previousEnd = 0;
  for (let i = 0; i < value.length; i++) {
    // A sparse array's hole is not a note.
    if (!(i in value)) fail(`${what}: missing note`);
    const note: unknown = value[i];
    checkNote(note, length, what);
    const { start, end } = note as Note;
    if (start < previousEnd) fail(`${what}: overlapping notes`);
    previousEnd = end;
  }
}

function checkKicks(value: unknown): asserts value is KickHit[] {
  if (!Array.isArray(value)) fail("bassKicks: not a list");
  for (let i = 0; i < value.length; i++) {
    const hit: unknown = value[i];
    if (!isRecord(hit)) fail("bassKicks: missing hit");
    if (!inRange(hit.start, 0, maxSongLength) || !inRange(hit.end, 0, maxSongLength)) fail("bassKicks: time out of range");
    if (hit.end < hit.start) fail("bassKicks: ends before it starts");
  }
}

const candidateLevels = ["rmsDb", "lowDb", "midDb", "coreDb"] as const;
const candidateShares = ["attack", "confidence", "octaveSupport"] as const;
const optionalCandidateLevels = ["kickDb", "tailDb", "sectionDb"] as const;

function checkAnalysis(value: unknown, stemLength: number): void {
  if (!isRecord(value)) fail("analysis: not an object");
  if (value.version !== 1) fail("analysis: unknown version");
  if (value.source !== "stem" && value.source !== "dsp" && value.source !== "ai") fail("analysis: unknown source");
  if (!optionalIn(value, "suggestedMaxMidi", 40, highestMidi, true)) fail("analysis: suggestedMaxMidi");
  if (!optionalIn(value, "kickMidi", lowestMidi, highestMidi, true)) fail("analysis: kickMidi");
  for (const key of ["rmsRef", "lowRef", "coreRef"]) if (!inRange(value[key], minDb, maxDb)) fail(`analysis: ${key}`);
  if (!optionalIn(value, "kickRef", minDb, maxDb)) fail("analysis: kickRef");
  const candidates = value.candidates;
  checkNoteList(candidates, stemLength, "candidates", maxListedNotes);
  for (const candidate of candidates as unknown as Json[]) {
    for (const key of candidateLevels) if (!inRange(candidate[key], minDb, maxDb)) fail(`candidates: ${key}`);
    for (const key of candidateShares) if (!inRange(candidate[key], 0, 1)) fail(`candidates: ${key}`);
    for (const key of optionalCandidateLevels) if (!optionalIn(candidate, key, minDb, maxDb)) fail(`candidates: ${key}`);
  }
}

function checkEdits(value: unknown, duration: number): StoredNoteFilter["edits"] {
  if (!isRecord(value)) fail("edits: not an object");
  const lists: Note[][] = [];
  for (const key of ["removed", "inserted"] as const) {
    const list = value[key];
    if (!Array.isArray(list)) fail(`edits: ${key} not a list`);
    if (list.length > maxListedNotes) fail(`edits: too many ${key}`);
    for (let i = 0; i < list.length; i++) {
      if (!(i in list)) fail(`edits: missing ${key} note`);
      checkNote(list[i], maxSongLength, `edits ${key}`);
    }
    lists.push(list as Note[]);
  }
  const inserted = [...lists[1]!].sort((a, b) => a.start - b.start);
  checkNoteList(inserted, duration, "edits inserted");
  return { removed: lists[0]!, inserted };
}

function checkNoteFilter(value: unknown, stemLength: number, duration: number): StoredNoteFilter {
  if (!isRecord(value)) fail("noteFilter: not an object");
  checkAnalysis(value.analysis, stemLength);
  const edits = checkEdits(value.edits, duration);
  const settings = value.settings;
  if (!isRecord(settings)) fail("settings: not an object");
  if (!integerIn(settings.maxMidi, 40, highestMidi)) fail("settings: maxMidi");
  if (!inRange(settings.simplify, 0, 1)) fail("settings: simplify");
  return { analysis: value.analysis, settings: { maxMidi: settings.maxMidi, simplify: settings.simplify }, edits };
}

/** Exactly the fields of the default mixer, each of the default's kind; the input strip always comes back live. */
function checkMixer(value: unknown): MixerState {
  if (!isRecord(value)) fail("mixer: not an object");
  const mixer: Record<string, unknown> = {};
  for (const [key, fallback] of Object.entries(defaultMixer)) {
    const stored = value[key];
    if (typeof fallback === "boolean" ? typeof stored !== "boolean" : !integerIn(stored, minTrim, maxTrim)) {
      fail(`mixer: ${key}`);
    }
    mixer[key] = stored;
  }
  mixer.input = true;
  if (value.solo === "bass" || value.solo === "backing") mixer.solo = value.solo satisfies Strip;
  return mixer as unknown as MixerState;
}

function checkLoop(value: unknown, duration: number): LoopSetting {
  if (!isRecord(value)) fail("loop: not an object");
  const { enabled, start, end } = value;
  if (typeof enabled !== "boolean" || !finite(start) || !finite(end)) fail("loop: fields");
  if (start < 0 || end > duration || end - start < minStoredLoop) fail("loop: range");
  return { enabled, start, end };
}

/**
 * Checks the parsed metadata in the reader's order and returns the normalised record. `hasBass`
 * says whether the file carries a bass track (the stem length and the note filter need one).
 */
export function checkMetadata(value: unknown, hasBass: boolean): ProjectMetadata {
  if (!isRecord(value)) fail("metadata: not an object");
  const { duration, time, bpm } = value;
  if (!finite(duration) || duration <= 0 || duration > maxSongLength) fail("duration");
  if (!inRange(time, 0, maxSongLength)) fail("time");
  if (bpm !== undefined && !integerIn(bpm, 35, 240)) fail("bpm");
  checkNoteList(value.notes, duration, "notes");
  checkKicks(value.bassKicks);
  const stemDuration = hasBass && inRange(value.stemDuration, 0, maxSongLength) ? value.stemDuration : undefined;
  let noteFilter: StoredNoteFilter | undefined;
  if (value.noteFilter !== undefined) {
    if (!hasBass) fail("noteFilter without a bass track");
    noteFilter = checkNoteFilter(value.noteFilter, stemDuration ?? duration, duration);
  }
  const mixer = checkMixer(value.mixer);
  const loop = value.loop === undefined ? undefined : checkLoop(value.loop, duration);
  return {
    duration,
    time: Math.min(time, duration),
    ...(bpm === undefined ? {} : { bpm: bpm as number }),
    notes: value.notes.map(({ midi, start, end }) => ({ midi, start, end })),
    mixer,
    bassKicks: value.bassKicks.map(({ start, end }) => ({ start, end })),
    ...(loop ? { loop } : {}),
    ...(stemDuration === undefined ? {} : { stemDuration }),
    bassKickReduced: value.bassKickReduced === true,
    ...(noteFilter ? { noteFilter } : {}),
  };
}
