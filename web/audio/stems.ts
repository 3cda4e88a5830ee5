// Block stems read straight from the loaded clips: the full song, the backing (as the reduced stem)
// and the bass guide. Each clip is read with a one-second margin and cut back to the block, so the
// resampling edges of a slice read fall outside the audio that is played.
import type { PlayClip } from "./clips";
import type { StemKind } from "./mixer";

export type StemSet = Partial<Record<StemKind, AudioBuffer>>;

export interface KickRecord {
  readonly pattern?: unknown;
}

export interface PlaybackSources {
  readonly full?: { readonly clip: PlayClip; readonly kick?: KickRecord };
  readonly separate?: { readonly clip: PlayClip; readonly kick?: KickRecord };
  readonly bass?: PlayClip;
  readonly kick?: PlayClip;
  readonly bassKicks: readonly { readonly start: number; readonly end: number }[];
  readonly subtract: boolean;
}

export const emptySources: PlaybackSources = Object.freeze({ bassKicks: [], subtract: false });

const margin = 1;

/** The part of `buffer` (which starts at song time `readFrom`) covering start..end; none when empty. */
export function cutBlock(buffer: AudioBuffer, readFrom: number, start: number, end: number): AudioBuffer | undefined {
  const rate = buffer.sampleRate;
  const a = Math.round((start - readFrom) * rate);
  const b = Math.min(buffer.length, Math.round((end - readFrom) * rate));
  if (b - a <= 1) return undefined;
  const out = new AudioBuffer({ numberOfChannels: buffer.numberOfChannels, length: b - a, sampleRate: rate });
  for (let c = 0; c < buffer.numberOfChannels; c++) out.copyToChannel(buffer.getChannelData(c).subarray(a, b), c);
  return out;
}

async function readStem(clip: PlayClip | undefined, start: number, end: number): Promise<AudioBuffer | undefined> {
  if (!clip) return undefined;
  const from = Math.max(0, start - margin);
  return cutBlock(await clip.read(from, end + margin), from, start, end);
}

export async function buildStems(sources: PlaybackSources, start: number, end: number): Promise<StemSet> {
  const [full, reduced, bass] = await Promise.all([
    readStem(sources.full?.clip, start, end),
    readStem(sources.separate?.clip, start, end),
    readStem(sources.bass, start, end),
  ]);
  const stems: StemSet = {};
  if (full) stems.full = full;
  if (reduced) stems.reduced = reduced;
  if (bass) stems.bass = bass;
  return stems;
}
