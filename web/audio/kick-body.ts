// The page's side of the kick-body worker: started once with the page, requests numbered from 1,
// replies matched by id. After the worker's first error event it counts as absent for good and
// every request answers nothing at once.
import { handCoreTo } from "../core/core";
import type { Scope } from "../shell/scope";

interface KickBodyWorker {
  postMessage(message: unknown, transfer: Transferable[]): void;
  addEventListener(type: "message" | "error", listener: (event: Event) => void): void;
  removeEventListener(type: "message" | "error", listener: (event: Event) => void): void;
}

/**
 * The kick body of one block's channels at `rate`, handed to `take` without its first `skip` frames
 * (the filter looks only backwards, so a caller that wants a later stretch sends its preroll and skips
 * it). `take` gets views that are valid only during the call and copies what it keeps. With `owned`
 * the channels are handed over to the worker without a copy and are unusable afterwards; otherwise
 * they are left as they were.
 */
export type RenderKickBody = <T>(channels: readonly Float32Array[], rate: number, skip: number, owned: boolean,
  take: (planes: Float32Array<ArrayBuffer>[]) => T) => Promise<T | undefined>;

/** Whether an array is the whole of its own buffer, so handing the buffer over takes nothing else with it. */
const whole = (channel: Float32Array) => channel.byteOffset === 0 && channel.byteLength === channel.buffer.byteLength &&
  channel.buffer instanceof ArrayBuffer;

export function createKickBody(worker: KickBodyWorker, scope: Scope): RenderKickBody {
  let counter = 0;
  let broken = false;
  // Buffers the worker has sent back: a copy into one of them costs no first touch of new memory.
  const spare: ArrayBuffer[] = [];
  const copyOf = (channel: Float32Array): Float32Array<ArrayBuffer> => {
    const at = spare.findIndex((buffer) => buffer.byteLength >= channel.byteLength);
    const out = at < 0 ? new Float32Array(channel.length) : new Float32Array(spare.splice(at, 1)[0], 0, channel.length);
    out.set(channel);
    return out;
  };
  scope.listen(worker, "error", () => {
    broken = true;
  });
  return <T>(input: readonly Float32Array[], rate: number, skip: number, owned: boolean, take: (planes: Float32Array<ArrayBuffer>[]) => T) => {
    const length = input[0]?.length ?? 0;
    if (broken || scope.disposed || skip >= length) return Promise.resolve(undefined);
    const id = ++counter;
    const count = input.length;
    const channels = input.map((channel) => (owned && whole(channel) ? channel as Float32Array<ArrayBuffer> : copyOf(channel)));
    return new Promise<T | undefined>((resolve) => {
      const request = scope.child();
      // Settled before the disposal, whose own release would otherwise answer nothing first.
      const finish = (result: T | undefined) => {
        resolve(result);
        request.dispose();
      };
      request.listen(worker, "message", (event: Event) => {
        const data = (event as MessageEvent).data as { id?: number; channels?: Float32Array<ArrayBuffer>[] } | null;
        if (!data || data.id !== id) return;
        const out = data.channels;
        if (!out || out.length !== count) return finish(undefined);
        let result: T;
        try {
          result = take(out.map((channel) => channel.subarray(skip, length)));
        } finally {
          for (const channel of out) if (spare.length < 4) spare.push(channel.buffer);
        }
        finish(result);
      });
      request.listen(worker, "error", () => finish(undefined));
      // Disposal of the page scope answers a pending request with nothing rather than never.
      request.add(() => resolve(undefined));
      try {
        worker.postMessage({ id, job: { channels, rate } }, channels.map((channel) => channel.buffer));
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
    handCoreTo(worker);
    pageKickBody = createKickBody(worker as unknown as KickBodyWorker, scope);
  }
  return pageKickBody;
}

/** The kick body of a block's channels through the page's worker; nothing before it started or after it failed. */
export const renderKickBody: RenderKickBody = (channels, rate, skip, owned, take) =>
  pageKickBody ? pageKickBody(channels, rate, skip, owned, take) : Promise.resolve(undefined);
