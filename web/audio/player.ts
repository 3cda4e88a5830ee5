// The player: one transport over one of two backends, chosen once at construction. With an audio
// context the Web Audio graph plays the stems block by block at any tempo; without one the page's
// audio element plays one file. The player owns its scope; `dispose` stops playback and releases it.
import type { LoopRange } from "../model/loop";
import { Scope } from "../shell/scope";
import type { PlayClip } from "./clips";
import type { ClockEntry } from "./clock";
import type { MixerState, StemKind } from "./mixer";
import type { PlayerBackend, PlayerEvent } from "./player-backend";
import { WebAudioBackend, type StemBuilder } from "./player-graph";
import { MediaElementBackend } from "./player-media";
import { buildStems, type PlaybackSources, type StemSet } from "./stems";
import type { TempoRoute } from "./tempo";

export type { StemBuilder };

export interface PlayerOptions {
  /** Absent: the page's audio context (none without the Web Audio API). */
  readonly context?: AudioContext | null;
  readonly buildStems?: StemBuilder;
  /** The scope the player's listeners, timers and own audio context live in; its own by default. */
  readonly scope?: Scope;
}

function createContext(): AudioContext | undefined {
  try {
    return typeof AudioContext === "function" ? new AudioContext({ latencyHint: "interactive" }) : undefined;
  } catch {
    return undefined;
  }
}

export class Player extends EventTarget {
  readonly media: HTMLAudioElement;
  readonly context: AudioContext | undefined;
  private readonly backend: PlayerBackend;
  private readonly graph: WebAudioBackend | undefined;
  private readonly scope: Scope;
  private fadeIn = Float32Array.of(0, 1);

  constructor(media: HTMLAudioElement, options: PlayerOptions = {}) {
    super();
    this.media = media;
    this.scope = options.scope ?? new Scope();
    const emit = (type: PlayerEvent) => this.dispatchEvent(new Event(type));
    if (options.context === undefined) {
      const own = createContext();
      this.context = own && this.scope.context(own);
    } else {
      this.context = options.context ?? undefined;
    }
    if (this.context) {
      this.graph = new WebAudioBackend(this.context, emit, options.buildStems ?? buildStems, this.scope);
      this.backend = this.graph;
    } else {
      this.backend = new MediaElementBackend(media, emit, this.scope);
    }
  }

  /** Stops playback and releases the backend's listeners, timers and the player's own audio context. */
  dispose(): void {
    this.scope.dispose();
  }

  // ---- What the Web Audio backend shows (absent on the audio element) ----

  get tempoRoute(): TempoRoute | undefined {
    return this.graph?.tempoRoute;
  }

  /** The song clock's entries: context time, song position and rate from there on. */
  get clock(): readonly ClockEntry[] {
    return this.graph?.clock ?? [];
  }

  /** The channel gains last applied, by stem. */
  get levels(): ReadonlyMap<StemKind, number> | undefined {
    return this.graph?.levels;
  }

  /** Bumped by every restart of the schedule. */
  get generation(): number {
    return this.graph?.generation ?? 0;
  }

  get latency(): number {
    return this.graph?.latency ?? 0;
  }

  // ---- Fades ----

  /** The fade-in curve in use; the fade-out is its reverse. */
  get fadeCurve(): Float32Array {
    return this.fadeIn;
  }

  /** Installs the host's fade curve (fade-in; the fade-out is the same list reversed). */
  setFadeCurve(curve: Float32Array): void {
    if (curve.length < 2) return;
    this.fadeIn = Float32Array.from(curve);
    this.backend.setFadeCurve(this.fadeIn, Float32Array.from(curve).reverse());
  }

  // ---- Reading the clock ----

  get currentTime(): number {
    return this.backend.timeAt(0);
  }

  set currentTime(position: number) {
    this.backend.seek(position);
  }

  /** The song position that was audible `offset` seconds ago. */
  timeAt(offset = 0): number {
    return this.backend.timeAt(offset);
  }

  get paused(): boolean {
    return this.backend.paused;
  }

  get seeking(): boolean {
    return this.backend.seeking;
  }

  get ended(): boolean {
    return this.backend.ended;
  }

  get tempo(): number {
    return this.backend.rate;
  }

  get length(): number {
    return this.backend.length;
  }

  get loop(): LoopRange | undefined {
    return this.backend.loop;
  }

  // ---- Transport ----

  play(): Promise<void> {
    return this.backend.play();
  }

  pause(): void {
    this.backend.pause();
  }

  /** A loop change while playing re-seeks to the same place, which moves into the new range. */
  setLoop(range: LoopRange | undefined): void {
    const current = this.backend.loop;
    if (current?.start === range?.start && current?.end === range?.end) return;
    const at = this.currentTime;
    this.backend.loop = range ? { start: range.start, end: range.end } : undefined;
    if (!this.backend.paused) this.backend.seek(at);
  }

  load(sources: PlaybackSources, file: Blob | undefined, length: number): void {
    this.backend.load(sources, file, length);
  }

  /** A play clip for a file at the context's rate, made once per file object. */
  clip(file: Blob): Promise<PlayClip> | undefined {
    return this.backend.clip(file);
  }

  /** A block's stems as playback uses them; none with the audio element. */
  blockStems(index: number): Promise<StemSet> | undefined {
    return this.graph?.blockStems(index);
  }

  mix(state: MixerState, bassKickReduction: boolean): void {
    this.backend.mix(state, bassKickReduction);
  }

  setTempo(factor: number): Promise<void> {
    return this.backend.setTempo(factor);
  }
}
