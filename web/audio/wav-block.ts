// The page's side of the WAV block worker: started with the first WAV block asked for, requests
// numbered from 1, replies matched by id. Until the worker is ready, without it, or after its first
// error, a request answers nothing and the caller reads the block on the page thread instead.
import type { Scope } from "../shell/scope";
import type { WavLayout } from "../core/audio";

export interface WavBlockRequest {
  readonly id: number;
  readonly file: Blob;
  /** The bytes [byteFrom, byteTo) of the file: whole frames of its sample data. */
  readonly byteFrom: number;
  readonly byteTo: number;
  readonly layout: WavLayout;
  /** Present at another rate than the player's: the core resampler's pair and the frames wanted. */
  readonly resample: { readonly from: number; readonly to: number; readonly inputStart: number; readonly outFirst: number; readonly count: number } | null;
}

interface WavBlockWorker {
  postMessage(message: unknown): void;
  addEventListener(type: "message" | "error", listener: (event: Event) => void): void;
  removeEventListener(type: "message" | "error", listener: (event: Event) => void): void;
}

export interface ReadWavBlock {
  (request: Omit<WavBlockRequest, "id">): Promise<Float32Array<ArrayBuffer>[] | undefined>;
  /** Whether requests go to the worker now. */
  readonly ready: boolean;
}

export function createWavBlockReader(worker: WavBlockWorker, scope: Scope): ReadWavBlock {
  let counter = 0;
  let broken = false;
  // Until the worker has its core, blocks are read on the page thread rather than wait for it.
  let ready = false;
  scope.listen(worker, "error", () => {
    broken = true;
  });
  scope.listen(worker, "message", (event: Event) => {
    if (((event as MessageEvent).data as { ready?: boolean } | null)?.ready === true) ready = true;
  });
  const read = (job: Omit<WavBlockRequest, "id">): Promise<Float32Array<ArrayBuffer>[] | undefined> => {
    if (broken || !ready || scope.disposed) return Promise.resolve(undefined);
    const id = ++counter;
    return new Promise((resolve) => {
      const request = scope.child();
      const finish = (result: Float32Array<ArrayBuffer>[] | undefined) => {
        resolve(result);
        request.dispose();
      };
      request.listen(worker, "message", (event: Event) => {
        const data = (event as MessageEvent).data as { id?: number; planes?: Float32Array<ArrayBuffer>[] } | null;
        if (!data || data.id !== id) return;
        finish(data.planes && data.planes.length === job.layout.channels ? data.planes : undefined);
      });
      request.listen(worker, "error", () => finish(undefined));
      request.add(() => resolve(undefined));
      try {
        worker.postMessage({ ...job, id });
      } catch {
        finish(undefined);
      }
    });
  };
  return Object.defineProperty(read, "ready", { get: () => ready && !broken && !scope.disposed }) as ReadWavBlock;
}

let pageScope: Scope | undefined;
let pageReader: ReadWavBlock | undefined;

/**
 * Lets the WAV slice reader start the page's block worker, under `scope`, when the first WAV block
 * is asked for: a page that plays no WAV file never pays for the worker and its core.
 */
export function allowWavBlockWorker(scope: Scope): void {
  pageScope = scope;
}

/** One block's planes through the page's worker; nothing while it starts, without it or after it failed. */
export function readWavBlock(job: Omit<WavBlockRequest, "id">): Promise<Float32Array<ArrayBuffer>[] | undefined> {
  if (!pageReader && pageScope && !pageScope.disposed) {
    // The bundler finds the worker only in this literal form, so the scope adopts it afterwards.
    // eslint-disable-next-line no-restricted-syntax
    const worker = pageScope.adoptWorker(new Worker(new URL("../workers/wav-block/wav-block.worker.ts", import.meta.url), { type: "module" }));
    pageReader = createWavBlockReader(worker as unknown as WavBlockWorker, pageScope);
  }
  return pageReader ? pageReader(job) : Promise.resolve(undefined);
}

/** Whether the page's WAV blocks are read in the worker now. */
export function wavBlockWorkerReady(): boolean {
  return pageReader?.ready ?? false;
}
