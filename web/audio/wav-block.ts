// The page's side of the WAV block worker: started once with the page (after its first frame),
// requests numbered from 1, replies matched by id. Without the worker, or after its first error,
// a request answers nothing and the caller reads the block on the page thread instead.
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

export type ReadWavBlock = (request: Omit<WavBlockRequest, "id">) => Promise<Float32Array<ArrayBuffer>[] | undefined>;

export function createWavBlockReader(worker: WavBlockWorker, scope: Scope): ReadWavBlock {
  let counter = 0;
  let broken = false;
  scope.listen(worker, "error", () => {
    broken = true;
  });
  return (job) => {
    if (broken || scope.disposed) return Promise.resolve(undefined);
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
}

let pageReader: ReadWavBlock | undefined;

/** Starts the page's WAV block worker once; the WAV slice reader uses it from then on. */
export function startWavBlockWorker(scope: Scope): ReadWavBlock {
  if (!pageReader) {
    // The bundler finds the worker only in this literal form, so the scope adopts it afterwards.
    // eslint-disable-next-line no-restricted-syntax
    const worker = scope.adoptWorker(new Worker(new URL("../workers/wav-block/wav-block.worker.ts", import.meta.url), { type: "module" }));
    pageReader = createWavBlockReader(worker as unknown as WavBlockWorker, scope);
  }
  return pageReader;
}

/** One block's planes through the page's worker; nothing before it started or after it failed. */
export function readWavBlock(job: Omit<WavBlockRequest, "id">): Promise<Float32Array<ArrayBuffer>[] | undefined> {
  return pageReader ? pageReader(job) : Promise.resolve(undefined);
}
