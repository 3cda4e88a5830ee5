// WAV blocks through core.wasm: sample bytes converted to floats and, for a file whose rate is not
// the player's, resampled by the core's polyphase filter. Output frames are counted from the start
// of the file, so consecutive blocks join without a seam.
import { api, coreLoaded, views, withScratch } from "./core";

export interface WavLayout {
  readonly channels: number;
  readonly bits: number;
  readonly float: boolean;
}

export interface BlockResampler {
  readonly from: number;
  readonly to: number;
  /** The input frames [first, last) that output frames [outFirst, outFirst + count) read. */
  span(outFirst: number, count: number): readonly [number, number];
  /**
   * Output frames [outFirst, outFirst + count), one array per channel, from `bytes`: the input
   * frames [inputStart, …) of the file in its own layout. Input outside them is silence.
   */
  convert(bytes: Uint8Array, layout: WavLayout, inputStart: number, outFirst: number, count: number): Float32Array<ArrayBuffer>[];
  /**
   * As `convert`, but each channel is handed to `sink` as a view of the module's memory, valid only
   * during the call: the caller copies it where it goes (an audio buffer) without a copy between.
   */
  convertInto(bytes: Uint8Array, layout: WavLayout, inputStart: number, outFirst: number, count: number, sink: PlaneSink): void;
}

export type PlaneSink = (channel: number, plane: Float32Array<ArrayBuffer>) => void;

// One handle per rate pair and module instance: a few kilobytes of filter table each, kept.
let handles = new Map<string, number>();
let handlesOf: object | null = null;

/** The core's resampler from `from` to `to` Hz, or null when the core has none for this pair (or is not loaded). */
export function blockResampler(from: number, to: number): BlockResampler | null {
  if (!coreLoaded()) return null;
  const core = api();
  if (handlesOf !== core) {
    handles = new Map();
    handlesOf = core;
  }
  const key = `${from}/${to}`;
  let handle = handles.get(key);
  if (handle === undefined) {
    handle = core.varnok_resampler_create(from, to);
    handles.set(key, handle);
  }
  if (handle === 0) return null;
  const pointer = handle;
  return {
    from,
    to,
    span(outFirst, count) {
      return withScratch(16, (at) => {
        if (api().varnok_resampler_span(pointer, outFirst, count, at) !== 0) throw new Error("resampler: bad span");
        const { f64 } = views();
        return [f64[at / 8], f64[at / 8 + 1]] as const;
      });
    },
    convert: (bytes, layout, inputStart, outFirst, count) => copies(pointer, bytes, layout, inputStart, outFirst, count),
    convertInto: (bytes, layout, inputStart, outFirst, count, sink) => wavBlock(pointer, bytes, layout, inputStart, outFirst, count, sink),
  };
}

/** Sample bytes at the player's rate to one float array per channel. */
export function convertWavBytes(bytes: Uint8Array, layout: WavLayout): Float32Array<ArrayBuffer>[] {
  const frames = Math.floor(bytes.length / ((layout.channels * layout.bits) / 8));
  return copies(0, bytes, layout, 0, 0, frames);
}

function copies(resampler: number, bytes: Uint8Array, layout: WavLayout, inputStart: number, outFirst: number, count: number): Float32Array<ArrayBuffer>[] {
  const planes: Float32Array<ArrayBuffer>[] = [];
  wavBlock(resampler, bytes, layout, inputStart, outFirst, count, (c, plane) => (planes[c] = plane.slice()));
  return planes;
}

function wavBlock(
  resampler: number, bytes: Uint8Array, layout: WavLayout, inputStart: number, outFirst: number, count: number, sink: PlaneSink,
): void {
  const { channels } = layout;
  const frames = Math.floor(bytes.length / ((channels * layout.bits) / 8));
  const used = frames * ((channels * layout.bits) / 8);
  const bytesSize = (used + 7) & ~7;
  const scratchSize = resampler ? 4 * channels * frames : 0;
  withScratch(bytesSize + scratchSize + 4 * channels * count, (at) => {
    const core = api();
    new Uint8Array(core.memory.buffer, at, used).set(bytes.subarray(0, used));
    const scratch = at + bytesSize;
    const out = scratch + scratchSize;
    const status = core.varnok_wav_block(resampler, at, frames, channels, layout.bits, layout.float ? 1 : 0, inputStart, outFirst, count, resampler ? scratch : 0, out);
    if (status !== count) throw new Error(`wav block: status ${status}`);
    const { f32 } = views();
    for (let c = 0; c < channels; c++) sink(c, f32.subarray(out / 4 + c * count, out / 4 + (c + 1) * count) as Float32Array<ArrayBuffer>);
  });
}
