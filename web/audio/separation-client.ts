// The page's side of one separation job in the host's DSP service: open the job, stream the song up
// in chunks, run the engine with progress over a channel, read the four planes back in slices, and
// release the job in every outcome. Percent reported to the caller never decreases.
import { Channel, invoke, type Bytes, type InvokeArgs } from "../host/invoke";
import { pickText } from "../shell/i18n";
import { Scope } from "../shell/scope";

export const framesPerChunk = 32768;
export const defaultMinFreqHz = 35;

export interface SeparationProgress {
  readonly stage: "dsp";
  readonly percent: number;
}

export interface SeparationOptions {
  readonly signal?: AbortSignal;
  readonly minFreqHz?: number;
  readonly onProgress?: (event: SeparationProgress) => void;
  readonly mode?: "dsp";
}

export interface SeparationResult {
  readonly bassMono: Float32Array<ArrayBuffer>;
  readonly noBassLeft: Float32Array<ArrayBuffer>;
  readonly noBassRight: Float32Array<ArrayBuffer>;
  readonly kickMono: Float32Array<ArrayBuffer>;
  readonly sampleRate: number;
  readonly durationMs: number;
  readonly engineUsed: "dsp";
  /** Milliseconds spent uploading, running and reading back (the benchmark's split). */
  readonly stageMs: { readonly upload: number; readonly run: number; readonly read: number };
}

/** The decoded song as the client reads it (an AudioBuffer in the page). */
export interface SongAudio {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  getChannelData(channel: number): Float32Array;
}

/** A command the host refused: its text is the host's English, never shown to the user. */
export class HostCommandError extends Error {}

/** A page-made failure with a fixed text. */
export class SeparationError extends Error {}

export type Send = (name: string, args?: InvokeArgs | Bytes) => Promise<unknown>;

export interface ProgressChannel {
  readonly id: number;
  close(): void;
  toJSON(): unknown;
}

export interface ClientTransport {
  send: Send;
  channel(onMessage: (message: unknown) => void): ProgressChannel;
}

// Chromium spends tens of milliseconds of the page thread on every fetch whose body is a typed array
// (a long task per upload slice); the same bytes as a Blob go out in a few. The window's web view
// must not get Blob bodies: its custom-scheme request handling crashes the host process on them.
const blobBodies = typeof location !== "undefined" && (location.protocol === "http:" || location.protocol === "https:");

const pageTransport: ClientTransport = {
  send: (name, args) => invoke(name, blobBodies && args instanceof Uint8Array ? new Blob([args as Uint8Array<ArrayBuffer>]) : args),
  channel: (onMessage) => new Channel(onMessage),
};

let jobCounter = 0;
let runningJob: number | undefined;

/** The job this page is running, if any (released by a keep-alive request when the page goes away). */
export function currentJob(): number | undefined {
  return runningJob;
}

function abortReason(signal: AbortSignal): unknown {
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

/** Runs one separation of `song`; see the module comment. */
export async function separate(song: SongAudio, options: SeparationOptions = {}, transport: ClientTransport = pageTransport): Promise<SeparationResult> {
  const started = performance.now();
  const id = ++jobCounter;
  const signal = options.signal;
  if (signal?.aborted) throw abortReason(signal);
  const total = song.length;
  const left = song.getChannelData(0);
  const right = song.getChannelData(song.numberOfChannels - 1);
  let shown = 0;
  const report = (percent: number) => {
    if (percent <= shown) return;
    shown = percent;
    options.onProgress?.({ stage: "dsp", percent });
  };
  const host = async (name: string, args: InvokeArgs | Bytes): Promise<unknown> => {
    try {
      return await transport.send(name, args);
    } catch (error) {
      throw new HostCommandError(error instanceof Error ? error.message : String(error));
    }
  };
  const check = () => {
    if (signal?.aborted) throw abortReason(signal);
  };

  await host("dsp_begin", { id, frames: total, rate: song.sampleRate, minHz: options.minFreqHz ?? defaultMinFreqHz });
  runningJob = id;
  // The abort handler lives as long as the job.
  const jobScope = new Scope();
  if (signal) jobScope.listen(signal, "abort", () => void transport.send("dsp_cancel", { id }).catch(() => undefined));
  let channel: ProgressChannel | undefined;
  try {
    for (let from = 0; from < total; from += framesPerChunk) {
      check();
      const frames = Math.min(framesPerChunk, total - from);
      await host("dsp_upload", uploadChunk(id, left, right, from, frames));
      report((5 * (from + frames)) / total);
    }
    check();
    // Messages that arrive after the run's answer (the event stream is its own connection) are dropped.
    const uploaded = performance.now();
    channel = transport.channel((message) => {
      if (typeof message === "number") report(5 + message * 0.87);
    });
    await host("dsp_run", { id, progress: channel });
    channel.close();
    const ran = performance.now();
    check();
    const planes = Array.from({ length: 4 }, () => new Float32Array(total));
    for (let offset = 0; offset < total; offset += framesPerChunk) {
      check();
      const frames = Math.min(framesPerChunk, total - offset);
      const answer = await host("dsp_read", { id, offset, frames });
      if (!(answer instanceof ArrayBuffer) || answer.byteLength !== 16 * frames) throw new SeparationError("Invalid DSP output");
      for (let i = 0; i < 4; i++) planes[i].set(new Float32Array(answer, 4 * frames * i, frames), offset);
      report(92 + (8 * (offset + frames)) / total);
    }
    check();
    const read = performance.now();
    return {
      bassMono: planes[0], noBassLeft: planes[1], noBassRight: planes[2], kickMono: planes[3],
      sampleRate: song.sampleRate, durationMs: performance.now() - started, engineUsed: "dsp",
      stageMs: { upload: uploaded - started, run: ran - uploaded, read: read - ran },
    };
  } catch (error) {
    if (signal?.aborted) throw abortReason(signal);
    throw error;
  } finally {
    channel?.close();
    jobScope.dispose();
    if (runningJob === id) runningJob = undefined;
    await transport.send("dsp_cancel", { id }).catch(() => undefined);
  }
}

/** The result must line up with the song it came from. */
export function checkAlignment(song: SongAudio, result: SeparationResult): void {
  const planes = [result.bassMono, result.noBassLeft, result.noBassRight, result.kickMono];
  if (result.sampleRate !== song.sampleRate || planes.some((plane) => plane.length !== song.length)) {
    throw new SeparationError(pickText("Wynik separacji nie jest wyrównany z miksem.", "Separation output is not aligned with the mix."));
  }
}
