// A bare page around the analysis client, bundled like the studio page (worker and core.wasm as
// separate fingerprinted assets), so the browser test drives the real worker. With `?handover` the
// page compiles core.wasm first, as the studio does, and its worker gets that module; without it the
// worker compiles its own.
import coreUrl from "@wasm/core.wasm?url";
import { analyseAudioTrack, runAnalysisJob, startAnalysisClient, transcribeBassTrack } from "../../../web/analysis/client";
import { initCore } from "../../../web/core/core";

declare global {
  interface Window {
    varnokAnalysis?: {
      transcribeBassTrack: typeof transcribeBassTrack;
      analyseAudioTrack: typeof analyseAudioTrack;
      runAnalysisJob: typeof runAnalysisJob;
    };
  }
}

if (new URLSearchParams(location.search).has("handover")) await initCore(fetch(coreUrl));
startAnalysisClient();
window.varnokAnalysis = { transcribeBassTrack, analyseAudioTrack, runAnalysisJob };
document.documentElement.dataset.ready = "true";
