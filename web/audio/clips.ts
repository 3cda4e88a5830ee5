// Play clips: objects that return a stretch of song time as an AudioBuffer at the player's rate.
// WAV files in the common PCM/float subset are read slice by slice (only the bytes a block needs are
// decoded; at another rate than the player's through the core's resampler); every other file is
// decoded whole once.
import { blockResampler } from "../core/audio";
import { readWavBlock } from "./wav-block";

export interface PlayClip {
  read(from: number, to: number): Promise<AudioBuffer>;
  /**
   * The same frames as `read` as plain arrays, without an audio buffer between: the stem builder
   * copies what it keeps into buffers of its own that it reuses. The caller owns them unless `shared`.
   */
  planes?(from: number, to: number): Promise<Planes>;
}

/** Frames of a clip, one array per channel, at `rate`. */
export interface Planes {
  readonly channels: Float32Array<ArrayBuffer>[];
  readonly rate: number;
  /** Views of memory the clip keeps: read them, never change or hand them over. */
  readonly shared?: boolean;
}

/** A clip's frames as planes: its own `planes` where it has them, else views of what `read` gives. */
export async function readPlanes(clip: PlayClip, from: number, to: number): Promise<Planes> {
  if (clip.planes) return clip.planes(from, to);
  const audio = await clip.read(from, to);
  return { channels: Array.from({ length: audio.numberOfChannels }, (_, c) => audio.getChannelData(c)), rate: audio.sampleRate, shared: true };
}

export interface WavChunks {
  readonly format: Uint8Array;
  readonly dataOffset: number;
  readonly dataSize: number;
}

export interface WavFormat {
  readonly channels: number;
  readonly rate: number;
  readonly blockSize: number;
  readonly bits: number;
  readonly float: boolean;
}

const RIFF = 0x52494646;
const WAVE = 0x57415645;
const FMT = 0x666d7420;
const DATA = 0x64617461;
const maxChunks = 128;

async function bytes(file: Blob, from: number, to: number): Promise<DataView> {
  return new DataView(await file.slice(from, to).arrayBuffer());
}

/** Walks the RIFF chunk headers; null when the file cannot be streamed (not a WAV, bad sizes). */
export async function findWavChunks(file: Blob): Promise<WavChunks | null> {
  const size = file.size;
  if (size < 12) return null;
  const head = await bytes(file, 0, 12);
  if (head.getUint32(0) !== RIFF || head.getUint32(8) !== WAVE) return null;
  let format: Uint8Array | null = null;
  let offset = 12;
  for (let visited = 0; visited < maxChunks && offset + 8 <= size; visited++) {
    const header = await bytes(file, offset, offset + 8);
    const id = header.getUint32(0);
    const payloadSize = header.getUint32(4, true);
    const payload = offset + 8;
    // A placeholder or wrong size (streamed recorders write them) means: decode the file whole.
    if (payload + payloadSize > size) return null;
    if (id === FMT && payloadSize >= 16 && payloadSize <= 256) {
      format = new Uint8Array(await file.slice(payload, payload + payloadSize).arrayBuffer());
    } else if (id === DATA && format) {
      return { format, dataOffset: payload, dataSize: payloadSize };
    }
    offset = payload + payloadSize + (payloadSize % 2);
  }
  return null;
}

/** The accepted subset: integer PCM of 8/16/24/32 bits or 32-bit float, mono or stereo, 8–192 kHz. */
export function readWavFormat(format: Uint8Array): WavFormat | null {
  if (format.length < 16) return null;
  const view = new DataView(format.buffer, format.byteOffset, format.byteLength);
  let code = view.getUint16(0, true);
  if (code === 65534 && format.length >= 40) code = view.getUint32(24, true);
  const channels = view.getUint16(2, true);
  const rate = view.getUint32(4, true);
  const blockSize = view.getUint16(12, true);
  const bits = view.getUint16(14, true);
  const pcm = code === 1 && [8, 16, 24, 32].includes(bits);
  const float = code === 3 && bits === 32;
  if (!pcm && !float) return null;
  if (channels !== 1 && channels !== 2) return null;
  if (rate < 8000 || rate > 192000) return null;
  if (blockSize !== (channels * bits) / 8) return null;
  return { channels, rate, blockSize, bits, float };
}

/** A minimal WAV file around a slice of sample bytes, with the original format block. */
export function wrapWavSlice(format: Uint8Array, slice: Uint8Array): Uint8Array {
  const n = format.length;
  const d = slice.length;
  const formatPad = n % 2;
  const out = new Uint8Array(28 + n + formatPad + d + (d % 2));
  const view = new DataView(out.buffer);
  view.setUint32(0, RIFF);
  view.setUint32(4, 20 + n + formatPad + d + (d % 2), true);
  view.setUint32(8, WAVE);
  view.setUint32(12, FMT);
  view.setUint32(16, n, true);
  out.set(format, 20);
  view.setUint32(20 + n + formatPad, DATA);
  view.setUint32(24 + n + formatPad, d, true);
  out.set(slice, 28 + n + formatPad);
  return out;
}

function silence(channels: number, rate: number, frames = 1): AudioBuffer {
  return new AudioBuffer({ numberOfChannels: Math.max(1, channels), length: frames, sampleRate: rate });
}

/** Frames a to b of a decoded buffer, as a new buffer (one silent frame when empty). */
export function copyFrames(source: AudioBuffer, from: number, to: number): AudioBuffer {
  const rate = source.sampleRate;
  const a = Math.min(source.length, Math.round(from * rate));
  const b = Math.min(source.length, Math.round(to * rate));
  const out = silence(source.numberOfChannels, rate, Math.max(1, b - a));
  if (b > a) {
    for (let c = 0; c < source.numberOfChannels; c++) out.copyToChannel(source.getChannelData(c).subarray(a, b), c);
  }
  return out;
}

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/**
 * Turns sample bytes already at the player's rate into one new array per channel without the platform
 * decoder, which costs several times more for the same integer-to-float scaling when nothing is
 * resampled. Null when the layout is one the platform must handle.
 */
export function convertPcmPlanes(slice: ArrayBuffer, format: WavFormat): Float32Array<ArrayBuffer>[] | null {
  if (!littleEndian) return null;
  const { channels, bits } = format;
  const frames = Math.floor(slice.byteLength / format.blockSize);
  if (frames < 1) return null;
  if (!format.float && ![8, 16, 24, 32].includes(bits)) return null;
  const targets = Array.from({ length: channels }, () => new Float32Array(frames));
  const n = frames * channels;
  // The platform decoder scales integers asymmetrically so that both full-scale codes reach ±1.
  const half = 2 ** (bits - 1);
  const below = 1 / half;
  const above = 1 / (half - 1);
  const scatter = (source: ArrayLike<number>, bias = 0) => {
    for (let c = 0; c < channels; c++) {
      const target = targets[c];
      for (let i = c, k = 0; i < n; i += channels, k++) {
        const x = source[i] - bias;
        target[k] = x < 0 ? x * below : x * above;
      }
    }
  };
  if (format.float) {
    const source = new Float32Array(slice, 0, n);
    for (let c = 0; c < channels; c++) {
      const target = targets[c];
      for (let i = c, k = 0; i < n; i += channels, k++) target[k] = source[i];
    }
  } else if (bits === 16) scatter(new Int16Array(slice, 0, n));
  else if (bits === 32) scatter(new Int32Array(slice, 0, n));
  else if (bits === 8) scatter(new Uint8Array(slice, 0, n), 128);
  else {
    const bytes = new Uint8Array(slice);
    for (let c = 0; c < channels; c++) {
      const target = targets[c];
      for (let at = 3 * c, k = 0; k < frames; at += format.blockSize, k++) {
        // Shift the top byte into the sign bit and back to sign-extend.
        const x = ((bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) << 8) >> 8;
        target[k] = x < 0 ? x * below : x * above;
      }
    }
  }
  return targets;
}

function planesBuffer(planes: readonly Float32Array<ArrayBuffer>[], rate: number): AudioBuffer {
  const out = silence(planes.length, rate, Math.max(1, planes[0].length));
  planes.forEach((plane, c) => out.copyToChannel(plane, c));
  return out;
}

/** A decoded buffer's frames as arrays of their own (the platform's buffers are not the caller's to hand on). */
const bufferPlanes = (audio: AudioBuffer): Planes =>
  ({ channels: Array.from({ length: audio.numberOfChannels }, (_, c) => audio.getChannelData(c).slice()), rate: audio.sampleRate });

const silentPlanes = (channels: number, rate: number): Planes =>
  ({ channels: Array.from({ length: Math.max(1, channels) }, () => new Float32Array(1)), rate });

function wavSliceReader(file: Blob, chunks: WavChunks, format: WavFormat, rate: number): PlayClip {
  let decoder: OfflineAudioContext | undefined;
  const platform = (bytes: ArrayBuffer) => {
    decoder ??= new OfflineAudioContext(format.channels, 1, rate);
    return decoder.decodeAudioData(wrapWavSlice(chunks.format, new Uint8Array(bytes)).buffer as ArrayBuffer);
  };
  const resampler = format.rate === rate ? null : blockResampler(format.rate, rate);
  const fileFrames = Math.floor(chunks.dataSize / format.blockSize);
  const bytesOf = (l: number, u: number) => file.slice(chunks.dataOffset + l, chunks.dataOffset + u).arrayBuffer();

  /**
   * The frames of [from, to): planes from the worker when it runs (read, converted and resampled off
   * the page thread), else read here; `into` makes the page's own conversion go straight into a buffer.
   */
  async function load(from: number, to: number, into: boolean): Promise<Planes | AudioBuffer> {
    if (resampler) {
      // Frames at the player's rate counted from the file's start; the core's filter reads the
      // input frames around them, so blocks join without a seam.
      const first = Math.round(from * rate);
      const last = Math.min(Math.round(to * rate), Math.round((fileFrames * rate) / format.rate));
      if (last <= first) return silentPlanes(format.channels, rate);
      const [a, b] = resampler.span(first, last - first);
      const l = Math.max(0, a) * format.blockSize;
      const u = Math.min(fileFrames, Math.max(0, b)) * format.blockSize;
      const planes = await readWavBlock({
        file, byteFrom: chunks.dataOffset + l, byteTo: chunks.dataOffset + Math.max(l, u), layout: format,
        resample: { from: format.rate, to: rate, inputStart: Math.max(0, a), outFirst: first, count: last - first },
      });
      if (planes) return { channels: planes, rate };
      const bytes = u > l ? new Uint8Array(await bytesOf(l, u)) : new Uint8Array(0);
      if (!into) return { channels: resampler.convert(bytes, format, Math.max(0, a), first, last - first), rate };
      // The core's output goes straight from its memory into the buffer.
      const out = silence(format.channels, rate, last - first);
      resampler.convertInto(bytes, format, Math.max(0, a), first, last - first, (c, plane) => out.copyToChannel(plane, c));
      return out;
    }
    const l = Math.min(chunks.dataSize, Math.round(from * format.rate) * format.blockSize);
    const u = Math.min(chunks.dataSize, Math.round(to * format.rate) * format.blockSize);
    if (u <= l) return silentPlanes(format.channels, rate);
    if (format.rate === rate) {
      const planes = await readWavBlock({ file, byteFrom: chunks.dataOffset + l, byteTo: chunks.dataOffset + u, layout: format, resample: null });
      if (planes && planes[0].length > 0) return { channels: planes, rate };
    }
    const bytes = await bytesOf(l, u);
    const converted = format.rate === rate ? convertPcmPlanes(bytes, format) : null;
    if (converted) return { channels: converted, rate };
    return platform(bytes);
  }

  return {
    async read(from: number, to: number): Promise<AudioBuffer> {
      const got = await load(from, to, true);
      return "channels" in got ? planesBuffer(got.channels, got.rate) : got;
    },
    async planes(from: number, to: number): Promise<Planes> {
      const got = await load(from, to, false);
      return "channels" in got ? got : bufferPlanes(got);
    },
  };
}

async function wholeFileReader(file: Blob, rate: number): Promise<PlayClip> {
  const decoded = await new OfflineAudioContext(1, 1, rate).decodeAudioData(await file.arrayBuffer());
  return { read: async (from, to) => copyFrames(decoded, from, to) };
}

/** Samples kept beside the files they were written to, by file. */
const kept = new WeakMap<Blob, Planes>();

/**
 * Keeps `channels` as the samples of `file` (a WAV file just written from them, at `rate`): a clip of
 * that file at the same rate reads them from memory rather than from the file, which the platform
 * reads back at tens of megabytes a second. They live as long as the file does.
 */
export function keepSamples(file: Blob, channels: readonly Float32Array<ArrayBuffer>[], rate: number): void {
  kept.set(file, { channels: [...channels], rate });
}

/** A clip over samples in memory: the frames a WAV file of them gives, without reading the file. */
function memoryClip({ channels, rate }: Planes): PlayClip {
  const frames = channels[0].length;
  const range = (from: number, to: number) => [Math.min(frames, Math.round(from * rate)), Math.min(frames, Math.round(to * rate))];
  return {
    async read(from: number, to: number): Promise<AudioBuffer> {
      const [a, b] = range(from, to);
      return planesBuffer(channels.map((channel) => channel.subarray(a, Math.max(a, b))), rate);
    },
    async planes(from: number, to: number): Promise<Planes> {
      const [a, b] = range(from, to);
      if (b <= a) return silentPlanes(channels.length, rate);
      return { channels: channels.map((channel) => channel.subarray(a, b)), rate, shared: true };
    },
  };
}

export async function createPlayClip(file: Blob, rate: number): Promise<PlayClip> {
  const samples = kept.get(file);
  if (samples && samples.rate === rate) return memoryClip(samples);
  const chunks = await findWavChunks(file);
  const format = chunks && readWavFormat(chunks.format);
  if (chunks && format) return wavSliceReader(file, chunks, format, rate);
  return wholeFileReader(file, rate);
}

/** A clip over samples already in memory (the demo render), kept at their own rate. */
export function samplesClip(samples: Float32Array<ArrayBuffer>, rate: number): PlayClip {
  let whole: AudioBuffer | undefined;
  return {
    async read(from: number, to: number): Promise<AudioBuffer> {
      if (!whole) {
        whole = silence(1, rate, Math.max(1, samples.length));
        whole.copyToChannel(samples, 0);
      }
      return copyFrames(whole, from, to);
    },
  };
}
