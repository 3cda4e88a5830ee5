// The page's side of the transcription worker: numbered requests, replies matched by id, and the two
// operations built on it (bass-track transcription, audio-track analysis).
import type { KickInspection, TranscriptionResult } from "../core/analysis";
import { checkBassWav, decodeAudioFile } from "../audio/decode";
import { handCoreTo } from "../core/core";
import { pickText } from "../shell/i18n";
import { Scope } from "../shell/scope";

/** The part of a Worker the client uses; tests stand in for it. */
export interface AnalysisWorker {
  postMessage(message: unknown, transfer: Transferable[]): void;
  addEventListener(type: "message" | "error", listener: (event: Event) => void): void;
  removeEventListener(type: "message" | "error", listener: (event: Event) => void): void;
}

/** Decoded audio as the platform decoder returns it. */
export interface DecodedAudio {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  readonly duration: number;
  getChannelData(channel: number): Float32Array;
}

export type Decode = (file: Blob, rate: number) => Promise<DecodedAudio>;

export type AnalysisSourceKind = "stem" | "dsp";

export interface BassTrackTranscription extends TranscriptionResult {
  duration: number;
}

export interface AudioTrackAnalysis {
  file: Blob;
  duration: number;
  peaks: Float32Array;
  bassPeaks: Float32Array;
  kick: KickInspection | null;
  bpm?: number;
}

export interface AnalysisClient {
  runAnalysisJob(job: AnalysisJob): Promise<unknown>;
  transcribeBassTrack(file: Blob, source?: AnalysisSourceKind, kickFile?: Blob): Promise<BassTrackTranscription>;
  analyseAudioTrack(file: Blob): Promise<AudioTrackAnalysis>;
  /** True once the worker reported an error; every later request fails at once. */
  readonly broken: boolean;
}

export interface AnalysisJob {
  channels: Float32Array[];
  sampleRate: number;
  source?: AnalysisSourceKind;
  kickChannels?: Float32Array[];
  inspectKick?: boolean;
  peakBins?: number;
}

export const analysisRate = 8000;

const failedMessage = (): string => pickText("Analiza ścieżki nie powiodła się.", "Audio processing failed.");

/** Copies of every channel (they are moved to the worker, so the decoded audio stays usable). */
function jobChannels(audio: DecodedAudio): Float32Array[] {
  return Array.from({ length: audio.numberOfChannels }, (_, c) => audio.getChannelData(c).slice());
}

export function createAnalysisClient(worker: AnalysisWorker, decode: Decode = decodeAudioFile, scope = new Scope()): AnalysisClient {
  let counter = 0;
  let broken = false;
  scope.listen(worker, "error", () => {
    broken = true;
  });

  function runAnalysisJob(job: AnalysisJob): Promise<unknown> {
    const id = ++counter;
    if (broken) return Promise.reject(new Error(failedMessage()));
    return new Promise((resolve, reject) => {
      // Each job listens in a scope of its own, released when its answer (or failure) arrives.
      const jobScope = scope.child();
      const stop = () => jobScope.dispose();
      const onMessage = (event: Event) => {
        const data = (event as MessageEvent).data as { id?: unknown; result?: unknown } | null;
        if (!data || data.id !== id) return;
        stop();
        if ("result" in data) resolve(data.result);
        else reject(new Error(failedMessage()));
      };
      const onError = () => {
        stop();
        reject(new Error(failedMessage()));
      };
      jobScope.listen(worker, "message", onMessage);
      jobScope.listen(worker, "error", onError);
      const transfer = [...job.channels, ...(job.kickChannels ?? [])].map((c) => c.buffer);
      try {
        worker.postMessage({ id, job }, transfer);
      } catch {
        // A job that cannot be sent (a buffer already moved, say) fails like a job the worker refused.
        stop();
        reject(new Error(failedMessage()));
      }
    });
  }

  async function transcribeBassTrack(file: Blob, source: AnalysisSourceKind = "stem", kickFile?: Blob): Promise<BassTrackTranscription> {
    await checkBassWav(file);
    const [bass, kick] = await Promise.all([
      decode(file, analysisRate),
      kickFile ? decode(kickFile, analysisRate) : Promise.resolve(undefined),
    ]);
    const job: AnalysisJob = { channels: jobChannels(bass), sampleRate: bass.sampleRate, source };
    if (kick) job.kickChannels = jobChannels(kick);
    const result = (await runAnalysisJob(job)) as TranscriptionResult;
    return { ...result, duration: bass.duration };
  }

  async function analyseAudioTrack(file: Blob): Promise<AudioTrackAnalysis> {
    const audio = await decode(file, analysisRate);
    const duration = audio.duration;
    const bins = Math.max(1024, Math.ceil(duration * 400));
    const peaks = new Float32Array(bins);
    for (let c = 0; c < audio.numberOfChannels; c++) {
      const samples = audio.getChannelData(c);
      const n = samples.length;
      for (let i = 0; i < n; i++) {
        const bin = Math.floor((i * bins) / n);
        const value = Math.abs(samples[i]);
        if (value > peaks[bin]) peaks[bin] = value;
      }
    }
    const result = (await runAnalysisJob({
      channels: jobChannels(audio), sampleRate: audio.sampleRate, inspectKick: true, peakBins: bins,
    })) as { kick: KickInspection | null; bassPeaks: Float32Array; bpm?: number };
    const bassPeaks = result.bassPeaks;
    for (let b = 0; b < bassPeaks.length; b++) bassPeaks[b] = Math.min(bassPeaks[b], peaks[b]);
    const analysis: AudioTrackAnalysis = { file, duration, peaks, bassPeaks, kick: result.kick };
    if (result.bpm !== undefined) analysis.bpm = result.bpm;
    return analysis;
  }

  return {
    runAnalysisJob,
    transcribeBassTrack,
    analyseAudioTrack,
    get broken() {
      return broken;
    },
  };
}

let pageClient: AnalysisClient | null = null;

/** Starts the page's transcription worker once; later calls return the same client. */
export function startAnalysisClient(scope = new Scope()): AnalysisClient {
  if (!pageClient) {
    // The bundler finds the worker only in this literal form, so the scope adopts it afterwards.
    // eslint-disable-next-line no-restricted-syntax
    const worker = scope.adoptWorker(new Worker(new URL("./transcribe.worker.ts", import.meta.url), { type: "module" }));
    handCoreTo(worker);
    pageClient = createAnalysisClient(worker as unknown as AnalysisWorker, decodeAudioFile, scope);
  }
  return pageClient;
}

export const runAnalysisJob = (job: AnalysisJob): Promise<unknown> => startAnalysisClient().runAnalysisJob(job);
export const transcribeBassTrack = (file: Blob, source: AnalysisSourceKind = "stem", kickFile?: Blob): Promise<BassTrackTranscription> =>
  startAnalysisClient().transcribeBassTrack(file, source, kickFile);
export const analyseAudioTrack = (file: Blob): Promise<AudioTrackAnalysis> => startAnalysisClient().analyseAudioTrack(file);
