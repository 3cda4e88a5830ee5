// The page's side of the transfer worker: hands it the song's two channels for the upload and gets the
// four result planes and the three WAV files back, so neither the many requests nor the WAV writing
// take the page's thread.
import { pageId } from "../host/invoke";
import { Scope } from "../shell/scope";
import { abortReason, HostCommandError, SeparationError } from "./dsp-transfer";

/** The separated signals as the files the studio loads and saves. */
export interface SeparatedFiles {
  readonly bass: File;
  readonly kick: File;
  readonly noBass: File;
}

export interface ReadBack {
  /** Bass, no-bass left, no-bass right, kick. */
  readonly planes: readonly Float32Array<ArrayBuffer>[];
  readonly files?: SeparatedFiles;
}

/** The bulk part of a job, done elsewhere than in the client's own loops. */
export interface BulkTransfer {
  upload(job: number, left: Float32Array, right: Float32Array, signal: AbortSignal | undefined, onSent: (frames: number) => void): Promise<void>;
  read(job: number, total: number, rate: number, signal: AbortSignal | undefined, onRead: (frames: number) => void): Promise<ReadBack>;
}

export type TransferRequest =
  | { op: "upload"; req: number; job: number; page: string; left: Float32Array; right: Float32Array | null }
  | { op: "read"; req: number; job: number; page: string; total: number; rate: number }
  | { op: "abort"; req: number };

export type TransferReply =
  | { req: number; progress: number }
  | { req: number; done: null | { planes: Float32Array<ArrayBuffer>[]; files: SeparatedFiles } }
  | { req: number; error: { host: boolean; aborted: boolean; message: string } };

interface TransferWorker {
  postMessage(message: TransferRequest, transfer?: Transferable[]): void;
  addEventListener(type: "message" | "error", listener: (event: Event) => void): void;
  removeEventListener(type: "message" | "error", listener: (event: Event) => void): void;
}

/** Frames copied per page task when the song's channels are handed over (a few milliseconds each). */
const copySlice = 1 << 20;

/** A copy the worker may own, made in slices between which the page's other tasks run. */
async function copyInSlices(source: Float32Array, scope: Scope, signal: AbortSignal | undefined): Promise<Float32Array<ArrayBuffer>> {
  const copy = new Float32Array(source.length);
  for (let from = 0; from < source.length; from += copySlice) {
    if (from > 0) await new Promise<void>((resolve) => scope.timeout(resolve, 0));
    if (signal?.aborted) throw abortReason(signal);
    copy.set(source.subarray(from, from + copySlice), from);
  }
  return copy;
}

export function createBulkTransfer(worker: TransferWorker, scope: Scope): BulkTransfer {
  let counter = 0;
  let broken = false;
  scope.listen(worker, "error", () => {
    broken = true;
  });

  /** One request to the worker; settles when the worker answers, also after an abort. */
  function run<T>(request: TransferRequest & { req: number }, transfer: Transferable[], signal: AbortSignal | undefined,
    onProgress: (frames: number) => void): Promise<T> {
    // A worker that failed is reported like a host that failed: the flow's own "Separation failed.".
    if (broken) return Promise.reject(new HostCommandError("transfer worker failed"));
    if (signal?.aborted) return Promise.reject(abortReason(signal));
    return new Promise<T>((resolve, reject) => {
      const job = scope.child();
      const settle = (action: () => void) => {
        job.dispose();
        action();
      };
      job.listen(worker, "message", (event) => {
        const reply = (event as MessageEvent<TransferReply>).data;
        if (reply.req !== request.req) return;
        if ("progress" in reply) return onProgress(reply.progress);
        if ("done" in reply) return settle(() => resolve(reply.done as T));
        const { host, aborted, message } = reply.error;
        if (aborted && signal?.aborted) return settle(() => reject(abortReason(signal)));
        settle(() => reject(host ? new HostCommandError(message) : new SeparationError(message)));
      });
      job.listen(worker, "error", () => settle(() => reject(new HostCommandError("transfer worker failed"))));
      if (signal) job.listen(signal, "abort", () => worker.postMessage({ op: "abort", req: request.req }));
      worker.postMessage(request, transfer);
    });
  }

  return {
    async upload(job, left, right, signal, onSent) {
      const ownLeft = await copyInSlices(left, scope, signal);
      const ownRight = right === left ? null : await copyInSlices(right, scope, signal);
      const transfer = ownRight ? [ownLeft.buffer, ownRight.buffer] : [ownLeft.buffer];
      await run<null>({ op: "upload", req: ++counter, job, page: pageId, left: ownLeft, right: ownRight }, transfer, signal, onSent);
    },
    async read(job, total, rate, signal, onRead) {
      const done = await run<{ planes: Float32Array<ArrayBuffer>[]; files: SeparatedFiles }>(
        { op: "read", req: ++counter, job, page: pageId, total, rate }, [], signal, onRead);
      return done;
    },
  };
}

let pageBulk: BulkTransfer | null | undefined;

/** The page's transfer worker, started on first use; null where the page cannot start workers. */
export function pageBulkTransfer(): BulkTransfer | null {
  if (pageBulk !== undefined) return pageBulk;
  if (typeof Worker === "undefined") return (pageBulk = null);
  const scope = new Scope();
  // The bundler finds the worker only in this literal form, so the scope adopts it afterwards.
  // eslint-disable-next-line no-restricted-syntax
  const worker = scope.adoptWorker(new Worker(new URL("./dsp-transfer.worker.ts", import.meta.url), { type: "module" }));
  pageBulk = createBulkTransfer(worker as unknown as TransferWorker, scope);
  return pageBulk;
}
