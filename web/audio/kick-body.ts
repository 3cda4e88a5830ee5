// The page's side of the kick-body worker: started once with the page, requests numbered from 1,
// replies matched by id. After the worker's first error event it counts as absent for good and
// every request answers nothing at once.
import type { Scope } from "../shell/scope";

interface KickBodyWorker {
  postMessage(message: unknown, transfer: Transferable[]): void;
  addEventListener(type: "message" | "error", listener: (event: Event) => void): void;
  removeEventListener(type: "message" | "error", listener: (event: Event) => void): void;
}

/**
 * The kick body of a buffer; `skip` frames are dropped from the front of the result (the filter looks
 * only backwards, so a caller that wants a later stretch sends its preroll and skips it).
 */
export type RenderKickBody = (buffer: AudioBuffer, skip?: number) => Promise<AudioBuffer | undefined>;

export function createKickBody(worker: KickBodyWorker, scope: Scope): RenderKickBody {
  let counter = 0;
  let broken = false;
  scope.listen(worker, "error", () => {
    broken = true;
  });
  return (buffer, skip = 0) => {
    if (broken || scope.disposed || skip >= buffer.length) return Promise.resolve(undefined);
    const id = ++counter;
    const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c).slice());
    return new Promise((resolve) => {
      const request = scope.child();
      // Settled before the disposal, whose own release would otherwise answer nothing first.
      const finish = (result: AudioBuffer | undefined) => {
        resolve(result);
        request.dispose();
      };
      request.listen(worker, "message", (event: Event) => {
        const data = (event as MessageEvent).data as { id?: number; channels?: Float32Array[] } | null;
        if (!data || data.id !== id) return;
        const out = data.channels;
        if (!out || out.length !== buffer.numberOfChannels) return finish(undefined);
        const result = new AudioBuffer({ numberOfChannels: out.length, length: buffer.length - skip, sampleRate: buffer.sampleRate });
        out.forEach((channel, c) => result.copyToChannel(channel.subarray(skip, buffer.length) as Float32Array<ArrayBuffer>, c));
        finish(result);
      });
      request.listen(worker, "error", () => finish(undefined));
      // Disposal of the page scope answers a pending request with nothing rather than never.
      request.add(() => resolve(undefined));
      try {
        worker.postMessage({ id, job: { channels, rate: buffer.sampleRate } }, channels.map((channel) => channel.buffer));
      } catch {
        finish(undefined);
      }
    });
  };
}

let pageKickBody: RenderKickBody | undefined;

/** Starts the page's kick-body worker once; the stem builder uses it from then on. */
export function startKickBodyWorker(scope: Scope): RenderKickBody {
  if (!pageKickBody) {
    // The bundler finds the worker only in this literal form, so the scope adopts it afterwards.
    // eslint-disable-next-line no-restricted-syntax
    const worker = scope.adoptWorker(new Worker(new URL("../workers/kick-body/kick-body.worker.ts", import.meta.url), { type: "module" }));
    pageKickBody = createKickBody(worker as unknown as KickBodyWorker, scope);
  }
  return pageKickBody;
}

/** The kick body of a buffer through the page's worker; nothing before it started or after it failed. */
export function renderKickBody(buffer: AudioBuffer, skip = 0): Promise<AudioBuffer | undefined> {
  return pageKickBody ? pageKickBody(buffer, skip) : Promise.resolve(undefined);
}
