// A small WAV writer for generated buffers: 16-bit PCM or 32-bit IEEE float, interleaved.

export type SampleFormat = "pcm16" | "float32";

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** A WAV file's bytes of `frames` frames, header written and samples still zero. */
export function emptyWav(channelCount: number, frames: number, sampleRate: number, sampleFormat: SampleFormat): Uint8Array<ArrayBuffer> {
  const bytesPerSample = sampleFormat === "pcm16" ? 2 : 4;
  const blockSize = channelCount * bytesPerSample;
  const dataSize = frames * blockSize;
  const bytes = new Uint8Array(44 + dataSize);
  const view = new DataView(bytes.buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) bytes[offset + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, bytes.length - 8, true);
  ascii(8, "WAVEfmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, sampleFormat === "pcm16" ? 1 : 3, true);
  view.setUint16(22, channelCount, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * blockSize, true);
  view.setUint16(32, blockSize, true);
  view.setUint16(34, bytesPerSample * 8, true);
  ascii(36, "data");
  view.setUint32(40, dataSize, true);
  return bytes;
}

/** Where the samples of a float WAV made by `emptyWav` start (4-aligned, so a Float32Array fits). */
export const wavDataOffset = 44;

export function writeWav(channels: readonly Float32Array[], sampleRate: number, sampleFormat: SampleFormat): Uint8Array {
  const channelCount = channels.length;
  const frames = channelCount > 0 ? channels[0].length : 0;
  const bytesPerSample = sampleFormat === "pcm16" ? 2 : 4;
  const bytes = emptyWav(channelCount, frames, sampleRate, sampleFormat);
  const view = new DataView(bytes.buffer);
  // Float samples go through a typed view (the data starts 4-aligned at 44): a whole separated song
  // is tens of millions of samples, too many for one DataView call each on the page thread.
  if (sampleFormat === "float32" && littleEndian) {
    const out = new Float32Array(bytes.buffer, 44, frames * channelCount);
    if (channelCount === 1) out.set(channels[0].subarray(0, frames));
    else {
      for (let c = 0; c < channelCount; c++) {
        const source = channels[c];
        for (let k = 0, at = c; k < frames; k++, at += channelCount) out[at] = source[k];
      }
    }
    return bytes;
  }
  let offset = 44;
  for (let k = 0; k < frames; k++) {
    for (let c = 0; c < channelCount; c++) {
      const value = channels[c][k];
      if (sampleFormat === "float32") {
        view.setFloat32(offset, value, true);
      } else {
        // Truncation toward zero keeps −1.0 at −32767, symmetric with +1.0.
        const clamped = value > 1 ? 1 : value < -1 ? -1 : value || 0;
        view.setInt16(offset, Math.trunc(clamped * 32767), true);
      }
      offset += bytesPerSample;
    }
  }
  return bytes;
}
