// The bulk part of a separation job: the song's upload in ordered chunks and the read-back of the four
// result planes in slices, several slices in flight at once (each names its own offset, so they may
// answer in any order). The same loops run in the transfer worker and, where no worker can be made,
// on the page.
import type { Bytes, InvokeArgs } from "../host/invoke";
import { Scope } from "../shell/scope";

export const framesPerChunk = 32768;
/** Read slices asked for at once: enough to hide each round trip behind the others. */
export const readsInFlight = 4;

/** A command the host refused: its text is the host's English, never shown to the user. */
export class HostCommandError extends Error {}

/** A page-made failure with a fixed text. */
export class SeparationError extends Error {}

/** Sends one command; `signal` may stop a request still on its way. */
export type Send = (name: string, args: InvokeArgs | Bytes, signal?: AbortSignal) => Promise<unknown>;

function stopped(signal: AbortSignal | undefined): boolean {
  return !!signal?.aborted;
}

/** What an aborted signal throws: its reason, or an AbortError when it was given none. */
export function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("Aborted", "AbortError");
}

/** One chunk of the upload: the job id (u32 LE), then the block's left samples, then its right ones. */
export function uploadChunk(id: number, left: Float32Array, right: Float32Array, from: number, frames: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(4 + 8 * frames);
  new DataView(bytes.buffer).setUint32(0, id, true);
  // Float32Array views write in the machine's order; the wire is little-endian, which is what every
  // platform the page runs on uses (checked once below).
  const samples = new Float32Array(bytes.buffer, 4, 2 * frames);
  samples.set(left.subarray(from, from + frames), 0);
  samples.set(right.subarray(from, from + frames), frames);
  return bytes;
}

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
if (!littleEndian) throw new Error("big-endian platforms are not supported");

/** Uploads the whole song, one chunk after the other (the host appends them in arrival order). */
export async function uploadAll(
  send: Send, id: number, left: Float32Array, right: Float32Array, signal: AbortSignal | undefined,
  onSent: (frames: number) => void,
): Promise<void> {
  const total = left.length;
  for (let from = 0; from < total; from += framesPerChunk) {
    if (signal?.aborted) throw abortReason(signal);
    const frames = Math.min(framesPerChunk, total - from);
    await send("dsp_upload", uploadChunk(id, left, right, from, frames), signal);
    onSent(from + frames);
  }
}

/** Where the slices of the four planes go: `place` copies slice `answer` of `frames` frames at `offset`. */
export type PlaceSlice = (answer: ArrayBuffer, offset: number, frames: number) => void;

/** Copies plane i of a read answer into `planes[i]` (bass, no-bass left, no-bass right, kick). */
export function intoPlanes(planes: readonly Float32Array[]): PlaceSlice {
  return (answer, offset, frames) => {
    for (let i = 0; i < 4; i++) planes[i].set(new Float32Array(answer, 4 * frames * i, frames), offset);
  };
}

/**
 * Reads `total` frames of the result with up to `inFlight` slices asked for at once. `onRead` gets the
 * number of frames placed so far, which only grows. The first failure stops the rest (their requests
 * are aborted) and is thrown once every slice has settled, so nothing of the job is still on its way.
 */
export async function readAll(
  send: Send, id: number, total: number, signal: AbortSignal | undefined, place: PlaceSlice,
  onRead: (frames: number) => void, inFlight = readsInFlight,
): Promise<void> {
  const stop = new AbortController();
  const held = new Scope();
  if (signal) held.listen(signal, "abort", () => stop.abort(signal.reason));
  let next = 0;
  let placed = 0;
  let failure: { error: unknown } | undefined;
  const fail = (error: unknown) => {
    failure ??= { error };
    stop.abort(error);
  };
  const lane = async () => {
    while (!failure && next < total) {
      if (stopped(signal)) return fail(abortReason(signal!));
      const offset = next;
      const frames = Math.min(framesPerChunk, total - offset);
      next += frames;
      try {
        const answer = await send("dsp_read", { id, offset, frames }, stop.signal);
        if (failure) return;
        if (!(answer instanceof ArrayBuffer) || answer.byteLength !== 16 * frames) throw new SeparationError("Invalid DSP output");
        place(answer, offset, frames);
        placed += frames;
        onRead(placed);
      } catch (error) {
        return fail(error);
      }
    }
  };
  try {
    await Promise.all(Array.from({ length: Math.max(1, inFlight) }, lane));
  } finally {
    held.dispose();
  }
  if (stopped(signal)) throw abortReason(signal!);
  if (failure) throw failure.error;
}
