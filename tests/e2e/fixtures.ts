// The shared recordings and small generated WAV files for the browser tests.
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

export const fixtures = process.env.VARNOK_FIXTURES ?? resolve(import.meta.dirname, "../../../shared/fixtures");

/** A file of the shared acoustic-bass song (mix.wav, bass.wav, no_bass.wav, truth.json, …). */
export const song = (name: string) => join(fixtures, "song-acoustic-bass", name);

/** Writes a mono 16-bit WAV of `frames` samples at `rate` to `path`; `sample(i)` gives each as an integer. */
export function writeMonoWav(path: string, rate: number, frames: number, sample: (i: number) => number): string {
  const bytes = Buffer.alloc(44 + frames * 2);
  bytes.write("RIFF", 0);
  bytes.writeUInt32LE(36 + frames * 2, 4);
  bytes.write("WAVEfmt ", 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36);
  bytes.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) bytes.writeInt16LE(sample(i), 44 + i * 2);
  writeFileSync(path, bytes);
  return path;
}
