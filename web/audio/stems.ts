// The stem builder: for each 4-second block the player plays, up to seven stems derived from the
// loaded sources (the full song, the backing, the bass guide and the separated kick). A source that a
// filter derives from is read with up to one second of margin on either side, as far as that filter
// looks, and its stems are cut back to the block; a source passed through as it is is read as the
// block alone, and becomes its stem without a copy. The sample derivations are the core's
// stem kernels; the low-shelf reduction is the platform's offline rendering; the kick body comes from
// its worker. Sources are read as plain arrays (converted off the page thread where the clip can), and
// every stem is copied once into a buffer from the caller's `buffers`, which a player reuses. Nothing is
// kept between blocks: the player caches what this returns with the block.
import { blendToward, kickComponentInto, resynthesizeKick, subtractChannel, type Frames, type Window } from "../core/stems";
import { readPlanes, type PlayClip } from "./clips";
import { renderKickBody as pageKickBody, type RenderKickBody } from "./kick-body";
import type { StemKind } from "./mixer";
import { freshBuffers, type StemBuffers } from "./stem-buffers";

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

/** Frames round(a·R) to min(length, round(b·R)) of a buffer (the buffer itself when that is all of it); undefined when empty. */
export function trimToBlock(buffer: AudioBuffer, a: number, b: number): AudioBuffer | undefined {
  const rate = buffer.sampleRate;
  const first = Math.round(a * rate);
  const end = Math.min(buffer.length, Math.round(b * rate));
  if (first >= end) return undefined;
  if (first === 0 && end === buffer.length) return buffer;
  return fill(channelsOf(buffer), rate, { first, end }, freshBuffers);
}

/** Frames first..end of the channels copied into a buffer from `buffers`; undefined when empty. */
function fill(channels: readonly Float32Array[], rate: number, { first, end }: Frames, buffers: StemBuffers): AudioBuffer | undefined {
  if (first >= end) return undefined;
  const out = buffers.take(channels.length, end - first, rate);
  channels.forEach((channel, c) => out.copyToChannel(channel.subarray(first, end) as Float32Array<ArrayBuffer>, c));
  return out;
}

const whole = (channels: readonly Float32Array[]): Frames => ({ first: 0, end: channels[0].length });

/** Whether any window overlaps r0..r1 (the kernels' own test, so a source without one is read as the block alone). */
const anyInRange = (windows: readonly Window[] | undefined, r0: number, r1: number): boolean =>
  !!windows?.some((w) => w.end > r0 && w.start < r1);

/** The kick's low end of every channel at the windows overlapping r0..r1, kept over `keep`; undefined without any. */
function kickComponentOf(channels: readonly Float32Array[], rate: number, windows: readonly Window[] | undefined, r0: number, r1: number,
  keep: Frames, buffers: StemBuffers): AudioBuffer | undefined {
  if (!anyInRange(windows, r0, r1)) return undefined;
  let out: AudioBuffer | undefined;
  for (const [c, channel] of channels.entries()) {
    const found = kickComponentInto(channel, rate, windows!, r0, r1, keep, (plane) => {
      if (plane.length === 0) return;
      out ??= buffers.take(channels.length, plane.length, rate);
      out.copyToChannel(plane, c);
    });
    if (!found) return undefined;
  }
  return out;
}

/** Which channel of `source` each channel of `target` loses: a mono source serves every channel, a stereo source's mean a mono target. */
function subtrahends(targets: number, source: readonly Float32Array[]): (c: number) => Float32Array {
  if (targets === 1 && source.length === 2) {
    const mean = new Float32Array(Math.min(source[0].length, source[1].length));
    for (let i = 0; i < mean.length; i++) mean[i] = (source[0][i] + source[1][i]) / 2;
    return () => mean;
  }
  return (c) => source[c] ?? source[0];
}

/** target minus source channel by channel: a mono source serves every channel, a stereo source's mean a mono target. */
export function subtractChannels(target: AudioBuffer, source: AudioBuffer): AudioBuffer {
  const pick = subtrahends(target.numberOfChannels, channelsOf(source));
  return bufferOf(channelsOf(target).map((channel, c) => subtractChannel(channel, pick(c))), target.sampleRate);
}

/**
 * The full song through one low-shelf filter (190 Hz, −24 dB), rendered offline. The filter looks
 * only backwards, so a caller that needs the first `frames` only has the rest left unrendered.
 */
export async function lowShelfReduce(buffer: AudioBuffer, frames = buffer.length): Promise<AudioBuffer> {
  const context = new OfflineAudioContext(buffer.numberOfChannels, Math.max(1, Math.min(buffer.length, frames)), buffer.sampleRate);
  const source = new AudioBufferSourceNode(context, { buffer });
  const shelf = new BiquadFilterNode(context, { type: "lowshelf", frequency: shelfFrequency, gain: shelfGain });
  source.connect(shelf).connect(context.destination);
  source.start();
  return context.startRendering();
}

/** What the low shelf took away from the kick over `keep`: resynthesized from a learned pattern, or blended back at the hits. */
function restoredKick(fulls: readonly Float32Array[], reduced: readonly Float32Array[], rate: number, record: KickRecord, r0: number, r1: number,
  keep: Frames, buffers: StemBuffers): AudioBuffer | undefined {
  if (record.pattern) {
    const kick = resynthesizeKick(fulls[0].length, rate, record.pattern, r0, r1, record.calibration ?? defaultResynthesisGain, keep);
    return kick && fill(fulls.map(() => kick), rate, whole([kick]), buffers);
  }
  if (!record.hits?.length) return undefined;
  const out: Float32Array[] = [];
  for (const [c, channel] of reduced.entries()) {
    const blended = blendToward(channel, fulls[c] ?? fulls[0], rate, record.hits, r0, r1);
    if (!blended) return undefined;
    out.push(subtractChannel(blended, channel, keep));
  }
  return fill(out, rate, whole(out), buffers);
}

/**
 * A clip's audio as the block needs it: over the block alone when nothing derived from it needs the
 * margins, else with the lead-in and, for the filters that look both ways, the tail. `head` is the song
 * time it starts at; `past` marks a block-only read that found the clip already over (clips answer
 * an empty range with one silent frame); `owned` says the arrays are the read's own to hand over.
 */
interface Read {
  readonly channels: Float32Array<ArrayBuffer>[];
  readonly rate: number;
  readonly head: number;
  readonly past: boolean;
  readonly owned: boolean;
}

const silentFrame = (channels: readonly Float32Array[]) => channels[0].length === 1 && channels.every((channel) => channel[0] === 0);

export function createStemBuilder(renderKickBody: RenderKickBody = pageKickBody) {
  return async function buildBlockStems(sources: PlaybackSources, from: number, to: number, buffers: StemBuffers = freshBuffers): Promise<StemSet> {
    const r0 = Math.max(0, from - margin);
    const r1 = to + margin;
    const record = sources.full?.kick;
    const fullHits = anyInRange(record?.hits, r0, r1);
    const bassHits = anyInRange(sources.bassKicks, r0, r1);
    const subtracting = !sources.separate && !!sources.full && sources.subtract && !!sources.bass;
    const shelved = !sources.separate && !!sources.full && !subtracting;
    // The kick-window filter looks both ways and needs both margins; the low shelf and the kick body
    // look only backwards and need the lead-in; the blend and the resynthesis fade by where the audio
    // ends, so they need the tail; a stem passed through needs neither.
    const fullKickMargins = !sources.kick && fullHits;
    const subtractMargins = subtracting && (fullHits || bassHits);
    const shelfTail = shelved && !!record && (!!record.pattern || fullHits);
    const backingMargins = !sources.kick && anyInRange(sources.separate?.kick?.hits, r0, r1);
    const read = async (clip: PlayClip | undefined, head: boolean, tail: boolean): Promise<Read | undefined> => {
      if (!clip) return undefined;
      const start = head ? r0 : from;
      const { channels, rate, shared } = await readPlanes(clip, start, tail ? r1 : to);
      return {
        channels, rate, head: start, owned: !shared,
        past: start === from && from > 0 && Math.round((to - from) * rate) > 1 && silentFrame(channels),
      };
    };
    const block = ({ channels, rate, head, past }: Read): Frames =>
      past ? { first: 0, end: 0 } : { first: Math.round((from - head) * rate), end: Math.min(channels[0].length, Math.round((to - head) * rate)) };
    const cut = (got: Read) => fill(got.channels, got.rate, block(got), buffers);
    // The kick track's own stem is taken first; then its arrays go to the worker, which filters the
    // kick body while the page handles the other reads.
    let kickPart: AudioBuffer | undefined;
    const kickRead = read(sources.kick, true, false);
    const body = kickRead.then((got) => {
      if (!got) return undefined;
      kickPart = cut(got);
      const skip = block(got).first;
      return renderKickBody(got.channels, got.rate, skip, got.owned, (planes) => fill(planes, got.rate, whole(planes), buffers));
    });
    body.catch(() => undefined);
    const [full, backing, bass, kick] = await Promise.all([
      read(sources.full?.clip, fullKickMargins || subtractMargins || shelved, fullKickMargins || subtractMargins || shelfTail),
      read(sources.separate?.clip, backingMargins, backingMargins),
      read(sources.bass, subtracting ? subtractMargins : bassHits, subtracting ? subtractMargins : bassHits),
      kickRead,
    ]);
    const componentOf = (got: Read, windows: readonly Window[] | undefined) =>
      kickComponentOf(got.channels, got.rate, windows, r0, r1, block(got), buffers);
    const stems: StemSet = {};
    const put = (kind: StemKind, buffer: AudioBuffer | undefined) => {
      if (buffer) stems[kind] = buffer;
    };
    if (full) {
      put("full", cut(full));
      put("fullKick", kick ? kickPart : componentOf(full, record?.hits));
    }
    if (bass) {
      put("bass", cut(bass));
      put("bassKick", componentOf(bass, sources.bassKicks));
    }
    if (backing) {
      put("reduced", cut(backing));
      put("reducedKick", kick ? kickPart : componentOf(backing, sources.separate?.kick?.hits));
    } else if (full) {
      const rate = full.rate;
      const keep = block(full);
      if (subtracting && bass) {
        const pick = subtrahends(full.channels.length, bass.channels);
        const reduced = full.channels.map((channel, c) => subtractChannel(channel, pick(c)));
        put("reduced", fill(reduced, rate, keep, buffers));
        put("reducedKick", kickComponentOf(reduced, rate, record?.hits, r0, r1, keep, buffers));
      } else {
        // Without the tail's uses the shelf is rendered only as far as the block goes.
        const reduced = await lowShelfReduce(bufferOf(full.channels, rate), shelfTail ? full.channels[0].length : keep.end);
        const lows = channelsOf(reduced);
        put("reduced", fill(lows, rate, { first: keep.first, end: Math.min(keep.end, reduced.length) }, buffers));
        if (record) put("reducedKick", restoredKick(full.channels, lows, rate, record, r0, r1, keep, buffers));
      }
    }
    put("kickBody", await body);
    return stems;
  };
}

/** The page's stem builder, with the page's kick-body worker. */
export const buildStems = createStemBuilder();
