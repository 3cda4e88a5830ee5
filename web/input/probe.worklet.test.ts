// The input probe driven quantum by quantum with the worklet scope's globals stood in for.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { ProbeReport } from "./probe-report";

interface ProbeLike {
  process(inputs: Float32Array[][]): boolean;
  readonly stride: number;
  readonly rate: number;
  readonly left: Float32Array;
  port: { postMessage: (message: unknown, transfer: Transferable[]) => void };
}
type ProbeClass = new () => ProbeLike;

const scope = globalThis as unknown as Record<string, unknown>;
let frame = 0;
let registered: { name: string; probe: ProbeClass } | undefined;
const quantum = 128;

beforeAll(async () => {
  scope.sampleRate = 48000;
  Object.defineProperty(scope, "currentFrame", { get: () => frame, configurable: true });
  scope.AudioWorkletProcessor = class {
    port = { postMessage: vi.fn() };
  };
  scope.registerProcessor = (name: string, probe: ProbeClass) => {
    registered = { name, probe };
  };
  await import("./probe.worklet");
});

afterAll(() => {
  for (const name of ["sampleRate", "currentFrame", "AudioWorkletProcessor", "registerProcessor"]) delete scope[name];
});

/** Runs `seconds` of input through a fresh probe; `channel(c, frame)` gives each sample. */
function run(rate: number, seconds: number, channels: number, channel: (c: number, at: number) => number) {
  scope.sampleRate = rate;
  frame = 0;
  const probe = new registered!.probe();
  const reports: { at: number; report: ProbeReport; transfer: Transferable[] }[] = [];
  probe.port.postMessage = (message, transfer) => reports.push({ at: frame, report: message as ProbeReport, transfer });
  const blocks = Math.ceil((seconds * rate) / quantum);
  const buffers = Array.from({ length: channels }, () => new Float32Array(quantum));
  for (let b = 0; b < blocks; b++) {
    for (let c = 0; c < channels; c++) for (let i = 0; i < quantum; i++) buffers[c][i] = channel(c, frame + i);
    expect(probe.process([buffers])).toBe(true);
    frame += quantum;
  }
  return { probe, reports };
}

describe("input probe", () => {
  it("registers as input-probe and decimates to about 4 kHz with an 80 ms ring", () => {
    expect(registered?.name).toBe("input-probe");
    for (const [rate, stride, ring] of [[48000, 12, 320], [44100, 11, 321], [16000, 4, 320], [3000, 1, 240]]) {
      const { probe } = run(rate, 0, 1, () => 0);
      expect([probe.stride, probe.left.length]).toEqual([stride, ring]);
      expect(probe.rate).toBeCloseTo(rate / stride, 9);
    }
  });

  it("reports nothing before the ring is full, then every 1/25 s of input, with the block's times", () => {
    const { reports } = run(48000, 1, 1, (_c, at) => Math.sin(at / 20));
    // 320 probe samples = 3840 input frames = 30 quanta; the first report follows that quantum.
    expect(reports[0].at).toBe(29 * quantum);
    expect(reports[0].report.endTime).toBeCloseTo((30 * quantum) / 48000, 12);
    expect(reports[0].report.blockTime).toBeCloseTo(quantum / 48000, 12);
    const ends = reports.map((r) => Math.round(r.report.endTime * 48000));
    for (let k = 1; k < ends.length; k++) {
      expect(ends[k] - ends[k - 1]).toBeGreaterThanOrEqual(48000 / 25);
      expect(ends[k] - ends[k - 1]).toBeLessThan(48000 / 25 + quantum);
    }
    expect(reports.length).toBe(24);
  });

  it("hands over the louder channel oldest first as a transferred buffer, with its rms", () => {
    // Left quiet, right a ramp of probe-sample numbers: the unrolled ring must be the last 320 ramp values.
    const { probe, reports } = run(48000, 0.5, 2, (c, at) => (c === 0 ? 0.001 : Math.floor(at / 12) / 1000));
    const last = reports.at(-1)!;
    const end = Math.round(last.report.endTime * 48000) / 12;
    const want = Array.from({ length: 320 }, (_, k) => (end - 320 + k) / 1000);
    expect(Array.from(last.report.samples, (v) => Math.round(v * 1000) / 1000)).toEqual(want.map((v) => Math.round(v * 1000) / 1000));
    expect(last.transfer).toEqual([last.report.samples.buffer]);
    const rms = Math.sqrt(want.reduce((s, v) => s + v * v, 0) / 320);
    expect(last.report.rms).toBeCloseTo(rms, 3);
    expect(last.report.rate).toBe(probe.rate);
    // Every report owns its buffer.
    expect(new Set(reports.map((r) => r.report.samples.buffer)).size).toBe(reports.length);
  });

  it("keeps a mono input on the left ring and ignores empty blocks", () => {
    const { reports } = run(44100, 0.3, 1, () => -0.25);
    expect(reports.length).toBeGreaterThan(0);
    for (const { report } of reports) {
      expect(report.samples.every((v) => Math.abs(v + 0.25) < 1e-6)).toBe(true);
      expect(report.rms).toBeCloseTo(0.25, 6);
    }
    scope.sampleRate = 48000;
    const probe = new registered!.probe();
    expect(probe.process([])).toBe(true);
    expect(probe.process([[new Float32Array(0)]])).toBe(true);
  });

  it("allocates no typed array per quantum, only one buffer per report", () => {
    const Original = Float32Array;
    let made = 0;
    scope.Float32Array = new Proxy(Original, {
      construct(target, args) {
        made += 1;
        return Reflect.construct(target, args);
      },
    });
    try {
      scope.sampleRate = 48000;
      frame = 0;
      const probe = new registered!.probe();
      let reports = 0;
      probe.port.postMessage = () => (reports += 1);
      made = 0;
      const block = new Original(quantum).fill(0.1);
      for (let b = 0; b < 375 * 4; b++) {
        probe.process([[block, block]]);
        frame += quantum;
      }
      expect(reports).toBeGreaterThan(90);
      expect(made).toBe(reports);
    } finally {
      scope.Float32Array = Original;
    }
  });
});
