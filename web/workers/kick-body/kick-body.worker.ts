// The kick-body worker: its own core.wasm and the per-sample recursive kick-body filter over each
// channel of a request, off the page thread. One reply per request: the processed channels, or the
// id alone when anything failed.
import coreUrl from "@wasm/core.wasm?url";
import { initCore } from "../../core/core";
import { kickBody } from "../../core/stems";

interface KickBodyRequest {
  readonly id: number;
  readonly job: { readonly channels: Float32Array[]; readonly rate: number };
}

const scope = self as unknown as {
  addEventListener(type: "message", listener: (event: MessageEvent<KickBodyRequest>) => void): void;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};
const ready = initCore(fetch(coreUrl));
ready.catch(() => undefined);

// The worker's one listener lives as long as the worker.
// eslint-disable-next-line no-restricted-syntax
scope.addEventListener("message", (event: MessageEvent<KickBodyRequest>) => {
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
