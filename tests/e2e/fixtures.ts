// The shared recordings and small generated WAV files for the browser tests.
import { join, resolve } from "node:path";
import { writePcm16Wav } from "../../scripts/bench-wav.mjs";

export const fixtures = process.env.VARNOK_FIXTURES ?? resolve(import.meta.dirname, "../../../shared/fixtures");

/** A file of the shared acoustic-bass song (mix.wav, bass.wav, no_bass.wav, truth.json, …). */
export const song = (name: string) => join(fixtures, "song-acoustic-bass", name);

/** Writes a mono 16-bit WAV of `frames` samples at `rate` to `path`; `sample(i)` gives each as an integer. */
export function writeMonoWav(path: string, rate: number, frames: number, sample: (i: number) => number): string {
  return writePcm16Wav(path, rate, 1, frames, (i: number) => sample(i));
}
