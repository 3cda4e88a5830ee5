import { readFileSync } from "node:fs";
import { beforeAll, describe, expect, it } from "vitest";
import { blockResampler, convertWavBytes } from "./audio";
import { initCore } from "./core";

beforeAll(async () => {
  await initCore(readFileSync(new URL("../../build/wasm/core.wasm", import.meta.url)));
});

const floatLayout = { channels: 1, bits: 32, float: true };

// A linear sweep from 20 Hz to `top` and white noise limited to `top` (96 random sines, RMS 0.25).
function sweep(top: number, seconds: number): (t: number) => number {
  return (t) => 0.5 * Math.sin(2 * Math.PI * (20 * t + ((top - 20) * t * t) / (2 * seconds)));
}
function noise(top: number, seed: number): (t: number) => number {
  const parts: [number, number][] = [];
  for (let i = 0; i < 96; i++) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const hz = 20 + ((top - 20) * (seed >>> 8)) / 2 ** 24;
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    parts.push([hz, (2 * Math.PI * (seed >>> 8)) / 2 ** 24]);
  }
  return (t) => 0.036 * parts.reduce((sum, [hz, phase]) => sum + Math.sin(2 * Math.PI * hz * t + phase), 0);
}

const floatBytes = (x: (t: number) => number, rate: number, frames: number) =>
  new Uint8Array(Float32Array.from({ length: frames }, (_, n) => x(n / rate)).buffer);

describe("WAV blocks through core.wasm", () => {
  it("resamples a sweep and band-limited noise within 1.5e-4 of the signal sampled at the new rate", () => {
    const seconds = 0.4;
    for (const [from, to] of [[44100, 48000], [48000, 44100], [22050, 44100]]) {
      const top = 0.35 * Math.min(from, to);
      const resampler = blockResampler(from, to)!;
      expect(resampler).not.toBeNull();
      for (const [name, signal] of [["sweep", sweep(top, seconds)], ["noise", noise(top, from)]] as const) {
        const frames = Math.round(seconds * to);
        const [out] = resampler.convert(floatBytes(signal, from, Math.round(seconds * from)), floatLayout, 0, 0, frames);
        const margin = 80;
        let error = 0;
        for (let j = margin; j < frames - margin; j++) error = Math.max(error, Math.abs(out[j] - signal(j / to)));
        expect(error, `${from} -> ${to} ${name}`).toBeLessThan(1.5e-4);
      }
    }
  }, 30_000); // some 10 million sines in plain JavaScript for the references

  it("reads blocks that join the whole conversion bit for bit, from only the frames each needs", () => {
    const resampler = blockResampler(48000, 44100)!;
    const bytes = floatBytes(noise(16000, 9), 48000, 48000);
    const [whole] = resampler.convert(bytes, floatLayout, 0, 0, 44100);
    const joined = new Float32Array(44100);
    for (let at = 0; at < 44100; at += 4410) {
      const [a, b] = resampler.span(at, 4410);
      const first = Math.max(0, a);
      const part = bytes.subarray(first * 4, Math.min(48000, b) * 4);
      joined.set(resampler.convert(part, floatLayout, first, at, 4410)[0], at);
    }
    expect(joined).toEqual(whole);
    expect(blockResampler(44101, 48000)).toBeNull();
  }, 30_000);

  it("converts every accepted layout as the platform decoders scale it", () => {
    const cases: [string, { channels: number; bits: number; float: boolean }, number[], number[]][] = [
      // Stereo: frames (0x00, 0xff) and (0x80, 0xc0); read back left channel first.
      ["8-bit", { channels: 2, bits: 8, float: false }, [0x00, 0xff, 0x80, 0xc0], [-1, 0, 1, 64 / 127]],
      ["16-bit", { channels: 1, bits: 16, float: false }, [0x00, 0x80, 0xff, 0x7f, 0xff, 0xff], [-1, 1, -1 / 32768]],
      ["24-bit", { channels: 1, bits: 24, float: false }, [0x00, 0x00, 0x80, 0xff, 0xff, 0x7f], [-1, 1]],
      ["32-bit", { channels: 1, bits: 32, float: false }, [0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00], [-1, 1 / 2147483647]],
      ["float", { channels: 1, bits: 32, float: true }, [0x00, 0x00, 0x00, 0x3f], [0.5]],
    ];
    for (const [name, layout, bytes, want] of cases) {
      const planes = convertWavBytes(Uint8Array.from(bytes), layout);
      expect(planes.flatMap((plane) => [...plane]), name).toEqual(want.map((v) => Math.fround(v)));
    }
  });
});
