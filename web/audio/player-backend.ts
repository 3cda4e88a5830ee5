// What the player asks of a playback backend: the Web Audio graph or the page's audio element.
import type { LoopRange } from "../model/loop";
import type { PlayClip } from "./clips";
import type { MixerState } from "./mixer";
import type { PlaybackSources } from "./stems";

export type PlayerEvent = "play" | "pause" | "ended" | "error" | "seeked";

export interface PlayerBackend {
  /** The played range, or none; the player sets it and then re-seeks a running backend. */
  loop: LoopRange | undefined;
  readonly length: number;
  readonly rate: number;
  readonly paused: boolean;
  readonly seeking: boolean;
  readonly ended: boolean;
  /** The song position that was audible `offset` seconds ago. */
  timeAt(offset: number): number;
  seek(position: number): void;
  play(): Promise<void>;
  pause(): void;
  load(sources: PlaybackSources, file: Blob | undefined, length: number): void;
  /** A play clip for a file at the backend's rate; none where the backend plays whole files. */
  clip(file: Blob): Promise<PlayClip> | undefined;
  mix(state: MixerState, bassKickReduction: boolean): void;
  setTempo(factor: number): Promise<void>;
  setFadeCurve(fadeIn: Float32Array<ArrayBuffer>, fadeOut: Float32Array<ArrayBuffer>): void;
}

export type Emit = (type: PlayerEvent) => void;
