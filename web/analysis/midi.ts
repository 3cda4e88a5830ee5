// MIDI import: a Standard MIDI File chosen as the bass becomes a one-note-at-a-time line in the bass
// range, its duration and, when the tempo map gives a usable one, a tempo. The parser is loaded the
// first time a MIDI file arrives, so it gets a chunk of its own and costs nothing at start-up.
import { highestMidi, lowestMidi, type Note } from "../model/note";
import { pickText } from "../shell/i18n";

export const maxMidiBytes = 2097152;
const maxSeconds = 300;
const lengthTolerance = 0.05;
/** Notes that start closer than this to the previous one are a chord or a doubling: the lowest stays. */
const chordWindow = 0.012;

export interface MidiImport {
  notes: Note[];
  duration: number;
  bpm?: number;
}

/** The parts of a parsed file the import relies on (@tonejs/midi's `Midi` has this shape too). */
export interface ParsedMidi {
  readonly header: {
    readonly tempos: readonly { readonly bpm: number; readonly time?: number }[];
    ticksToSeconds(ticks: number): number;
  };
  readonly tracks: readonly ParsedTrack[];
}

export interface ParsedTrack {
  readonly name: string;
  readonly channel: number;
  readonly instrument: { readonly number: number; readonly name: string; readonly percussion: boolean };
  readonly notes: readonly { readonly midi: number; readonly time: number; readonly ticks: number; readonly durationTicks: number }[];
}

function failure(pl: string, en: string): Error {
  return new Error(pickText(pl, en));
}

/** Format 0 or 1 with a ticks-per-quarter division; anything else is refused before parsing. */
export function checkMidiHeader(bytes: Uint8Array): void {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const magic = bytes.length >= 14 && String.fromCharCode(...bytes.subarray(0, 4)) === "MThd";
  const format = magic ? view.getUint16(8) : -1;
  const division = magic ? view.getUint16(12) : 0;
  if (!magic || format > 1 || division === 0 || division >= 0x8000) {
    throw failure("Wybierz standardowy plik MIDI typu 0 lub 1.", "Choose a standard type 0 or type 1 MIDI file.");
  }
}

const percussionChannel = 9;
const bassWord = /(^|[^a-z0-9])bass([^a-z0-9]|$)/i;

function chooseTracks(tracks: readonly ParsedTrack[]): readonly ParsedTrack[] {
  const playable = tracks.filter((t) => t.channel !== percussionChannel && !t.instrument.percussion && t.notes.length > 0);
  const byProgram = playable.filter((t) => t.instrument.number >= 32 && t.instrument.number <= 39);
  if (byProgram.length) return byProgram;
  const byName = playable.filter((t) => bassWord.test(t.name) || bassWord.test(t.instrument.name));
  if (byName.length) return byName;
  if (playable.length === 1) return playable;
  throw failure(
    "Wyeksportuj jedną ścieżkę basu do MIDI lub oznacz jej instrument jako bas.",
    "Export a single bass track to MIDI or assign it a bass instrument.",
  );
}

/** Pools, cleans and thins the chosen notes into a monophonic line. */
export function monophonicLine(pool: readonly Note[]): Note[] {
  const cleaned: Note[] = [];
  for (const note of pool) {
    if (!Number.isFinite(note.start) || !Number.isFinite(note.end) || note.end <= note.start || note.start < 0) continue;
    let midi = note.midi;
    // Keys 16 to 27 sit below the low E string: play them an octave (or two) up.
    if (midi >= 16) while (midi < lowestMidi) midi += 12;
    if (midi < lowestMidi || midi > highestMidi) continue;
    cleaned.push({ midi, start: note.start, end: note.end });
  }
  cleaned.sort((a, b) => a.start - b.start || a.midi - b.midi);
  const line: Note[] = [];
  for (const note of cleaned) {
    const last = line[line.length - 1];
    if (last) {
      if (note.start - last.start < chordWindow) continue;
      if (note.start < last.end) line[line.length - 1] = { ...last, end: note.start };
    }
    line.push({ ...note });
  }
  return line;
}

/** Length-weighted mean of the tempo map over the line, or the first tempo when no segment counts. */
export function estimateTempo(tempos: readonly { bpm: number; time?: number }[], duration: number): number | undefined {
  if (tempos.length === 0) return undefined;
  let weighted = 0;
  let total = 0;
  for (let i = 0; i < tempos.length; i++) {
    const from = Math.max(0, tempos[i].time ?? 0);
    const to = Math.min(duration, i + 1 < tempos.length ? tempos[i + 1].time ?? 0 : duration);
    const length = to - from;
    const bpm = tempos[i].bpm;
    if (length > 0 && Number.isFinite(bpm) && bpm >= 35 && bpm <= 240) {
      weighted += bpm * length;
      total += length;
    }
  }
  const estimate = Math.round(total > 0 ? weighted / total : tempos[0].bpm);
  return estimate >= 40 && estimate <= 220 ? estimate : undefined;
}

/** The import's result from a parsed file (everything after the parser). */
export function lineFromMidi(midi: ParsedMidi): MidiImport {
  const pool: Note[] = [];
  for (const track of chooseTracks(midi.tracks)) {
    for (const note of track.notes) {
      pool.push({ midi: note.midi, start: note.time, end: midi.header.ticksToSeconds(note.ticks + note.durationTicks) });
    }
  }
  const notes = monophonicLine(pool);
  if (notes.length === 0) {
    throw failure(
      "Wybierz MIDI z jedną nutą naraz w zakresie E1–E4.",
      "Choose a MIDI bassline with one note at a time in the E1–E4 range.",
    );
  }
  const duration = notes[notes.length - 1].end;
  if (duration > maxSeconds + lengthTolerance) {
    throw failure("Wybierz ścieżkę MIDI do 5 minut.", "Choose a MIDI track up to 5 minutes long.");
  }
  const bpm = estimateTempo(midi.header.tempos, duration);
  return bpm === undefined ? { notes, duration } : { notes, duration, bpm };
}

type Parse = (bytes: Uint8Array) => ParsedMidi;
let parser: Promise<Parse> | undefined;

/** Loads the parser once; a failed load is tried again by the next import. */
function loadParser(): Promise<Parse> {
  parser ??= import("./midi-parse").then((module) => module.parseMidiFile);
  parser.catch(() => {
    parser = undefined;
  });
  return parser;
}

export async function importMidiFile(file: Blob): Promise<MidiImport> {
  if (file.size > maxMidiBytes) throw failure("Wybierz plik MIDI do 2 MB.", "Choose a MIDI file up to 2 MB.");
  const bytes = new Uint8Array(await file.arrayBuffer());
  checkMidiHeader(bytes);
  const parse = await loadParser();
  return lineFromMidi(parse(bytes));
}
