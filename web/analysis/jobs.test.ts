import { readFileSync } from "node:fs";
import { beforeAll, describe, expect, it } from "vitest";
import { initCore } from "../core/core";
import { handleAnalysisRequest } from "./jobs";

beforeAll(async () => {
  await initCore(readFileSync(new URL("../../build/wasm/core.wasm", import.meta.url)));
});

const tone = (seconds: number, frequency: number) =>
  Float32Array.from({ length: seconds * 8000 }, (_, i) => 0.4 * Math.sin((2 * Math.PI * frequency * i) / 8000));

describe("the worker's job handling", () => {
  it("tells a kick inspection from a transcription and moves only bassPeaks back", () => {
    const transcription = handleAnalysisRequest({ id: 7, job: { channels: [tone(1, 82.41)], sampleRate: 8000 } });
    expect(transcription.reply.id).toBe(7);
    expect(transcription.transfer).toEqual([]);
    const result = transcription.reply.result as { notes: { midi: number }[]; analysis: { source: string } };
    expect(result.notes.map((n) => n.midi)).toEqual([40]);
    expect(result.analysis.source).toBe("stem");

    const inspection = handleAnalysisRequest({ id: 8, job: { channels: [tone(1, 82.41)], sampleRate: 8000, inspectKick: true, peakBins: 1024 } });
    const inspected = inspection.reply.result as { kick: unknown; bassPeaks: Float32Array };
    expect(inspected.kick).toBeNull();
    expect(Object.keys(inspected)).toEqual(["kick", "bassPeaks"]);
    expect(inspection.transfer).toEqual([inspected.bassPeaks.buffer]);

    // Without peakBins the result is the inspection itself.
    const bare = handleAnalysisRequest({ id: 9, job: { channels: [tone(1, 82.41)], sampleRate: 8000, inspectKick: true } });
    expect(bare.reply).toEqual({ id: 9, result: null });
  });

  it("answers with the id alone on any failure", () => {
    const bad = [
      null,
      { channels: [], sampleRate: 8000 },
      { channels: [[0, 1]], sampleRate: 8000 },
      { channels: [new Float32Array(4), new Float32Array(3)], sampleRate: 8000 },
      { channels: [new Float32Array(4)] },
      { channels: [new Float32Array(4)], sampleRate: 0 },
      { channels: [new Float32Array(4)], sampleRate: 8000, kickChannels: [1] },
      { channels: [new Float32Array(4)], sampleRate: 8000, inspectKick: true, peakBins: "many" },
    ];
    for (const job of bad) expect(handleAnalysisRequest({ id: 3, job }).reply).toEqual({ id: 3 });
    // A message that is not a request at all still gets a reply rather than an exception.
    for (const junk of [null, undefined, 5]) expect(handleAnalysisRequest(junk as never).reply).toEqual({ id: undefined });
  });
});
