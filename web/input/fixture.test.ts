// The whole detector chain over the recorded bass line, quantum by quantum and without a clock: the
// probe worklet, the core's pitch method through core.wasm, the readings and the note tracker. The same
// recording through Chromium's fake microphone is tests/e2e/input.test.ts; this one cannot be disturbed
// by a busy machine dropping captured audio, and gives the detector's own delay from each onset.
import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initCore } from "../core/core";
import { createLivePitch } from "../core/pitch";
import { NoteTracker, readReport } from "./detector";
import type { ProbeReport } from "./probe-report";

const fixture = new URL("../../../shared/fixtures/bass-fingered/", import.meta.url);
const scope = globalThis as unknown as Record<string, unknown>;
let frame = 0;
let Probe: (new () => { process(inputs: Float32Array[][]): boolean; port: { postMessage(m: unknown): void } }) | undefined;

beforeAll(async () => {
  await initCore(readFileSync(new URL("../../build/wasm/core.wasm", import.meta.url)));
  scope.sampleRate = 44100;
  Object.defineProperty(scope, "currentFrame", { get: () => frame, configurable: true });
  scope.AudioWorkletProcessor = class {
    port = { postMessage: () => undefined };
  };
  scope.registerProcessor = (_name: string, processor: typeof Probe) => {
    Probe = processor;
  };
  await import("./probe.worklet");
});

afterAll(() => {
  for (const name of ["sampleRate", "currentFrame", "AudioWorkletProcessor", "registerProcessor"]) delete scope[name];
});

/** The samples of a 16-bit PCM mono WAV file. */
function readWav(bytes: Buffer): { rate: number; samples: Float32Array } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let rate = 0;
  for (let at = 12; at + 8 <= bytes.length;) {
    const id = bytes.toString("latin1", at, at + 4);
    const size = view.getUint32(at + 4, true);
    if (id === "fmt ") rate = view.getUint32(at + 12, true);
    if (id === "data") {
      const samples = new Float32Array(size / 2);
      for (let i = 0; i < samples.length; i++) samples[i] = view.getInt16(at + 8 + 2 * i, true) / 32768;
      return { rate, samples };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error("no data chunk");
}

describe("the detector chain on the recorded bass line", () => {
  it("confirms at least 90 % of the notes in order with in-tune steady readings", () => {
    const truth = JSON.parse(readFileSync(new URL("truth.json", fixture), "utf8")) as { notes: { midi: number; start: number; end: number }[] };
    const { rate, samples } = readWav(readFileSync(new URL("bass.wav", fixture)));
    expect(rate).toBe(44100);
    const probe = new Probe!();
    const reports: ProbeReport[] = [];
    probe.port.postMessage = (message) => reports.push(message as ProbeReport);
    const quantum = new Float32Array(128);
    frame = 0;
    for (let at = 0; at + 128 <= samples.length; at += 128) {
      quantum.set(samples.subarray(at, at + 128));
      probe.process([[quantum]]);
      frame += 128;
    }
    const pitch = createLivePitch();
    const tracker = new NoteTracker();
    const logged: { midi: number; cents: number; at: number }[] = [];
    const readings: { end: number; note: number; cents: number }[] = [];
    for (const report of reports) {
      const reading = readReport(report, false, pitch.detect);
      if (reading.kind === "none") {
        tracker.miss();
        continue;
      }
      readings.push({ end: report.endTime, note: reading.note, cents: reading.cents });
      const played = tracker.read(reading.note, reading.cents, 0.04, report.rms);
      if (played) logged.push({ midi: played.midi, cents: played.cents, at: report.endTime });
    }
    pitch.dispose();

    // In order: each note is matched to the first unused logged note of its pitch within 0.45 s of its onset.
    let next = 0;
    const delays: number[] = [];
    const firstReadings: number[] = [];
    const missed: number[] = [];
    const errors: number[] = [];
    for (const note of truth.notes) {
      const k = logged.findIndex((n, i) => i >= next && n.midi === note.midi && n.at >= note.start && n.at <= note.start + 0.45);
      if (k < 0) missed.push(note.midi);
      else {
        delays.push(logged[k].at - note.start);
        next = k + 1;
        const first = readings.find((r) => r.end >= note.start && r.note === note.midi);
        if (first) firstReadings.push(first.end - note.start);
      }
      for (const r of readings) if (r.end - 0.08 >= note.start + 0.1 && r.end <= note.end && r.note === note.midi) errors.push(r.cents);
    }
    const sorted = [...delays].sort((a, b) => a - b);
    const firstSorted = [...firstReadings].sort((a, b) => a - b);
    const wrong = readings.filter((r) => truth.notes.some((n) => r.end - 0.08 >= n.start + 0.1 && r.end <= n.end && r.note !== n.midi));
    console.log(`detector chain: ${delays.length}/${truth.notes.length} notes (missed ${JSON.stringify(missed)}), ${logged.length - delays.length} extra; ` +
      `onset to confirming report median ${(sorted[Math.ceil(sorted.length / 2) - 1] * 1000).toFixed(0)} ms, ` +
      `p90 ${(sorted[Math.ceil(sorted.length * 0.9) - 1] * 1000).toFixed(0)} ms (first reading of the note: median ` +
      `${(firstSorted[Math.ceil(firstSorted.length / 2) - 1] * 1000).toFixed(0)} ms); steady readings ${errors.length} ` +
      `(max |cents| ${Math.max(...errors.map(Math.abs))}), ${wrong.length} steady readings of another note`);
    expect(delays.length / truth.notes.length).toBeGreaterThanOrEqual(0.9);
    expect(Math.max(...errors.map(Math.abs))).toBeLessThanOrEqual(10);
  });
});
