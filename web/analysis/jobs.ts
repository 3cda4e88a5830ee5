// What the transcription worker does with one request: run the job on core.wasm and build the reply.
import { inspectKick, transcribe, type AnalysisSource } from "../core/analysis";

export interface AnalysisRequest {
  readonly id: number;
  readonly job: unknown;
}

export interface AnalysisReply {
  readonly id: number;
  readonly result?: unknown;
}

function channelList(value: unknown, what: string): Float32Array[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > 2 || !value.every((c) => c instanceof Float32Array)) {
    throw new Error(`${what}: one or two Float32Array channels expected`);
  }
  return value as Float32Array[];
}

/** Runs one job; any failure becomes the reply without a result. */
export function handleAnalysisRequest(request: AnalysisRequest): { reply: AnalysisReply; transfer: Transferable[] } {
  const id = (request as Partial<AnalysisRequest> | null | undefined)?.id as number;
  try {
    const job = request.job as Record<string, unknown>;
    if (typeof job !== "object" || job === null) throw new Error("job: an object expected");
    const channels = channelList(job.channels, "channels");
    const sampleRate = job.sampleRate;
    if (typeof sampleRate !== "number") throw new Error("sampleRate: a number expected");
    if (job.inspectKick) {
      if (job.peakBins === undefined) {
        return { reply: { id, result: inspectKick(channels, sampleRate).kick }, transfer: [] };
      }
      if (typeof job.peakBins !== "number") throw new Error("peakBins: a number expected");
      const { kick, bassPeaks, bpm } = inspectKick(channels, sampleRate, job.peakBins);
      const result = bpm === undefined ? { kick, bassPeaks } : { kick, bassPeaks, bpm };
      return { reply: { id, result }, transfer: [bassPeaks.buffer] };
    }
    const source: AnalysisSource = job.source === "dsp" ? "dsp" : "stem";
    const kickChannels = job.kickChannels === undefined ? undefined : channelList(job.kickChannels, "kickChannels");
    return { reply: { id, result: transcribe(channels, sampleRate, source, kickChannels) }, transfer: [] };
  } catch {
    return { reply: { id }, transfer: [] };
  }
}
