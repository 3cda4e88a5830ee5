// The separation's transfer worker: it uploads the song and reads the result back off the page thread,
// and writes the separated signals straight into their WAV files as the slices arrive.
import { invoke, type Bytes, type InvokeArgs } from "../host/invoke";
import { emptyWav, wavDataOffset } from "../model/wav";
import { HostCommandError, readAll, uploadAll, type Send } from "./dsp-transfer";
import type { TransferReply, TransferRequest } from "./dsp-transfer-client";

const scope = self as unknown as {
  addEventListener(type: "message", listener: (event: MessageEvent<TransferRequest>) => void): void;
  postMessage(message: TransferReply, transfer?: Transferable[]): void;
};

// Chromium spends tens of milliseconds of a thread on every fetch whose body is a typed array; the
// same bytes as a Blob go out in a few. The window's web view must not get Blob bodies: its
// custom-scheme request handling crashes the host process on them.
const blobBodies = location.protocol === "http:" || location.protocol === "https:";

const running = new Map<number, AbortController>();

function sender(page: string): Send {
  return async (name: string, args: InvokeArgs | Bytes, signal?: AbortSignal) => {
    const body = blobBodies && args instanceof Uint8Array ? new Blob([args as Uint8Array<ArrayBuffer>]) : args;
    try {
      return await invoke(name, body, {}, { page, ...(signal ? { signal } : {}) });
    } catch (error) {
      if (signal?.aborted) throw error;
      throw new HostCommandError(error instanceof Error ? error.message : String(error));
    }
  };
}

async function handle(request: Exclude<TransferRequest, { op: "abort" }>, signal: AbortSignal): Promise<void> {
  const send = sender(request.page);
  const progress = (frames: number) => scope.postMessage({ req: request.req, progress: frames });
  if (request.op === "upload") {
    await uploadAll(send, request.job, request.left, request.right ?? request.left, signal, progress);
    scope.postMessage({ req: request.req, done: null });
    return;
  }
  const { total, rate } = request;
  const bass = emptyWav(1, total, rate, "float32");
  const kick = emptyWav(1, total, rate, "float32");
  const noBass = emptyWav(2, total, rate, "float32");
  const bassPlane = new Float32Array(bass.buffer, wavDataOffset, total);
  const kickPlane = new Float32Array(kick.buffer, wavDataOffset, total);
  const noBassPairs = new Float32Array(noBass.buffer, wavDataOffset, 2 * total);
  const left = new Float32Array(total);
  const right = new Float32Array(total);
  await readAll(send, request.job, total, signal, (answer, offset, frames) => {
    bassPlane.set(new Float32Array(answer, 0, frames), offset);
    const l = new Float32Array(answer, 4 * frames, frames);
    const r = new Float32Array(answer, 8 * frames, frames);
    left.set(l, offset);
    right.set(r, offset);
    for (let k = 0, at = 2 * offset; k < frames; k++, at += 2) {
      noBassPairs[at] = l[k];
      noBassPairs[at + 1] = r[k];
    }
    kickPlane.set(new Float32Array(answer, 12 * frames, frames), offset);
  }, progress);
  const wav = (bytes: Uint8Array<ArrayBuffer>, name: string) => new File([bytes], name, { type: "audio/wav" });
  scope.postMessage({
    req: request.req,
    done: {
      planes: [bassPlane, left, right, kickPlane],
      files: { bass: wav(bass, "bass.wav"), kick: wav(kick, "kick.wav"), noBass: wav(noBass, "no_bass.wav") },
    },
  }, [bass.buffer, left.buffer, right.buffer, kick.buffer]);
}

// The worker's one listener lives as long as the worker; the page's scopes do not reach in here.
// eslint-disable-next-line no-restricted-syntax
scope.addEventListener("message", (event: MessageEvent<TransferRequest>) => {
  const request = event.data;
  if (request.op === "abort") {
    running.get(request.req)?.abort();
    return;
  }
  const controller = new AbortController();
  running.set(request.req, controller);
  handle(request, controller.signal).catch((error: unknown) => {
    const host = error instanceof HostCommandError;
    const message = error instanceof Error ? error.message : String(error);
    scope.postMessage({ req: request.req, error: { host, aborted: controller.signal.aborted, message } });
  }).finally(() => running.delete(request.req));
});
