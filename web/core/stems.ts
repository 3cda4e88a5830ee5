// The stem kernels in core.wasm: one channel of a block's audio per call, copied in and out of the
// module's memory. Kick windows are in song seconds; `from` is the song time the audio starts at and
// `to` where its read range ends.
import { api, views, withScratch } from "./core";

interface StemExports {
  varnok_stem_kick_component(input: number, out: number, n: number, rate: number, windows: number, count: number, r0: number, r1: number): number;
  varnok_stem_blend(target: number, source: number, n: number, rate: number, windows: number, count: number, r0: number, r1: number): number;
  varnok_stem_resynthesize(out: number, n: number, rate: number, hits: number, hitCount: number, averaged: number,
    averagedLength: number, envelopeRate: number, r0: number, r1: number, gain: number): number;
  varnok_stem_subtract(target: number, source: number, n: number): number;
  varnok_stem_kick_body(x: number, n: number, rate: number): number;
}

export interface Window {
  readonly start: number;
  readonly end: number;
}

/** Frames first..end of a kernel's output: the part a caller keeps (the block without its margins). */
export interface Frames {
  readonly first: number;
  readonly end: number;
}

const part = (at: number, n: number, keep?: Frames) =>
  keep ? views().f32.slice(at / 4 + Math.min(n, keep.first), at / 4 + Math.min(n, keep.end)) : views().f32.slice(at / 4, at / 4 + n);

export interface PatternInput {
  readonly hits: readonly { readonly index: number; readonly scale: number }[];
  readonly averaged: ArrayLike<number>;
  readonly sampleRate: number;
}

const core = () => api() as unknown as StemExports;

function failed(name: string, status: number): never {
  throw new Error(`${name}: refused (${status})`);
}

function writeWindows(at: number, windows: readonly Window[]): void {
  const f64 = views().f64;
  let k = at / 8;
  for (const w of windows) {
    f64[k++] = w.start;
    f64[k++] = w.end;
  }
}

/** The kick's low end of `input` inside the windows overlapping [from, to); undefined when none does. */
export function kickComponent(input: Float32Array, rate: number, windows: readonly Window[], from: number, to: number, keep?: Frames): Float32Array | undefined {
  return kickComponentWith(input, rate, windows, from, to, (outAt, n) => part(outAt, n, keep));
}

/**
 * As `kickComponent`, but the kept part goes to `sink` as a view of the module's memory, valid only
 * during the call, so the caller copies it where it goes without an array between; false when no window is in range.
 */
export function kickComponentInto(input: Float32Array, rate: number, windows: readonly Window[], from: number, to: number, keep: Frames,
  sink: (plane: Float32Array<ArrayBuffer>) => void): boolean {
  return kickComponentWith(input, rate, windows, from, to, (outAt, n) => {
    const at = outAt / 4;
    sink(views().f32.subarray(at + Math.min(n, keep.first), at + Math.min(n, keep.end)) as Float32Array<ArrayBuffer>);
    return true;
  }) ?? false;
}

function kickComponentWith<T>(input: Float32Array, rate: number, windows: readonly Window[], from: number, to: number,
  take: (outAt: number, n: number) => T): T | undefined {
  const n = input.length;
  return withScratch(16 * windows.length + 8 * n, (pointer) => {
    writeWindows(pointer, windows);
    const inAt = pointer + 16 * windows.length;
    const outAt = inAt + 4 * n;
    views().f32.set(input, inAt / 4);
    const count = core().varnok_stem_kick_component(inAt, outAt, n, rate, pointer, windows.length, from, to);
    if (count < 0) failed("kickComponent", count);
    return count === 0 ? undefined : take(outAt, n);
  });
}

/** `target` moved toward `source` inside the windows in range, as a new array; undefined when none is. */
export function blendToward(target: Float32Array, source: Float32Array, rate: number, windows: readonly Window[], from: number, to: number): Float32Array | undefined {
  const n = Math.min(target.length, source.length);
  return withScratch(16 * windows.length + 8 * n, (pointer) => {
    writeWindows(pointer, windows);
    const targetAt = pointer + 16 * windows.length;
    const sourceAt = targetAt + 4 * n;
    views().f32.set(target.subarray(0, n), targetAt / 4);
    views().f32.set(source.subarray(0, n), sourceAt / 4);
    const count = core().varnok_stem_blend(targetAt, sourceAt, n, rate, pointer, windows.length, from, to);
    if (count < 0) failed("blendToward", count);
    return count === 0 ? undefined : views().f32.slice(targetAt / 4, targetAt / 4 + n);
  });
}

/** The learned kick at each pattern hit in [from, to), `length` samples from `from`; undefined without hits. */
export function resynthesizeKick(length: number, rate: number, pattern: PatternInput, from: number, to: number, gain: number, keep?: Frames): Float32Array | undefined {
  const hits = pattern.hits;
  const m = pattern.averaged.length;
  return withScratch(16 * hits.length + 4 * m + 4 * length, (pointer) => {
    const f64 = views().f64;
    hits.forEach((hit, i) => {
      f64[pointer / 8 + 2 * i] = hit.index;
      f64[pointer / 8 + 2 * i + 1] = hit.scale;
    });
    const templateAt = pointer + 16 * hits.length;
    const outAt = templateAt + 4 * m;
    const f32 = views().f32;
    f32.set(pattern.averaged, templateAt / 4);
    f32.fill(0, outAt / 4, outAt / 4 + length);
    const placed = core().varnok_stem_resynthesize(outAt, length, rate, pointer, hits.length, templateAt, m, pattern.sampleRate, from, to, gain);
    if (placed < 0) failed("resynthesizeKick", placed);
    return placed === 0 ? undefined : part(outAt, length, keep);
  });
}

/** target − source over the shorter length, as a new array of target's length (or its `keep` part). */
export function subtractChannel(target: Float32Array, source: Float32Array, keep?: Frames): Float32Array {
  const n = target.length;
  const m = Math.min(n, source.length);
  return withScratch(4 * (n + m), (pointer) => {
    const f32 = views().f32;
    f32.set(target, pointer / 4);
    f32.set(source.subarray(0, m), pointer / 4 + n);
    const status = core().varnok_stem_subtract(pointer, pointer + 4 * n, m);
    if (status !== 0) failed("subtractChannel", status);
    return part(pointer, n, keep);
  });
}

/** The kick-body filter over one channel, in place. */
export function kickBody(x: Float32Array, rate: number): void {
  withScratch(4 * x.length, (pointer) => {
    views().f32.set(x, pointer / 4);
    const status = core().varnok_stem_kick_body(pointer, x.length, rate);
    if (status !== 0) failed("kickBody", status);
    x.set(views().f32.subarray(pointer / 4, pointer / 4 + x.length));
  });
}
