// The stem builder reads each source only as far as its filters look. Against the plain way (every
// source read with both one-second margins, every stem derived over the whole read and cut back to
// the block), it must give the same stems, sample for sample, for every kind of source set. The
// kernels are core.wasm's; the clips, the buffers and the offline low shelf stand in for the
// platform's (the stand-in shelf, like the platform's biquad, looks only backwards).
import { readFileSync } from "node:fs";
import { beforeAll, describe, expect, it } from "vitest";
import { initCore } from "../core/core";
import { blendToward, kickBody, kickComponent, resynthesizeKick, subtractChannel, type Window } from "../core/stems";
import type { PlayClip } from "./clips";
import type { StemKind } from "./mixer";
import { StemBufferPool } from "./stem-buffers";
import { createStemBuilder, type KickRecord, type PlaybackSources, type StemSet } from "./stems";

class Buffer {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  private readonly data: Float32Array[];
  constructor({ numberOfChannels, length, sampleRate }: { numberOfChannels: number; length: number; sampleRate: number }) {
    this.numberOfChannels = numberOfChannels;
    this.length = length;
    this.sampleRate = sampleRate;
    this.data = Array.from({ length: numberOfChannels }, () => new Float32Array(length));
  }
  getChannelData(c: number) {
    return this.data[c];
  }
  copyToChannel(source: Float32Array, c: number) {
    this.data[c].set(source.subarray(0, this.length));
  }
}

// A causal one-pole low cut in place of the platform's shelf: what matters is that it looks backwards.
class Offline {
  constructor(readonly channels: number, readonly length: number, readonly rate: number) {}
  input?: Buffer;
  startRendering() {
    const out = new Buffer({ numberOfChannels: this.channels, length: this.length, sampleRate: this.rate });
    for (let c = 0; c < this.channels; c++) {
      const x = this.input!.getChannelData(c);
      const y = out.getChannelData(c);
      let low = 0;
      for (let i = 0; i < this.length; i++) {
        low += 0.05 * ((x[i] ?? 0) - low);
        y[i] = x[i] - 0.9 * low;
      }
    }
    return Promise.resolve(out);
  }
}

const rate = 8000;
const songLength = 14;

beforeAll(async () => {
  await initCore(readFileSync(new URL("../../build/wasm/core.wasm", import.meta.url)));
  Object.assign(globalThis, {
    AudioBuffer: Buffer,
    OfflineAudioContext: Offline,
    AudioBufferSourceNode: class {
      constructor(readonly context: Offline, { buffer }: { buffer: Buffer }) {
        context.input = buffer;
      }
      connect<T>(to: T) {
        return to;
      }
      start() {}
    },
    BiquadFilterNode: class {
      connect<T>(to: T) {
        return to;
      }
    },
  });
});

/** A bass tone with a kick-like burst every half second, `seconds` long, one or two channels. */
function signal(seconds: number, channels: number, seed: number): Float32Array[] {
  return Array.from({ length: channels }, (_, c) => {
    const out = new Float32Array(Math.round(seconds * rate));
    for (let i = 0; i < out.length; i++) {
      const t = i / rate;
      const since = t % 0.5;
      out[i] = 0.3 * Math.sin(2 * Math.PI * (55 + 10 * seed + c) * t) + 0.6 * Math.exp(-since * 30) * Math.sin(2 * Math.PI * 60 * since);
    }
    return out;
  });
}

/** A clip over samples as the platform's readers answer: frames round(from·R) on, one silent frame past the end. */
function clip(channels: Float32Array[]): PlayClip {
  return {
    read: async (from, to) => {
      const a = Math.min(channels[0].length, Math.round(from * rate));
      const b = Math.min(channels[0].length, Math.round(to * rate));
      const out = new Buffer({ numberOfChannels: channels.length, length: Math.max(1, b - a), sampleRate: rate });
      channels.forEach((channel, c) => out.copyToChannel(channel.subarray(a, b), c));
      return out as unknown as AudioBuffer;
    },
  };
}

const channelsOf = (b: AudioBuffer) => Array.from({ length: b.numberOfChannels }, (_, c) => b.getChannelData(c));
const bufferOf = (channels: Float32Array[]) => {
  const out = new Buffer({ numberOfChannels: channels.length, length: Math.max(1, channels[0].length), sampleRate: rate });
  channels.forEach((channel, c) => out.copyToChannel(channel, c));
  return out as unknown as AudioBuffer;
};

/** The kick body filtered here; like the page's worker it leaves arrays it is not given as they were. */
async function kickBodyHere<T>(input: readonly Float32Array[], _rate: number, skip: number, owned: boolean,
  take: (planes: Float32Array<ArrayBuffer>[]) => T): Promise<T | undefined> {
  const channels = input.map((channel) => {
    const copy = owned ? channel : channel.slice();
    kickBody(copy, rate);
    return copy.subarray(skip) as Float32Array<ArrayBuffer>;
  });
  return channels[0].length ? take(channels) : undefined;
}

/** The plain way: everything read over r0..r1, derived whole, cut back to the block. */
async function plainStems(s: PlaybackSources, from: number, to: number): Promise<Record<string, Float32Array[]>> {
  const r0 = Math.max(0, from - 1);
  const r1 = to + 1;
  const read = (c?: PlayClip) => c?.read(r0, r1);
  const [full, backing, bass, kick] = await Promise.all([read(s.full?.clip), read(s.separate?.clip), read(s.bass), read(s.kick)]);
  const component = (b: AudioBuffer, w?: readonly Window[]) => {
    const out = w?.length ? channelsOf(b).map((c) => kickComponent(c, rate, w, r0, r1)) : [];
    return out.length && out.every(Boolean) ? bufferOf(out as Float32Array[]) : undefined;
  };
  const made: Partial<Record<StemKind, AudioBuffer | undefined>> = {};
  if (full) Object.assign(made, { full, fullKick: kick ?? component(full, s.full?.kick?.hits) });
  if (bass) Object.assign(made, { bass, bassKick: component(bass, s.bassKicks) });
  if (kick) made.kickBody = await kickBodyHere(channelsOf(kick), rate, 0, false, bufferOf);
  if (backing) Object.assign(made, { reduced: backing, reducedKick: kick ?? component(backing, s.separate?.kick?.hits) });
  else if (full && s.subtract && bass) {
    const b = channelsOf(bass);
    const pick = (c: number) => full.numberOfChannels === 1 && b.length === 2 ? b[0].map((x, i) => (x + b[1][i]) / 2) : b[c] ?? b[0];
    const reduced = bufferOf(channelsOf(full).map((c, n) => subtractChannel(c, pick(n))));
    Object.assign(made, { reduced, reducedKick: component(reduced, s.full?.kick?.hits) });
  } else if (full) {
    const shelf = new Offline(full.numberOfChannels, full.length, rate);
    shelf.input = full as unknown as Buffer;
    const reduced = (await shelf.startRendering()) as unknown as AudioBuffer;
    made.reduced = reduced;
    const record = s.full?.kick;
    if (record?.pattern) {
      const k = resynthesizeKick(full.length, rate, record.pattern, r0, r1, record.calibration ?? 0.92);
      made.reducedKick = k && bufferOf(channelsOf(full).map(() => k));
    } else if (record?.hits?.length) {
      const out = channelsOf(reduced).map((c, n) => {
        const blended = blendToward(c, channelsOf(full)[n], rate, record.hits!, r0, r1);
        return blended && subtractChannel(blended, c);
      });
      made.reducedKick = out.every(Boolean) ? bufferOf(out as Float32Array[]) : undefined;
    }
  }
  const stems: Record<string, Float32Array[]> = {};
  for (const [kind, b] of Object.entries(made)) {
    if (!b) continue;
    const first = Math.round((from - r0) * rate);
    const end = Math.min(b.length, Math.round((to - r0) * rate));
    if (first < end) stems[kind] = channelsOf(b).map((c) => c.slice(first, end));
  }
  return stems;
}

const plain = (stems: StemSet) => Object.fromEntries(Object.entries(stems).map(([kind, b]) => [kind, channelsOf(b).map((c) => c.slice())]));

const hits: Window[] = Array.from({ length: 28 }, (_, k) => ({ start: 0.5 * k, end: 0.5 * k + 0.12 }));
const someHits: Window[] = [{ start: 2.5, end: 2.62 }, { start: 9.95, end: 10.1 }];
const pattern: KickRecord["pattern"] = {
  hits: [{ index: 50, scale: 1 }, { index: 395, scale: 2 }, { index: 799, scale: 0.7 }, { index: 1190, scale: 1.2 }],
  averaged: Array.from({ length: 40 }, (_, k) => Math.sin(k / 3) * Math.exp(-k / 12)),
  sampleRate: 100,
};

const song = clip(signal(songLength, 2, 0));
const cases: [string, PlaybackSources][] = [
  ["a separated song: backing, bass and kick tracks", { full: { clip: song, kick: { hits } }, separate: { clip: clip(signal(songLength, 2, 1)), kick: { hits } }, bass: clip(signal(songLength, 2, 2)), kick: clip(signal(songLength, 2, 3)), bassKicks: someHits, subtract: false }],
  ["a loaded backing without a kick track", { full: { clip: song, kick: { hits: someHits } }, separate: { clip: clip(signal(9, 2, 1)), kick: { hits } }, bassKicks: [], subtract: false }],
  ["subtract mode, stereo", { full: { clip: song, kick: { hits: someHits } }, bass: clip(signal(songLength, 2, 2)), bassKicks: [{ start: 6.5, end: 6.6 }], subtract: true }],
  ["subtract mode, a mono song and a stereo bass", { full: { clip: clip(signal(songLength, 1, 0)), kick: { hits } }, bass: clip(signal(songLength, 2, 2)), bassKicks: [], subtract: true }],
  ["the low shelf with the song's hits", { full: { clip: song, kick: { hits: someHits } }, bassKicks: [], subtract: false }],
  ["the low shelf with a learned pattern", { full: { clip: song, kick: { hits: someHits, pattern, calibration: 1.3 } }, bassKicks: [], subtract: false }],
  ["the low shelf without a kick record, and a short bass", { full: { clip: song }, bass: clip(signal(6.5, 1, 2)), bassKicks: hits, subtract: false }],
  ["a lone bass ending inside a block, and a kick track ending before one", { bass: clip(signal(9, 2, 2)), kick: clip(signal(7.5, 1, 3)), bassKicks: someHits, subtract: false }],
];

describe("the stem builder against the plain way", () => {
  it.each(cases)("%s: the same stems in every block", { timeout: 60_000 }, async (_, sources) => {
    const build = createStemBuilder(kickBodyHere);
    for (let k = 0; k * 4 < songLength; k++) {
      const from = 4 * k;
      const to = Math.min(songLength, from + 4);
      const got = plain(await build(sources, from, to));
      const want = await plainStems(sources, from, to);
      expect(Object.keys(got).sort(), `block ${k}`).toEqual(Object.keys(want).sort());
      for (const kind of Object.keys(want)) {
        expect(got[kind].map((c) => c.length), `block ${k} ${kind}`).toEqual(want[kind].map((c) => c.length));
        // Bit for bit: the first sample that differs, or none.
        const differing = got[kind].map((c, n) => c.findIndex((x, i) => !Object.is(x, want[kind][n][i])));
        expect(differing, `block ${k} ${kind}`).toEqual(differing.map(() => -1));
      }
    }
  });
});

/**
 * The same clip answering with arrays of its own (as the WAV reader's worker does) or with views of
 * samples it keeps (as a clip of the separation's samples does); `kept` holds those samples.
 */
function planesOf(source: PlayClip, shared: boolean, kept: Map<PlayClip, AudioBuffer>): PlayClip {
  return {
    read: (from, to) => source.read(from, to),
    planes: async (from, to) => {
      if (!shared) {
        const audio = await source.read(from, to);
        return { channels: channelsOf(audio) as Float32Array<ArrayBuffer>[], rate: audio.sampleRate };
      }
      if (!kept.has(source)) kept.set(source, await source.read(0, songLength + 10));
      const whole = kept.get(source)!;
      const a = Math.min(whole.length, Math.round(from * rate));
      const b = Math.min(whole.length, Math.round(to * rate));
      const channels = channelsOf(whole).map((c) => (b > a ? c.subarray(a, b) : new Float32Array(1))) as Float32Array<ArrayBuffer>[];
      return { channels, rate, shared: true };
    },
  };
}

function withPlanes(s: PlaybackSources, shared: boolean, kept: Map<PlayClip, AudioBuffer>): PlaybackSources {
  const wrap = (c: PlayClip | undefined) => c && planesOf(c, shared, kept);
  return {
    ...s,
    ...(s.full ? { full: { ...s.full, clip: wrap(s.full.clip)! } } : {}),
    ...(s.separate ? { separate: { ...s.separate, clip: wrap(s.separate.clip)! } } : {}),
    ...(s.bass ? { bass: wrap(s.bass) } : {}),
    ...(s.kick ? { kick: wrap(s.kick) } : {}),
  };
}

describe("the stem builder over planes, into reused buffers", () => {
  const flavours = cases.flatMap(([name, sources]) => [[`${name}, arrays of its own`, sources, false], [`${name}, shared views`, sources, true]] as const);
  it.each(flavours)("%s: the plain way's stems, and buffers of earlier blocks built into again", { timeout: 60_000 }, async (_, base, shared) => {
    const kept = new Map<PlayClip, AudioBuffer>();
    const sources = withPlanes(base, shared, kept);
    const build = createStemBuilder(kickBodyHere);
    const pool = new StemBufferPool();
    const seen = new Set<AudioBuffer>();
    let reused = 0;
    for (let k = 0; k * 4 < songLength; k++) {
      const from = 4 * k;
      const to = Math.min(songLength, from + 4);
      const stems = await build(sources, from, to, pool);
      const got = plain(stems);
      const want = await plainStems(base, from, to);
      expect(Object.keys(got).sort(), `block ${k}`).toEqual(Object.keys(want).sort());
      for (const kind of Object.keys(want)) {
        const differing = got[kind].map((c, n) => (c.length === want[kind][n].length ? c.findIndex((x, i) => !Object.is(x, want[kind][n][i])) : -2));
        expect(differing, `block ${k} ${kind}`).toEqual(differing.map(() => -1));
      }
      for (const buffer of new Set(Object.values(stems))) {
        if (seen.has(buffer)) reused++;
        seen.add(buffer);
      }
      // The block is done with, as the player drops it: its buffers serve the next one.
      pool.retire(Object.values(stems));
    }
    expect(reused).toBeGreaterThan(0);
    // Shared views are the clip's own: the builder must neither change them nor hand them over.
    for (const [clip, whole] of kept) {
      const fresh = channelsOf(await clip.read(0, songLength + 10));
      expect(channelsOf(whole).map((c, n) => c.length === fresh[n].length && c.every((x, i) => Object.is(x, fresh[n][i])))).toEqual(fresh.map(() => true));
    }
    if (shared) expect(kept.size).toBeGreaterThan(0);
  });
});
