// The one binding to core.wasm: flat arrays in and out of WebAssembly memory, records for the page.
// Instantiated once per realm (page, each worker) before anything calls it, so calls are synchronous.
import type { Note } from "../model/note";
import { lowestMidi, highestMidi } from "../model/note";
import { layoutDifferences, recordLayoutOrder } from "./layout";

export interface FingerPosition {
  readonly string: number;
  readonly fret: number;
  readonly anchor: number;
  readonly finger: number;
}

interface CoreExports {
  readonly memory: WebAssembly.Memory;
  _initialize(): void;
  varnok_alloc(bytes: number): number;
  varnok_free(pointer: number): void;
  varnok_position_counts(): number;
  varnok_position_entries(): number;
  varnok_max_candidates(): number;
  varnok_compute_fingering(notes: number, count: number, chosen: number, total: number): number;
  varnok_synthetic_bass_length(duration: number, rate: number): number;
  varnok_render_synthetic_bass(notes: number, count: number, duration: number, rate: number, out: number, outLength: number): number;
  varnok_transcribe(channels: number, channelCount: number, length: number, rate: number, source: number, kick: number, kickCount: number, kickLength: number, result: number): number;
  varnok_inspect_kick(channels: number, channelCount: number, length: number, rate: number, peakBins: number, peaks: number, result: number): number;
  varnok_default_max_midi(source: number, suggested: number): number;
  varnok_default_simplify(source: number): number;
  varnok_filter_notes(analysis: number, length: number, maxMidi: number, simplify: number, result: number): number;
  varnok_suggest_max_midi(analysis: number, length: number): number;
  varnok_record_edit(removed: number, removedCount: number, inserted: number, insertedCount: number, old: number, added: number, result: number): number;
  varnok_record_layout(): number;
  varnok_apply_edits(notes: number, count: number, removed: number, removedCount: number, inserted: number, insertedCount: number, result: number): number;
  varnok_notation_text(notes: number, count: number, bpm: number, format: number, title: number, titleLength: number, result: number): number;
  varnok_resampler_create(from: number, to: number): number;
  varnok_resampler_free(resampler: number): void;
  varnok_resampler_span(resampler: number, outFirst: number, count: number, span: number): number;
  varnok_wav_block(resampler: number, bytes: number, frames: number, channels: number, bits: number, isFloat: number, inputStart: number, outFirst: number, count: number, scratch: number, out: number): number;
}

export type CoreSource = BufferSource | Response | PromiseLike<Response> | WebAssembly.Module;

let exports: CoreExports | null = null;
let compiled: WebAssembly.Module | null = null;
let heap: ArrayBuffer | null = null;
let u8 = new Uint8Array(0);
let u32 = new Uint32Array(0);
let f32 = new Float32Array(0);
let f64 = new Float64Array(0);

/** Views of the module's memory for the other binding modules; call `api()` first, they go stale on growth. */
export function views(): { readonly u32: Uint32Array; readonly f32: Float32Array; readonly f64: Float64Array } {
  api();
  return { u32, f32, f64 };
}

/** Candidate positions per pitch (index = pitch − 28); the entries `computeFingering` returns. */
export let positionTable: readonly (readonly FingerPosition[])[] = [];

export async function initCore(source: CoreSource): Promise<void> {
  let module: WebAssembly.Module;
  if (source instanceof WebAssembly.Module) {
    module = source;
  } else if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
    module = await WebAssembly.compile(source as BufferSource);
  } else {
    const response = await source;
    if (!response.ok) throw new Error(`core.wasm: HTTP ${response.status}`);
    module = await WebAssembly.compileStreaming(response);
  }
  const instance = await WebAssembly.instantiate(module, {});
  const core = instance.exports as unknown as CoreExports;
  core._initialize();
  const reported = new Int32Array(core.memory.buffer, core.varnok_record_layout(), recordLayoutOrder.length);
  const differences = layoutDifferences(reported);
  if (differences.length > 0) throw new Error(`core.wasm records differ from the page's: ${differences.join("; ")}`);
  exports = core;
  compiled = module;
  heap = null;
  positionTable = readPositionTable(core);
}

/** The first message a page sends a worker: its compiled core, or null when it has none yet. */
export interface CoreHandover {
  readonly coreModule: WebAssembly.Module | null;
}

/**
 * Gives a new worker this realm's compiled core, so it instantiates without compiling (the compile
 * is most of a worker's start). A worker that gets null, or a realm that cannot pass a module,
 * compiles its own.
 */
export function handCoreTo(worker: { postMessage(message: unknown): void }): void {
  try {
    worker.postMessage({ coreModule: compiled } satisfies CoreHandover);
  } catch {
    worker.postMessage({ coreModule: null } satisfies CoreHandover);
  }
}

/**
 * A worker's core: the module its first message hands over, else its own from `own()`. Each message
 * goes through `take` first; it returns true for the handover, which is not a job.
 */
export function workerCore(own: () => CoreSource): { readonly ready: Promise<void>; take(message: unknown): boolean } {
  let settle: (module: WebAssembly.Module | null) => void = () => undefined;
  const given = new Promise<WebAssembly.Module | null>((resolve) => (settle = resolve));
  let decided = false;
  const ready = given.then((module) => initCore(module ?? own()));
  return {
    ready,
    take(message: unknown): boolean {
      const handover = typeof message === "object" && message !== null && "coreModule" in message;
      if (!decided) {
        decided = true;
        const module = handover ? (message as CoreHandover).coreModule : null;
        settle(module instanceof WebAssembly.Module ? module : null);
      }
      return handover;
    },
  };
}

/** Whether `initCore` has finished in this realm (optional users fall back to other means until then). */
export function coreLoaded(): boolean {
  return exports !== null;
}

export function api(): CoreExports {
  if (!exports) throw new Error("core.wasm is not initialised");
  // Views go stale when the memory grows; refresh only then.
  if (heap !== exports.memory.buffer) {
    heap = exports.memory.buffer;
    u8 = new Uint8Array(heap);
    u32 = new Uint32Array(heap);
    f32 = new Float32Array(heap);
    f64 = new Float64Array(heap);
  }
  return exports;
}

function readPositionTable(core: CoreExports): readonly (readonly FingerPosition[])[] {
  api();
  const width = core.varnok_max_candidates();
  const counts = new Int32Array(heap!, core.varnok_position_counts(), highestMidi - lowestMidi + 1);
  const entries = new Int8Array(heap!, core.varnok_position_entries(), counts.length * width * 4);
  const table: (readonly FingerPosition[])[] = [];
  for (let row = 0; row < counts.length; row++) {
    const list: FingerPosition[] = [];
    for (let i = 0; i < counts[row]; i++) {
      const at = (row * width + i) * 4;
      list.push(Object.freeze({ string: entries[at], fret: entries[at + 1], anchor: entries[at + 2], finger: entries[at + 3] }));
    }
    table.push(Object.freeze(list));
  }
  return Object.freeze(table);
}

/** Allocates scratch memory for `body` and always frees it. */
export function withScratch<T>(bytes: number, body: (pointer: number) => T): T {
  const core = api();
  const pointer = bytes > 0 ? core.varnok_alloc(bytes) : 0;
  if (bytes > 0 && pointer === 0) throw new Error("core.wasm: out of memory");
  try {
    return body(pointer);
  } finally {
    if (pointer) core.varnok_free(pointer);
  }
}

/** Writes notes as {midi, start, end} doubles at an 8-aligned pointer. */
export function writeNotes(pointer: number, notes: readonly Note[]): void {
  api();
  let at = pointer / 8;
  for (const note of notes) {
    f64[at++] = note.midi;
    f64[at++] = note.start;
    f64[at++] = note.end;
  }
}

/** One position per note, shared with `positionTable`; the notes must form a valid line. */
export function computeFingering(notes: readonly Note[]): FingerPosition[] {
  const n = notes.length;
  if (n === 0) return [];
  const notesBytes = n * 24;
  return withScratch(notesBytes + 8 + n, (pointer) => {
    writeNotes(pointer, notes);
    const totalAt = pointer + notesBytes;
    const chosenAt = totalAt + 8;
    const status = api().varnok_compute_fingering(pointer, n, chosenAt, totalAt);
    if (status !== 0) throw new Error(`computeFingering: not a valid line (${status})`);
    api(); // the call may have grown the memory
    const chosen = u8;
    return notes.map((note, k) => positionTable[note.midi - lowestMidi][chosen[chosenAt + k]]);
  });
}

/** The notes played by the synthetic bass voice, mono, `duration` seconds at `rate`. */
export function renderSyntheticBass(notes: readonly Note[], duration: number, rate = 16000): Float32Array {
  const core = api();
  const length = core.varnok_synthetic_bass_length(duration, rate);
  if (length < 0) throw new Error("renderSyntheticBass: bad duration or rate");
  const notesBytes = notes.length * 24;
  return withScratch(notesBytes + length * 4, (pointer) => {
    writeNotes(pointer, notes);
    const outAt = pointer + notesBytes;
    const written = api().varnok_render_synthetic_bass(pointer, notes.length, duration, rate, outAt, length);
    if (written !== length) throw new Error(`renderSyntheticBass: refused (${written})`);
    api(); // the call may have grown the memory
    return f32.slice(outAt / 4, outAt / 4 + length);
  });
}
