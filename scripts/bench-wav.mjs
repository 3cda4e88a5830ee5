// Long WAV files for the benchmarks, made of a short recording's frames repeated.
import { readFileSync, writeFileSync } from "node:fs";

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
  const frames = Math.round(seconds * rate);
  const out = Buffer.alloc(44 + frames * 4);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + frames * 4, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(2, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * 4, 28);
  out.writeUInt16LE(4, 32);
  out.writeUInt16LE(16, 34);
  out.write("data", 36);
  out.writeUInt32LE(frames * 4, 40);
  for (let i = 0; i < frames; i++) {
    const at = (i % sourceFrames) * 2 * channels;
    const left = pcm.readInt16LE(at);
    out.writeInt16LE(left, 44 + i * 4);
    out.writeInt16LE(channels === 2 ? pcm.readInt16LE(at + 2) : left, 46 + i * 4);
  }
  writeFileSync(path, out);
  return path;
}
