// Generated 16-bit WAV files for the benchmarks and the browser tests.
import { readFileSync, writeFileSync } from "node:fs";

/**
 * Writes a 16-bit PCM WAV of `frames` frames and `channels` channels at `rate` to `path`;
 * `sample(i, channel)` gives each sample as an integer.
 */
export function writePcm16Wav(path, rate, channels, frames, sample) {
  const frameBytes = 2 * channels;
  const out = Buffer.alloc(44 + frames * frameBytes);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + frames * frameBytes, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(channels, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * frameBytes, 28);
  out.writeUInt16LE(frameBytes, 32);
  out.writeUInt16LE(16, 34);
  out.write("data", 36);
  out.writeUInt32LE(frames * frameBytes, 40);
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) out.writeInt16LE(sample(i, c), 44 + i * frameBytes + 2 * c);
  }
  writeFileSync(path, out);
  return path;
}

/**
 * Writes a stereo 16-bit WAV of `seconds` at `rate` to `path`: the source's frames repeated (a mono
 * source copied to both sides). The frames keep their values whatever the rate, so at another rate
 * the sound is shifted, which no benchmark minds.
 */
export function repeatWav(source, seconds, path, rate = 44100) {
  const bytes = readFileSync(source);
  const channels = bytes.readUInt16LE(22);
  let data = 12;
  while (bytes.toString("ascii", data, data + 4) !== "data") data += 8 + bytes.readUInt32LE(data + 4);
  const pcm = bytes.subarray(data + 8, data + 8 + bytes.readUInt32LE(data + 4));
  const sourceFrames = pcm.length / (2 * channels);
  return writePcm16Wav(path, rate, 2, Math.round(seconds * rate), (i, c) =>
    pcm.readInt16LE((i % sourceFrames) * 2 * channels + 2 * Math.min(c, channels - 1)));
}
