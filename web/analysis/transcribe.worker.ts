// The transcription worker: the page's compiled core.wasm (its own when none is handed over), one job
// at a time in arrival order, one reply per job.
import coreUrl from "@wasm/core.wasm?url";
import { workerCore } from "../core/core";
import { handleAnalysisRequest, type AnalysisRequest } from "./jobs";

// The page's type library has no worker scope; this is the part of it the worker uses.
const scope = self as unknown as {
  addEventListener(type: "message", listener: (event: MessageEvent<AnalysisRequest>) => void): void;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};
const core = workerCore(() => fetch(coreUrl));
const ready = core.ready;
// A module that fails to load fails each job (reply without result), not the worker as a whole.
ready.catch(() => undefined);
let queue: Promise<void> = Promise.resolve();

// The worker's one listener lives as long as the worker; the page's scopes do not reach in here.
// eslint-disable-next-line no-restricted-syntax
scope.addEventListener("message", (event: MessageEvent<AnalysisRequest>) => {
  if (core.take(event.data)) return;
  const request = event.data;
  // Requests that arrive while the module loads wait in order behind it.
  queue = queue.then(async () => {
    try {
      await ready;
    } catch {
      scope.postMessage({ id: request?.id });
      return;
    }
    const { reply, transfer } = handleAnalysisRequest(request);
    scope.postMessage(reply, transfer);
  }).catch(() => {
    // A reply that cannot be sent still answers its job, and the queue must stay usable for the next.
    try {
      scope.postMessage({ id: request?.id });
    } catch {
      // Nothing more can be said to the page about this job.
    }
  });
});
