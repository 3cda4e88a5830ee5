// The kick-body worker: the page's compiled core.wasm (its own when none is handed over) and the
// per-sample recursive kick-body filter over each channel of a request, off the page thread. One
// reply per request: the processed channels, or the id alone when anything failed.
import coreUrl from "@wasm/core.wasm?url";
import { workerCore } from "../../core/core";
import { kickBody } from "../../core/stems";

interface KickBodyRequest {
  readonly id: number;
  readonly job: { readonly channels: Float32Array[]; readonly rate: number };
}

const scope = self as unknown as {
  addEventListener(type: "message", listener: (event: MessageEvent<KickBodyRequest>) => void): void;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};
const core = workerCore(() => fetch(coreUrl));
const ready = core.ready;
ready.catch(() => undefined);

// The worker's one listener lives as long as the worker.
// eslint-disable-next-line no-restricted-syntax
scope.addEventListener("message", (event: MessageEvent<KickBodyRequest>) => {
  if (core.take(event.data)) return;
  const request = event.data;
  void ready.then(() => {
    const { channels, rate } = request.job;
    for (const channel of channels) kickBody(channel, rate);
    scope.postMessage({ id: request.id, channels }, channels.map((channel) => channel.buffer));
  }).catch(() => {
    try {
      scope.postMessage({ id: request?.id });
    } catch {
      // Nothing more can be said to the page about this request.
    }
  });
});
