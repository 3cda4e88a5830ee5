// A bare page around the analysis client, bundled like the studio page (worker and core.wasm as
// separate fingerprinted assets), so the browser test drives the real worker.
import { analyseAudioTrack, runAnalysisJob, startAnalysisClient, transcribeBassTrack } from "../../../web/analysis/client";

declare global {
  interface Window {
    varnokAnalysis?: {
      transcribeBassTrack: typeof transcribeBassTrack;
      analyseAudioTrack: typeof analyseAudioTrack;
      runAnalysisJob: typeof runAnalysisJob;
    };
  }
}

startAnalysisClient();
window.varnokAnalysis = { transcribeBassTrack, analyseAudioTrack, runAnalysisJob };
document.documentElement.dataset.ready = "true";
