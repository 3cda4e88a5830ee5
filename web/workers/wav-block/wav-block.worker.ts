// The WAV block worker: its own core.wasm; reads the bytes of one block from the file, converts
// them to floats and, at another rate than the player's, resamples them, off the page thread.
// One reply per request: the planes, or the id alone when anything failed.
import coreUrl from "@wasm/core.wasm?url";
import { initCore } from "../../core/core";
import { blockResampler, convertWavBytes, type WavLayout } from "../../core/audio";
import type { WavBlockRequest } from "../../audio/wav-block";

const scope = self as unknown as {
  addEventListener(type: "message", listener: (event: MessageEvent<WavBlockRequest>) => void): void;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};
const ready = initCore(fetch(coreUrl));
// The page sends blocks only once the core is in: until then it reads them itself.
ready.then(() => scope.postMessage({ ready: true }), () => undefined);

async function planes(request: WavBlockRequest): Promise<Float32Array<ArrayBuffer>[]> {
  const { file, byteFrom, byteTo, layout, resample } = request;
  const bytes = byteTo > byteFrom ? new Uint8Array(await file.slice(byteFrom, byteTo).arrayBuffer()) : new Uint8Array(0);
  await ready;
  if (!resample) return convertWavBytes(bytes, layout as WavLayout);
  const resampler = blockResampler(resample.from, resample.to);
  if (!resampler) throw new Error("no filter for this pair of rates");
  return resampler.convert(bytes, layout, resample.inputStart, resample.outFirst, resample.count);
}

// The worker's one listener lives as long as the worker.
// eslint-disable-next-line no-restricted-syntax
scope.addEventListener("message", (event: MessageEvent<WavBlockRequest>) => {
  const request = event.data;
  planes(request).then((out) => {
    scope.postMessage({ id: request.id, planes: out }, out.map((plane) => plane.buffer));
  }).catch(() => {
    try {
      scope.postMessage({ id: request?.id });
    } catch {
      // Nothing more can be said to the page about this request.
    }
  });
});
