// The stem builder: for each 4-second block the player plays, up to seven stems derived from the
// loaded sources (the full song, the backing, the bass guide and the separated kick), each read with
// one second of margin on either side and cut back to the block. The sample derivations are the core's
// stem kernels; the low-shelf reduction is the platform's offline rendering; the kick body comes from
// its worker. Nothing is kept between blocks: the player caches what this returns with the block.
import { blendToward, kickComponent, resynthesizeKick, subtractChannel, type Window } from "../core/stems";
import type { PlayClip } from "./clips";
import { renderKickBody as pageKickBody, type RenderKickBody } from "./kick-body";
import type { StemKind } from "./mixer";

export type StemSet = Partial<Record<StemKind, AudioBuffer>>;

export interface KickRecord {
  readonly hits?: readonly Window[];
  readonly pattern?: {
    readonly hits: readonly { readonly index: number; readonly scale: number }[];
    readonly averaged: ArrayLike<number>;
    readonly sampleRate: number;
  };
  readonly calibration?: number;
}

export interface PlaybackSources {
  readonly full?: { readonly clip: PlayClip; readonly kick?: KickRecord };
  readonly separate?: { readonly clip: PlayClip; readonly kick?: KickRecord };
  readonly bass?: PlayClip;
  readonly kick?: PlayClip;
  readonly bassKicks: readonly Window[];
  readonly subtract: boolean;
}

export const emptySources: PlaybackSources = Object.freeze({ bassKicks: [], subtract: false });

const margin = 1;
const shelfFrequency = 190;
const shelfGain = -24;
const defaultResynthesisGain = 0.92;

function bufferOf(channels: readonly Float32Array[], rate: number): AudioBuffer {
  const out = new AudioBuffer({ numberOfChannels: channels.length, length: Math.max(1, channels[0].length), sampleRate: rate });
  channels.forEach((channel, c) => out.copyToChannel(channel as Float32Array<ArrayBuffer>, c));
  return out;
}

const channelsOf = (buffer: AudioBuffer): Float32Array[] =>
  Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));

/** Frames round(a·R) to min(length, round(b·R)) of a buffer as a new one; undefined when empty. */
export function trimToBlock(buffer: AudioBuffer, a: number, b: number): AudioBuffer | undefined {
  const rate = buffer.sampleRate;
  const first = Math.round(a * rate);
  const end = Math.min(buffer.length, Math.round(b * rate));
  if (first >= end) return undefined;
  const out = new AudioBuffer({ numberOfChannels: buffer.numberOfChannels, length: end - first, sampleRate: rate });
  for (let c = 0; c < buffer.numberOfChannels; c++) out.copyToChannel(buffer.getChannelData(c).subarray(first, end), c);
  return out;
}

/** The kick's low end of every channel at the windows overlapping r0..r1; undefined without any. */
function kickComponentOf(buffer: AudioBuffer, windows: readonly Window[] | undefined, r0: number, r1: number): AudioBuffer | undefined {
  if (!windows?.length) return undefined;
  const out: Float32Array[] = [];
  for (const channel of channelsOf(buffer)) {
    const component = kickComponent(channel, buffer.sampleRate, windows, r0, r1);
    if (!component) return undefined;
    out.push(component);
  }
  return bufferOf(out, buffer.sampleRate);
}

/** target minus source channel by channel: a mono source serves every channel, a stereo source's mean a mono target. */
export function subtractChannels(target: AudioBuffer, source: AudioBuffer): AudioBuffer {
  const sources = channelsOf(source);
  let pick = (c: number) => sources[c] ?? sources[0];
  if (target.numberOfChannels === 1 && sources.length === 2) {
    const mean = new Float32Array(Math.min(sources[0].length, sources[1].length));
    for (let i = 0; i < mean.length; i++) mean[i] = (sources[0][i] + sources[1][i]) / 2;
    pick = () => mean;
  }
  return bufferOf(channelsOf(target).map((channel, c) => subtractChannel(channel, pick(c))), target.sampleRate);
}

/** The full song through one low-shelf filter (190 Hz, −24 dB), rendered offline. */
export async function lowShelfReduce(buffer: AudioBuffer): Promise<AudioBuffer> {
  const context = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
  const source = new AudioBufferSourceNode(context, { buffer });
  const shelf = new BiquadFilterNode(context, { type: "lowshelf", frequency: shelfFrequency, gain: shelfGain });
  source.connect(shelf).connect(context.destination);
  source.start();
  return context.startRendering();
}

/** What the low shelf took away from the kick: resynthesized from a learned pattern, or blended back at the hits. */
function restoredKick(full: AudioBuffer, reduced: AudioBuffer, record: KickRecord, r0: number, r1: number): AudioBuffer | undefined {
  const rate = full.sampleRate;
  if (record.pattern) {
    const kick = resynthesizeKick(full.length, rate, record.pattern, r0, r1, record.calibration ?? defaultResynthesisGain);
    return kick && bufferOf(Array.from({ length: full.numberOfChannels }, () => kick), rate);
  }
  if (!record.hits?.length) return undefined;
  const out: Float32Array[] = [];
  const fulls = channelsOf(full);
  for (const [c, channel] of channelsOf(reduced).entries()) {
    const blended = blendToward(channel, fulls[c] ?? fulls[0], rate, record.hits, r0, r1);
    if (!blended) return undefined;
    out.push(subtractChannel(blended, channel));
  }
  return bufferOf(out, rate);
}

export function createStemBuilder(renderKickBody: RenderKickBody = pageKickBody) {
  return async function buildBlockStems(sources: PlaybackSources, from: number, to: number): Promise<StemSet> {
    const r0 = Math.max(0, from - margin);
    const r1 = to + margin;
    const read = (clip: PlayClip | undefined) => (clip ? clip.read(r0, r1) : Promise.resolve(undefined));
    const [full, backing, bass, kick] = await Promise.all([
      read(sources.full?.clip), read(sources.separate?.clip), read(sources.bass), read(sources.kick),
    ]);
    const made: StemSet = {};
    const body = kick ? renderKickBody(kick) : Promise.resolve(undefined);
    if (full) {
      made.full = full;
      made.fullKick = kick ?? kickComponentOf(full, sources.full?.kick?.hits, r0, r1);
    }
    if (bass) {
      made.bass = bass;
      made.bassKick = kickComponentOf(bass, sources.bassKicks, r0, r1);
    }
    if (backing) {
      made.reduced = backing;
      made.reducedKick = kick ?? kickComponentOf(backing, sources.separate?.kick?.hits, r0, r1);
    } else if (full) {
      if (sources.subtract && bass) {
        made.reduced = subtractChannels(full, bass);
        made.reducedKick = kickComponentOf(made.reduced, sources.full?.kick?.hits, r0, r1);
      } else {
        made.reduced = await lowShelfReduce(full);
        const record = sources.full?.kick;
        if (record) made.reducedKick = restoredKick(full, made.reduced, record, r0, r1);
      }
    }
    const kickBody = await body;
    if (kickBody) made.kickBody = kickBody;
    const stems: StemSet = {};
    for (const [kind, buffer] of Object.entries(made) as [StemKind, AudioBuffer | undefined][]) {
      const trimmed = buffer && trimToBlock(buffer, from - r0, to - r0);
      if (trimmed) stems[kind] = trimmed;
    }
    return stems;
  };
}

/** The page's stem builder, with the page's kick-body worker. */
export const buildStems = createStemBuilder();
