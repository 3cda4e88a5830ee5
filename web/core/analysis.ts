// Records of the transcription engine, the kick inspection and the note filters, read from and
// written to core.wasm's flat arrays. Key orders follow the stored analysis records.
import type { Note } from "../model/note";
import { api, views, withScratch, writeNotes } from "./core";
import { recordLayout } from "./layout";

export type AnalysisSource = "stem" | "dsp";

export interface NoteCandidate {
  midi: number;
  start: number;
  end: number;
  confidence: number;
  rmsDb: number;
  lowDb: number;
  midDb: number;
  coreDb: number;
  attack: number;
  octaveSupport: number;
  sectionDb?: number;
  kickDb?: number;
  tailDb?: number;
}

export interface AnalysisRecord {
  version: 1;
  source: AnalysisSource;
  candidates: NoteCandidate[];
  rmsRef: number;
  lowRef: number;
  coreRef: number;
  kickRef?: number;
  kickMidi?: number;
  suggestedMaxMidi?: number;
}

export interface KickEvent {
  start: number;
  end: number;
}

export interface TranscriptionResult {
  notes: { start: number; end: number; midi: number }[];
  kicks: KickEvent[];
  analysis: AnalysisRecord;
  bpm?: number;
}

export interface PatternHit {
  index: number;
  score: number;
  scale: number;
}

export interface KickPattern {
  hits: PatternHit[];
  averaged: Float32Array;
  sampleRate: number;
}

export interface KickInspection {
  hits: KickEvent[];
  pattern?: KickPattern;
  levelDb: number;
  calibration: number;
  kickMidi?: number;
}

export interface KickInspectionResult {
  kick: KickInspection | null;
  bassPeaks: Float32Array;
  bpm?: number;
}

export interface FilterSettings {
  maxMidi: number;
  simplify: number;
}

export interface NoteEdits {
  readonly removed: readonly Note[];
  readonly inserted: readonly Note[];
}

const { analysisHeader, candidateFields, noteFields, kickEventFields, patternHitFields } = recordLayout;

const sourceCode = (source: string | undefined): number => (source === "dsp" ? 1 : 0);

/** Reads the result block the core allocated at the pointer stored in `slot`, then frees it. */
function takeBlock(slot: number): Float64Array {
  const core = api();
  const pointer = views().u32[slot / 4];
  try {
    const f64 = views().f64;
    const length = f64[pointer / 8];
    return f64.slice(pointer / 8 + 1, pointer / 8 + 1 + length);
  } finally {
    core.varnok_free(pointer);
  }
}

function check(status: number, what: string): void {
  if (status !== 0) throw new Error(`${what}: refused by the core (${status})`);
}

const optional = (value: number): number | undefined => (Number.isNaN(value) ? undefined : value);

/** Reads an analysis record starting at `at`; returns it and the index after it. */
function readAnalysis(v: Float64Array, at: number): [AnalysisRecord, number] {
  const count = v[at + 7];
  const candidates: NoteCandidate[] = [];
  let p = at + analysisHeader;
  for (let i = 0; i < count; i++, p += candidateFields) {
    const c: NoteCandidate = {
      midi: v[p], start: v[p + 1], end: v[p + 2], confidence: v[p + 3], rmsDb: v[p + 4], lowDb: v[p + 5],
      midDb: v[p + 6], coreDb: v[p + 7], attack: v[p + 8], octaveSupport: v[p + 9],
    };
    if (!Number.isNaN(v[p + 10])) c.sectionDb = v[p + 10];
    if (!Number.isNaN(v[p + 11])) c.kickDb = v[p + 11];
    if (!Number.isNaN(v[p + 12])) c.tailDb = v[p + 12];
    candidates.push(c);
  }
  const record: AnalysisRecord = {
    version: 1, source: v[at] === 1 ? "dsp" : "stem", candidates, rmsRef: v[at + 1], lowRef: v[at + 2], coreRef: v[at + 3],
  };
  if (optional(v[at + 4]) !== undefined) record.kickRef = v[at + 4];
  if (optional(v[at + 5]) !== undefined) record.kickMidi = v[at + 5];
  if (optional(v[at + 6]) !== undefined) record.suggestedMaxMidi = v[at + 6];
  return [record, p];
}

function flattenAnalysis(a: AnalysisRecord): Float64Array {
  const out = new Float64Array(analysisHeader + a.candidates.length * candidateFields);
  out.set([sourceCode(a.source), a.rmsRef, a.lowRef, a.coreRef, a.kickRef ?? NaN, a.kickMidi ?? NaN,
    a.suggestedMaxMidi ?? NaN, a.candidates.length]);
  a.candidates.forEach((c, i) => {
    out.set([c.midi, c.start, c.end, c.confidence, c.rmsDb, c.lowDb, c.midDb, c.coreDb, c.attack, c.octaveSupport,
      c.sectionDb ?? NaN, c.kickDb ?? NaN, c.tailDb ?? NaN], analysisHeader + i * candidateFields);
  });
  return out;
}

function readNotes(v: Float64Array, at: number, count: number): Note[] {
  const notes: Note[] = [];
  for (let i = 0, p = at; i < count; i++, p += noteFields) notes.push({ midi: v[p], start: v[p + 1], end: v[p + 2] });
  return notes;
}

function sameLength(channels: readonly Float32Array[], what: string): number {
  if (channels.length < 1 || channels.length > 2) throw new Error(`${what}: one or two channels expected`);
  const length = channels[0].length;
  if (channels.some((c) => c.length !== length)) throw new Error(`${what}: channels differ in length`);
  return length;
}

/** The transcription job: notes, kick hits, the analysis record and the tempo of a bass recording. */
export function transcribe(
  channels: readonly Float32Array[],
  sampleRate: number,
  source: AnalysisSource = "stem",
  kickChannels?: readonly Float32Array[],
): TranscriptionResult {
  const length = sameLength(channels, "transcribe");
  const kick = kickChannels && kickChannels.length > 0 ? kickChannels : [];
  const kickLength = kick.length > 0 ? sameLength(kick, "transcribe (kick)") : 0;
  const bassBytes = channels.length * length * 4;
  const kickBytes = kick.length * kickLength * 4;
  const v = withScratch(8 + bassBytes + kickBytes, (pointer) => {
    const slot = pointer;
    const bassAt = pointer + 8;
    const kickAt = bassAt + bassBytes;
    const f32 = views().f32;
    channels.forEach((c, i) => f32.set(c, bassAt / 4 + i * length));
    kick.forEach((c, i) => f32.set(c, kickAt / 4 + i * kickLength));
    const status = api().varnok_transcribe(bassAt, channels.length, length, sampleRate, sourceCode(source),
      kick.length > 0 ? kickAt : 0, kick.length, kickLength, slot);
    check(status, "transcribe");
    return takeBlock(slot);
  });
  const noteCount = v[1];
  const kickCount = v[2];
  const notes = readNotes(v, 3, noteCount).map((n) => ({ start: n.start, end: n.end, midi: n.midi }));
  const kicks: KickEvent[] = [];
  let p = 3 + noteFields * noteCount;
  for (let i = 0; i < kickCount; i++, p += kickEventFields) kicks.push({ start: v[p], end: v[p + 1] });
  const [analysis] = readAnalysis(v, p);
  const result: TranscriptionResult = { notes, kicks, analysis };
  if (!Number.isNaN(v[0])) result.bpm = v[0];
  return result;
}

/**
 * The kick inspection job. With `peakBins` the result is {kick, bassPeaks, bpm}; without it, the kick
 * inspection itself (`bassPeaks` empty, no tempo).
 */
export function inspectKick(channels: readonly Float32Array[], sampleRate: number, peakBins?: number): KickInspectionResult {
  const length = sameLength(channels, "inspectKick");
  const bins = peakBins === undefined ? -1 : Math.max(0, Math.floor(peakBins));
  const samplesBytes = channels.length * length * 4;
  const bassPeaks = new Float32Array(Math.max(0, bins));
  const v = withScratch(8 + samplesBytes + bassPeaks.length * 4, (pointer) => {
    const slot = pointer;
    const samplesAt = pointer + 8;
    const peaksAt = samplesAt + samplesBytes;
    const f32 = views().f32;
    channels.forEach((c, i) => f32.set(c, samplesAt / 4 + i * length));
    const status = api().varnok_inspect_kick(samplesAt, channels.length, length, sampleRate, bins, bassPeaks.length > 0 ? peaksAt : 0, slot);
    check(status, "inspectKick");
    bassPeaks.set(views().f32.subarray(peaksAt / 4, peaksAt / 4 + bassPeaks.length));
    return takeBlock(slot);
  });
  const result: KickInspectionResult = { kick: null, bassPeaks };
  if (!Number.isNaN(v[1])) result.bpm = v[1];
  if (v[0] !== 1) return result;
  const hitCount = v[2];
  const hits: KickEvent[] = [];
  let p = 10;
  for (let i = 0; i < hitCount; i++, p += kickEventFields) hits.push({ start: v[p], end: v[p + 1] });
  // Key order of the record: hits, pattern, levelDb, calibration, kickMidi.
  let pattern: KickPattern | undefined;
  if (v[3] === 1) {
    const patternHits: PatternHit[] = [];
    for (let i = 0; i < v[7]; i++, p += patternHitFields) patternHits.push({ index: v[p], score: v[p + 1], scale: v[p + 2] });
    pattern = { hits: patternHits, averaged: Float32Array.from(v.subarray(p, p + v[8])), sampleRate: v[9] };
  }
  const kick: KickInspection = pattern
    ? { hits, pattern, levelDb: v[4], calibration: v[5] }
    : { hits, levelDb: v[4], calibration: v[5] };
  if (pattern && !Number.isNaN(v[6])) kick.kickMidi = v[6];
  result.kick = kick;
  return result;
}

export function defaultFilterSettings(source: string, suggested?: number): FilterSettings {
  const core = api();
  const code = sourceCode(source);
  return { maxMidi: core.varnok_default_max_midi(code, suggested ?? -1), simplify: core.varnok_default_simplify(code) };
}

function withAnalysis<T>(analysis: AnalysisRecord, extra: number, body: (analysisAt: number, length: number, scratchAt: number) => T): T {
  const flat = flattenAnalysis(analysis);
  return withScratch(flat.length * 8 + 8 + extra, (pointer) => {
    views().f64.set(flat, pointer / 8);
    return body(pointer, flat.length, pointer + flat.length * 8);
  });
}

/** The shown line of an analysis under the given register ceiling and simplification. */
export function filterNotes(analysis: AnalysisRecord, settings: FilterSettings): Note[] {
  const v = withAnalysis(analysis, 0, (at, length, slot) => {
    check(api().varnok_filter_notes(at, length, settings.maxMidi, settings.simplify, slot), "filterNotes");
    return takeBlock(slot);
  });
  return readNotes(v, 1, v[0]);
}

export function suggestMaxMidi(analysis: AnalysisRecord): number {
  const value = withAnalysis(analysis, 0, (at, length) => api().varnok_suggest_max_midi(at, length));
  if (value < 0) throw new Error(`suggestMaxMidi: refused by the core (${value})`);
  return value;
}

function withNoteLists<T>(lists: readonly (readonly Note[])[], body: (pointers: number[], slot: number) => T): T {
  const bytes = lists.reduce((sum, list) => sum + list.length * 24, 0);
  return withScratch(bytes + 8, (pointer) => {
    const pointers: number[] = [];
    let at = pointer;
    for (const list of lists) {
      pointers.push(list.length > 0 ? at : 0);
      writeNotes(at, list);
      at += list.length * 24;
    }
    return body(pointers, at);
  });
}

/**
 * Records a deletion (old only), an addition (added only) or a change (both). Returns the new edits;
 * the given record and its lists are left as they are.
 */
export function recordEdit(edits: NoteEdits, old?: Note, added?: Note): NoteEdits {
  const v = withNoteLists([edits.removed, edits.inserted, old ? [old] : [], added ? [added] : []], (p, slot) => {
    check(api().varnok_record_edit(p[0], edits.removed.length, p[1], edits.inserted.length, p[2], p[3], slot), "recordEdit");
    return takeBlock(slot);
  });
  return { removed: readNotes(v, 2, v[0]), inserted: readNotes(v, 2 + noteFields * v[0], v[1]) };
}

/** The filtered notes with every removed or inserted span cut away and the inserted notes added. */
export function applyEdits(notes: readonly Note[], edits: NoteEdits): Note[] {
  if (edits.removed.length === 0 && edits.inserted.length === 0) return notes.slice();
  const v = withNoteLists([notes, edits.removed, edits.inserted], (p, slot) => {
    check(api().varnok_apply_edits(p[0], notes.length, p[1], edits.removed.length, p[2], edits.inserted.length, slot), "applyEdits");
    return takeBlock(slot);
  });
  return readNotes(v, 1, v[0]);
}
