import { readFileSync } from "node:fs";
import { beforeAll, describe, expect, it } from "vitest";
import { api, initCore } from "./core";
import { createLivePitch } from "./pitch";

beforeAll(async () => {
  await initCore(readFileSync(new URL("../../build/wasm/core.wasm", import.meta.url)));
});

const hz = (midi: number) => 440 * 2 ** ((midi - 69) / 12);

/** 80 ms of a decaying plucked tone at a probe rate, with an offset the detector must remove. */
function window(midi: number, rate: number, offset = 0.02): Float32Array {
  const n = Math.round(rate * 0.08);
  const f = hz(midi);
  return Float32Array.from({ length: n }, (_, i) => {
    const t = i / rate;
    let v = 0;
    for (let h = 1; h <= 4; h++) v += Math.sin(2 * Math.PI * f * h * (t + 0.2)) / h;
    return offset + 0.3 * Math.exp(-3 * t) * v;
  });
}

describe("live pitch through core.wasm", () => {
  it("reads probe windows from E1 to E4 at both probe rates", () => {
    const pitch = createLivePitch();
    for (const rate of [4000, 44100 / 11]) {
      for (const midi of [28, 31, 43, 52, 64]) {
        const f = pitch.detect(window(midi, rate), rate);
        expect(f, `midi ${midi} at ${rate} Hz`).toBeDefined();
        expect(Math.abs(1200 * Math.log2(f! / hz(midi)))).toBeLessThan(5);
      }
    }
    expect(pitch.detect(new Float32Array(320), 4000)).toBeUndefined();
    expect(pitch.detect(new Float32Array(0), 4000)).toBeUndefined();
    expect(pitch.detect(window(40, 4000), NaN)).toBeUndefined();
    pitch.dispose();
  });

  it("leaves the caller's samples alone and keeps one block between reports", () => {
    const pitch = createLivePitch();
    const samples = window(40, 4000);
    const copy = samples.slice();
    pitch.detect(samples, 4000);
    expect(samples).toEqual(copy);
    const size = api().memory.buffer.byteLength;
    for (let k = 0; k < 5000; k++) pitch.detect(samples, 4000);
    expect(api().memory.buffer.byteLength).toBe(size);
    pitch.dispose();
  });
});
