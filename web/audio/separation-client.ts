// The page's side of one separation job in the host's DSP service: open the job, stream the song up
// in chunks, run the engine with progress over a channel, read the four planes back in slices (a few
// at once), and release the job in every outcome. Percent reported to the caller never decreases.
// In the page the chunks and slices travel through the transfer worker, off the page's thread.
import { Channel, invoke, messageRoute, type Bytes, type InvokeArgs } from "../host/invoke";
import { pickText } from "../shell/i18n";
import { Scope } from "../shell/scope";
import { abortReason, HostCommandError, intoPlanes, readAll, SeparationError, uploadAll } from "./dsp-transfer";
import { pageBulkTransfer, type BulkTransfer, type SeparatedFiles } from "./dsp-transfer-client";

export { framesPerChunk, uploadChunk } from "./dsp-transfer";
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
  /** The separated signals already written as "bass.wav", "kick.wav" and "no_bass.wav", when the transfer wrote them. */
  readonly files?: SeparatedFiles;
}

/** The decoded song as the client reads it (an AudioBuffer in the page). */
export interface SongAudio {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  getChannelData(channel: number): Float32Array;
}

export { HostCommandError, SeparationError };

export type Send = (name: string, args?: InvokeArgs | Bytes, signal?: AbortSignal) => Promise<unknown>;

export interface ProgressChannel {
  readonly id: number;
  close(): void;
  toJSON(): unknown;
}

export interface ClientTransport {
  send: Send;
  channel(onMessage: (message: unknown) => void): ProgressChannel;
  /** Moves the samples elsewhere than on the page's thread; without it the client's own loops do. */
  bulk?: BulkTransfer | null;
}

// Chromium spends tens of milliseconds of the page thread on every fetch whose body is a typed array
// (a long task per upload slice); the same bytes as a Blob go out in a few. The window's web view
// must not get Blob bodies: its custom-scheme request handling crashes the host process on them.
const blobBodies = typeof location !== "undefined" && (location.protocol === "http:" || location.protocol === "https:");

const pageTransport: ClientTransport = {
  send: (name, args, signal) =>
    invoke(name, blobBodies && args instanceof Uint8Array ? new Blob([args as Uint8Array<ArrayBuffer>]) : args, {}, signal ? { signal } : {}),
  channel: (onMessage) => new Channel(onMessage),
  get bulk() {
    return pageBulkTransfer();
  },
};

// In the window the chunks and slices go as script messages, each carried whole, from the page (a
// worker has no such route); a slice's answer is a few hundred kilobytes copied once.
function windowTransport(route: NonNullable<ReturnType<typeof messageRoute>>): ClientTransport {
  return {
    send: (name, args, signal) =>
      name === "dsp_upload" || name === "dsp_read" ? route(name, args as InvokeArgs | Uint8Array) : pageTransport.send(name, args, signal),
    channel: pageTransport.channel,
    bulk: null,
  };
}

function defaultTransport(): ClientTransport {
  const route = typeof window === "undefined" ? undefined : messageRoute();
  return route ? windowTransport(route) : pageTransport;
}

let jobCounter = 0;
let runningJob: number | undefined;

/** The job this page is running, if any (released by a keep-alive request when the page goes away). */
export function currentJob(): number | undefined {
  return runningJob;
}

/** Runs one separation of `song`; see the module comment. */
export async function separate(song: SongAudio, options: SeparationOptions = {}, transport: ClientTransport = defaultTransport()): Promise<SeparationResult> {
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
  const host = async (name: string, args: InvokeArgs | Bytes, stop?: AbortSignal): Promise<unknown> => {
    try {
      return await transport.send(name, args, stop);
    } catch (error) {
      if (stop?.aborted) throw error;
      throw new HostCommandError(error instanceof Error ? error.message : String(error));
    }
  };
  const bulk = transport.bulk;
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
    const sent = (frames: number) => report((5 * frames) / total);
    if (bulk) await bulk.upload(id, left, right, signal, sent);
    else await uploadAll(host, id, left, right, signal, sent);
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
    const readBack = (frames: number) => report(92 + (8 * frames) / total);
    let planes: readonly Float32Array<ArrayBuffer>[];
    let files: SeparatedFiles | undefined;
    if (bulk) ({ planes, files } = await bulk.read(id, total, song.sampleRate, signal, readBack));
    else {
      planes = Array.from({ length: 4 }, () => new Float32Array(total));
      await readAll(host, id, total, signal, intoPlanes(planes), readBack);
    }
    check();
    const read = performance.now();
    return {
      bassMono: planes[0], noBassLeft: planes[1], noBassRight: planes[2], kickMono: planes[3],
      sampleRate: song.sampleRate, durationMs: performance.now() - started, engineUsed: "dsp",
      stageMs: { upload: uploaded - started, run: ran - uploaded, read: read - ran },
      ...(files ? { files } : {}),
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
