// The records the studio holds for its loaded tracks.
import type { PlayClip } from "../audio/clips";
import type { KickInspection } from "../core/analysis";
import type { Note } from "../model/note";

export interface KickHit {
  readonly start: number;
  readonly end: number;
}

export interface AudioTrack {
  readonly file: File | Blob;
  readonly duration: number;
  readonly peaks: ArrayLike<number>;
  readonly bassPeaks: ArrayLike<number>;
  readonly kick?: KickInspection;
  readonly bpm?: number;
  readonly playClip: PlayClip;
}

export interface BassStem {
  readonly file: File | Blob;
  readonly duration: number;
}

export interface BassGuide {
  readonly notes: readonly Note[];
  readonly duration: number;
  readonly clip: File | Blob;
  readonly playClip: PlayClip;
  readonly kicks: readonly KickHit[];
  readonly bpm?: number;
  readonly analysis?: unknown;
  readonly stem?: BassStem;
}

export interface FilterSettings {
  readonly maxMidi: number;
  readonly simplify: number;
}

export interface NoteFilterState {
  readonly analysis: unknown;
  readonly settings: FilterSettings;
  readonly edits: { readonly removed: readonly Note[]; readonly inserted: readonly Note[] };
  readonly suggestedCeiling?: number;
}
