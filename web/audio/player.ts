// The player: one Web Audio graph, a song clock across tempo changes and loop wraps, 4-second blocks
// read from play clips and scheduled two seconds ahead, every cut faded. Without an audio context it
// falls back to the page's audio element, which plays one file.
import { createPlayClip, type PlayClip } from "./clips";
import {
  blockIndex, blockRange, blockSeconds, loopPosition, retimedEnd, scheduleLead, sliceTiming, songPosition,
  type ClockEntry, type LoopRange,
} from "./clock";
import { dbToGain, mixTargets, stemKinds, audible, type MixerState, type StemKind } from "./mixer";
import { buildStems, emptySources, type PlaybackSources, type StemSet } from "./stems";
import { TempoRoute } from "./tempo";

const startDelay = 0.015;
const fadeSeconds = 0.006;
const lateThreshold = 0.002;
const gainSmoothing = 0.004;
const tempoLead = 0.028;

interface Voice {
  readonly source: AudioBufferSourceNode;
  readonly cut: GainNode;
  from: number;
  to: number;
  // The fade-out's gain and start; `after` is where the fade-in (if any) has finished.
  tail?: { readonly param: AudioParam; start: number; readonly after: number };
}

interface Slice {
  readonly when: number;
  until: number;
  readonly end: number;
  readonly voices: Voice[];
}

export type StemBuilder = (sources: PlaybackSources, start: number, end: number) => Promise<StemSet>;

export interface PlayerOptions {
  /** Absent: the page's audio context (none without the Web Audio API). */
  readonly context?: AudioContext | null;
  readonly buildStems?: StemBuilder;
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
  readonly tempoRoute: TempoRoute | undefined;
  private readonly channels = new Map<StemKind, GainNode>();
  private levels: Map<StemKind, number> | undefined;
  private readonly clips = new WeakMap<Blob, Promise<PlayClip>>();
  private sources: PlaybackSources = emptySources;
  private readonly buffers = new Map<number, Promise<StemSet>>();
  private readQueue: Promise<unknown> = Promise.resolve();
  private readonly active = new Set<Voice>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private readonly stemBuilder: StemBuilder;
  generation = 0;
  clock: ClockEntry[] = [];
  private slices: Slice[] = [];
  private running = false;
  private position = 0;
  length = 0;
  private url = "";
  loop: LoopRange | undefined;
  private tempoTurn = 0;
  private rate = 1;
  latency = 0;
  private fadeIn = Float32Array.of(0, 1);
  private fadeOut = Float32Array.of(1, 0);

  constructor(media: HTMLAudioElement, options: PlayerOptions = {}) {
    super();
    this.media = media;
    this.stemBuilder = options.buildStems ?? buildStems;
    this.context = options.context === undefined ? createContext() : options.context ?? undefined;
    if (!this.context) {
      this.wireFallback();
      return;
    }
    const limiter = new DynamicsCompressorNode(this.context, { threshold: -1, knee: 0, ratio: 20, attack: 0.003, release: 0.1 });
    limiter.connect(this.context.destination);
    this.tempoRoute = new TempoRoute(this.context, limiter);
    for (const kind of stemKinds) {
      const channel = new GainNode(this.context, { gain: 0 });
      channel.connect(this.tempoRoute.input);
      this.channels.set(kind, channel);
    }
  }

  /** Installs the host's fade curve (fade-in; the fade-out is the same list reversed). */
  /** The fade-in curve in use; the fade-out is its reverse. */
  get fadeCurve(): Float32Array {
    return this.fadeIn;
  }

  setFadeCurve(curve: Float32Array): void {
    if (curve.length < 2) return;
    this.fadeIn = Float32Array.from(curve);
    this.fadeOut = Float32Array.from(curve).reverse();
  }

  private emit(type: "play" | "pause" | "ended" | "error" | "seeked"): void {
    this.dispatchEvent(new Event(type));
  }

  // ---- Reading the clock ----

  get currentTime(): number {
    return this.timeAt(0);
  }

  set currentTime(t: number) {
    if (!this.context) {
      this.media.currentTime = this.media.paused ? t : loopPosition(t, this.loop);
      return;
    }
    const clamped = Math.min(this.length, Math.max(0, t));
    this.position = this.running ? loopPosition(clamped, this.loop) : clamped;
    this.restart();
    this.emit("seeked");
  }

  /** The song position that was audible `offset` seconds ago. */
  timeAt(offset = 0): number {
    if (!this.context) return Math.max(0, this.media.currentTime - offset * this.rate);
    return this.songTimeAt(this.context.currentTime - this.latency - offset);
  }

  private songTimeAt(t: number): number {
    return songPosition(this.clock, t, this.position, this.running ? this.loop : undefined, this.length);
  }

  get paused(): boolean {
    return this.context ? !this.running : this.media.paused;
  }

  get seeking(): boolean {
    return this.context ? this.running && this.clock.length === 0 : this.media.seeking;
  }

  get ended(): boolean {
    if (!this.context) return this.media.ended;
    return this.length > 0 && this.currentTime >= this.length;
  }

  get tempo(): number {
    return this.rate;
  }

  // ---- Transport ----

  async play(): Promise<void> {
    if (!this.context) return this.playFallback();
    if (this.running) return;
    this.position = loopPosition(this.position, this.loop);
    this.running = true;
    const generation = this.generation;
    try {
      await this.context.resume();
    } catch (error) {
      // A restart meanwhile does not make a failed resume succeed: still running means stuck.
      if (generation === this.generation || this.running) {
        this.pause();
        throw error;
      }
      return;
    }
    if (generation !== this.generation) {
      // A seek, loop change or load while resuming has already restarted the run; unless it was a
      // pause, the play still happened and the view must hear of it.
      if (this.running) this.emit("play");
      return;
    }
    this.restart();
    this.emit("play");
  }

  pause(): void {
    if (!this.context) {
      // The element's own event comes a task later; the view must settle on the paused time now.
      if (this.media.paused) return;
      this.media.pause();
      this.emit("pause");
      return;
    }
    if (!this.running) return;
    this.position = this.currentTime;
    this.running = false;
    this.restart();
    this.emit("pause");
  }

  setLoop(range: LoopRange | undefined): void {
    const current = this.loop;
    if (current?.start === range?.start && current?.end === range?.end) return;
    const at = this.currentTime;
    this.loop = range ? { start: range.start, end: range.end } : undefined;
    if (this.context ? this.running : !this.media.paused) this.currentTime = at;
  }

  load(sources: PlaybackSources, file: Blob | undefined, length: number): void {
    if (!this.context) {
      this.loadFallback(file, length);
      return;
    }
    const at = this.running ? loopPosition(this.currentTime, this.loop) : this.currentTime;
    this.length = length;
    this.position = Math.min(at, length);
    this.sources = sources;
    this.buffers.clear();
    this.restart();
    if (!this.running) this.block(blockIndex(this.position)).catch(() => undefined);
  }

  /** A play clip for a file at the context's rate, made once per file object. */
  clip(file: Blob): Promise<PlayClip> | undefined {
    if (!this.context) return undefined;
    let pending = this.clips.get(file);
    if (!pending) {
      pending = createPlayClip(file, this.context.sampleRate);
      this.clips.set(file, pending);
      pending.catch(() => {
        if (this.clips.get(file) === pending) this.clips.delete(file);
      });
    }
    return pending;
  }

  mix(state: MixerState, bassKickReduction: boolean): void {
    if (!this.context) {
      this.media.muted = !audible(state, "backing") && !audible(state, "bass");
      this.media.volume = Math.min(1, dbToGain(state.bassTrim));
      return;
    }
    const targets = mixTargets(state, this.sources, bassKickReduction);
    const now = this.context.currentTime;
    const levels = this.levels ?? new Map<StemKind, number>();
    for (const kind of stemKinds) {
      const target = targets[kind];
      if (this.levels && levels.get(kind) === target) continue;
      const gain = this.channels.get(kind)!.gain;
      gain.cancelScheduledValues(now);
      gain.setTargetAtTime(target, now, gainSmoothing);
      levels.set(kind, target);
    }
    this.levels = levels;
  }

  // ---- Scheduling ----

  private restart(): void {
    const context = this.context!;
    this.generation++;
    this.clock = [];
    this.slices = [];
    if (this.latency !== 0) this.tempoRoute!.silence();
    clearTimeout(this.timer);
    this.timer = undefined;
    const now = context.currentTime;
    for (const voice of this.active) this.retire(voice, now);
    this.active.clear();
    if (this.running) void this.queue(this.position, this.generation);
  }

  private block(k: number): Promise<StemSet> {
    const cached = this.buffers.get(k);
    if (cached) return cached;
    const sources = this.sources;
    const { start, end } = blockRange(k, this.length);
    const read: Promise<StemSet> = this.readQueue.then(() =>
      this.buffers.get(k) !== read || start >= end ? {} : this.stemBuilder(sources, start, end),
    );
    this.buffers.set(k, read);
    this.readQueue = read.catch(() => undefined);
    return read;
  }

  private async queue(p: number, generation: number, when?: number): Promise<void> {
    if (generation !== this.generation) return;
    const context = this.context!;
    const limit = this.loop ? this.loop.end : this.length;
    const k = blockIndex(p);
    if (p >= limit) {
      this.position = this.length;
      this.running = false;
      this.restart();
      this.emit("ended");
      return;
    }
    const keep = this.loop ? blockIndex(this.loop.start) : -1;
    for (const index of [...this.buffers.keys()]) {
      if ((index < k - 1 || index > k + 1) && index !== keep) this.buffers.delete(index);
    }
    let stems: StemSet;
    let latency = this.latency;
    try {
      if (when === undefined) {
        [stems, latency] = await Promise.all([this.block(k), this.tempoRoute!.prepare().catch(() => 0)]);
      } else {
        stems = await this.block(k);
      }
    } catch {
      if (generation === this.generation) {
        this.buffers.delete(k);
        this.pause();
        this.emit("error");
      }
      return;
    }
    if (generation !== this.generation) return;
    const start = when ?? this.begin(p, latency);
    const e = Math.min(k * blockSeconds + blockSeconds, limit);
    const now = context.currentTime;
    this.slices = this.slices.filter((slice) => slice.until > now);
    this.schedule(stems, k * blockSeconds, p, e, start, when === undefined);
    const next = this.loop && e === limit ? this.loop.start : e;
    this.queueNext(next, generation, start + (e - p) / this.rate, limit);
  }

  private begin(p: number, latency: number): number {
    const context = this.context!;
    const start = context.currentTime + startDelay;
    this.latency = latency;
    this.clock.push({ at: start, position: p, rate: this.rate });
    if (latency !== 0) {
      this.tempoRoute!.pitch(this.rate, context.currentTime);
      this.tempoRoute!.open(start + latency);
    }
    return start;
  }

  private schedule(stems: StemSet, blockStart: number, p: number, e: number, w: number, fresh: boolean): void {
    const context = this.context!;
    const timing = sliceTiming(context.currentTime, w, blockStart, p, e, this.rate);
    if (timing.remaining <= 0) return;
    const slice: Slice = { when: w, until: timing.until, end: e, voices: [] };
    this.slices.push(slice);
    const fadesIn = fresh || p === this.loop?.start || timing.lateness > lateThreshold;
    const fadesOut = e === this.loop?.end || e === this.length;
    for (const kind of stemKinds) {
      const buffer = stems[kind];
      if (!buffer || buffer.duration <= timing.offset) continue;
      const played = Math.min(buffer.duration - timing.offset, timing.remaining);
      const start = w + timing.lateness;
      const duration = played / this.rate;
      const source = new AudioBufferSourceNode(context, { buffer, playbackRate: this.rate });
      const cut = new GainNode(context, { gain: 1 });
      source.connect(cut);
      const voice: Voice = { source, cut, from: start, to: start + duration };
      const short = played < timing.remaining - 0.00001;
      let envelope: GainNode | undefined;
      if (fadesIn || fadesOut || short) {
        envelope = new GainNode(context, { gain: fadesIn ? 0 : 1 });
        cut.connect(envelope).connect(this.channels.get(kind)!);
        const fade = Math.min(fadeSeconds, duration * 0.49);
        if (fadesIn) envelope.gain.setValueCurveAtTime(this.fadeIn, start, fade);
        if (fadesOut || short) {
          const at = start + duration - fade;
          envelope.gain.setValueCurveAtTime(this.fadeOut, at, fade);
          voice.tail = { param: envelope.gain, start: at, after: fadesIn ? start + fade : start };
        }
      } else {
        cut.connect(this.channels.get(kind)!);
      }
      source.start(start, timing.offset, played);
      source.onended = () => {
        this.active.delete(voice);
        source.disconnect();
        cut.disconnect();
        envelope?.disconnect();
      };
      this.active.add(voice);
      slice.voices.push(voice);
    }
  }

  private queueNext(next: number, generation: number, when: number, limit: number): void {
    const context = this.context!;
    const lead = scheduleLead(next, limit, this.loop, this.rate);
    if (next < limit) this.block(blockIndex(next)).catch(() => undefined);
    const delay = Math.ceil(Math.max(0, (when + (next >= limit ? this.latency : 0) - context.currentTime - lead) * 1000));
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.queue(next, generation, when);
    }, delay);
  }

  private retire(voice: Voice, t: number): void {
    const fade = Math.min(fadeSeconds, voice.to - t);
    try {
      if (t > voice.from && fade > 0) {
        voice.cut.gain.cancelScheduledValues(t);
        voice.cut.gain.setValueCurveAtTime(this.fadeOut, t, fade);
        voice.source.stop(t + fade);
      } else {
        voice.source.stop(t);
        voice.cut.disconnect();
      }
    } catch {
      // Already retired by a tempo change: its stop stands.
    }
  }

  // ---- Tempo ----

  async setTempo(factor: number): Promise<void> {
    const turn = ++this.tempoTurn;
    if (factor === this.rate) return;
    if (!this.context) {
      this.media.preservesPitch = true;
      this.media.playbackRate = factor;
      this.rate = factor;
      return;
    }
    if (factor !== 1) {
      if (this.context.state === "suspended") await this.context.resume().catch(() => undefined);
      await this.tempoRoute!.prepare();
    }
    if (turn !== this.tempoTurn) return;
    const old = this.rate;
    this.rate = factor;
    if (this.clock.length === 0) return;
    const now = this.context.currentTime;
    const c = Math.max(now + tempoLead, this.clock[this.clock.length - 1].at + 0.003);
    const p = this.songTimeAt(c);
    const limit = this.loop ? this.loop.end : this.length;
    if (p >= limit) return;
    this.tempoRoute!.pitch(factor, c + this.latency);
    while (this.clock.length > 1 && this.clock[1].at < now - 2) this.clock.shift();
    this.clock.push({ at: c, position: p, rate: factor });
    this.retimeQueue(now, c, p, old, limit);
  }

  private retimeQueue(now: number, c: number, p: number, old: number, limit: number): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    const generation = ++this.generation;
    for (const slice of this.slices) {
      if (slice.when <= c) continue;
      for (const voice of slice.voices) {
        this.retire(voice, now);
        this.active.delete(voice);
      }
    }
    this.slices = this.slices.filter((slice) => slice.when <= c && slice.until > now);
    const sounding = this.slices.find((slice) => slice.until > c);
    if (!sounding) {
      void this.queue(p, generation, c);
      return;
    }
    sounding.until = c + (sounding.end - p) / this.rate;
    for (const voice of sounding.voices) this.retimeVoice(voice, c, old, this.rate);
    const next = this.loop && sounding.end === limit ? this.loop.start : sounding.end;
    this.queueNext(next, generation, sounding.until, limit);
  }

  private retimeVoice(voice: Voice, c: number, old: number, factor: number): void {
    if (voice.to <= c) return;
    voice.to = retimedEnd(voice.to, c, old, factor);
    voice.source.playbackRate.setValueAtTime(factor, c);
    const tail = voice.tail;
    if (tail && tail.start >= c) {
      // Cancel from the old tail, not from c: cancelling also drops a curve still running at that
      // time, and c may fall inside the fade-in, which would leave the voice silent for its run.
      tail.param.cancelScheduledValues(tail.start);
      const start = Math.max(tail.after, voice.to - Math.min(fadeSeconds, (voice.to - c) * 0.49));
      if (voice.to <= start) return;
      tail.start = start;
      tail.param.setValueCurveAtTime(this.fadeOut, start, voice.to - start);
    }
  }

  // ---- Fallback: the audio element plays one file ----

  private wireFallback(): void {
    for (const type of ["play", "pause", "ended", "error", "seeked"] as const) {
      this.media.addEventListener(type, () => {
        if (type === "ended" && this.loop) {
          this.media.currentTime = this.loop.start;
          this.media.play().catch(() => this.emit("error"));
          return;
        }
        this.emit(type);
      });
    }
    this.media.addEventListener("timeupdate", () => {
      if (this.loop && !this.media.paused && this.media.currentTime >= this.loop.end) this.media.currentTime = this.loop.start;
    });
  }

  private loadFallback(file: Blob | undefined, length: number): void {
    this.length = length;
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = file ? URL.createObjectURL(file) : "";
    if (this.url) this.media.src = this.url;
    else this.media.removeAttribute("src");
  }

  private async playFallback(): Promise<void> {
    this.media.currentTime = loopPosition(this.media.currentTime, this.loop);
    await this.media.play();
  }
}
