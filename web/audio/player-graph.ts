// The Web Audio backend: one graph, a song clock across tempo changes and loop wraps, 4-second blocks
// read from play clips and scheduled two seconds ahead, every cut faded.
import type { LoopRange } from "../model/loop";
import type { Scope } from "../shell/scope";
import { createPlayClip, type PlayClip } from "./clips";
import {
  blockIndex, blockRange, blockSeconds, loopPosition, retimedEnd, scheduleLead, sliceTiming, songPosition,
  type ClockEntry,
} from "./clock";
import { mixTargets, stemKinds, type MixerState, type StemKind } from "./mixer";
import type { Emit, PlayerBackend } from "./player-backend";
import { StemBufferPool, type StemBuffers } from "./stem-buffers";
import { emptySources, type PlaybackSources, type StemSet } from "./stems";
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

export type StemBuilder = (sources: PlaybackSources, start: number, end: number, buffers?: StemBuffers) => Promise<StemSet>;

export class WebAudioBackend implements PlayerBackend {
  readonly tempoRoute: TempoRoute;
  private readonly channels = new Map<StemKind, GainNode>();
  levels: Map<StemKind, number> | undefined;
  private readonly clips = new WeakMap<Blob, Promise<PlayClip>>();
  private sources: PlaybackSources = emptySources;
  private readonly buffers = new Map<number, Promise<StemSet>>();
  // The stems of blocks dropped from the cache are built into again once nothing plays them.
  private readonly pool = new StemBufferPool();
  private readQueue: Promise<unknown> = Promise.resolve();
  private readonly active = new Set<Voice>();
  private cancelTimer: (() => void) | undefined;
  generation = 0;
  clock: ClockEntry[] = [];
  private slices: Slice[] = [];
  private running = false;
  private position = 0;
  length = 0;
  loop: LoopRange | undefined;
  private tempoTurn = 0;
  rate = 1;
  latency = 0;
  private fadeIn = Float32Array.of(0, 1);
  private fadeOut = Float32Array.of(1, 0);

  constructor(
    readonly context: AudioContext, private readonly emit: Emit, private readonly stemBuilder: StemBuilder,
    private readonly scope: Scope,
  ) {
    const limiter = new DynamicsCompressorNode(context, { threshold: -1, knee: 0, ratio: 20, attack: 0.003, release: 0.1 });
    limiter.connect(context.destination);
    this.tempoRoute = new TempoRoute(context, limiter);
    for (const kind of stemKinds) {
      const channel = new GainNode(context, { gain: 0 });
      channel.connect(this.tempoRoute.input);
      this.channels.set(kind, channel);
    }
    // Disposal stops what is sounding and drops the queued continuation.
    scope.add(() => {
      this.running = false;
      this.generation++;
      for (const voice of this.active) this.retire(voice, context.currentTime);
      this.active.clear();
    });
  }

  setFadeCurve(fadeIn: Float32Array<ArrayBuffer>, fadeOut: Float32Array<ArrayBuffer>): void {
    this.fadeIn = fadeIn;
    this.fadeOut = fadeOut;
  }

  // ---- Reading the clock ----

  timeAt(offset: number): number {
    return this.songTimeAt(this.context.currentTime - this.latency - offset);
  }

  private songTimeAt(contextTime: number): number {
    return songPosition(this.clock, contextTime, this.position, this.running ? this.loop : undefined, this.length);
  }

  get paused(): boolean {
    return !this.running;
  }

  get seeking(): boolean {
    return this.running && this.clock.length === 0;
  }

  get ended(): boolean {
    return this.length > 0 && this.timeAt(0) >= this.length;
  }

  seek(position: number): void {
    const clamped = Math.min(this.length, Math.max(0, position));
    this.position = this.running ? loopPosition(clamped, this.loop) : clamped;
    this.restart();
    this.emit("seeked");
  }

  // ---- Transport ----

  async play(): Promise<void> {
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
    if (!this.running) return;
    this.position = this.timeAt(0);
    this.running = false;
    this.restart();
    this.emit("pause");
  }

  load(sources: PlaybackSources, _file: Blob | undefined, length: number): void {
    const at = this.running ? loopPosition(this.timeAt(0), this.loop) : this.timeAt(0);
    this.length = length;
    this.position = Math.min(at, length);
    this.sources = sources;
    for (const index of [...this.buffers.keys()]) this.drop(index);
    this.restart();
    if (!this.running) this.want(blockIndex(this.position)).catch(() => undefined);
  }

  clip(file: Blob): Promise<PlayClip> {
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

  private stopTimer(): void {
    this.cancelTimer?.();
    this.cancelTimer = undefined;
  }

  private restart(): void {
    this.generation++;
    this.clock = [];
    this.slices = [];
    if (this.latency !== 0) this.tempoRoute.silence();
    this.stopTimer();
    const now = this.context.currentTime;
    for (const voice of this.active) this.retire(voice, now);
    this.active.clear();
    if (this.running) void this.queue(this.position, this.generation);
  }

  /** The stems of a 4-second block as the schedule gets them (built once, then cached with the block). */
  blockStems(index: number): Promise<StemSet> {
    return this.want(index);
  }

  /**
   * A block wanted now: the cache keeps it, its neighbours and the loop's first block, and once it
   * is built the next block is read ahead, so that one is ready before it is due.
   */
  private want(index: number): Promise<StemSet> {
    const keep = this.loop ? blockIndex(this.loop.start) : -1;
    for (const cached of [...this.buffers.keys()]) {
      if ((cached < index - 1 || cached > index + 1) && cached !== keep) this.drop(cached);
    }
    const wanted = this.block(index);
    const sources = this.sources;
    wanted.then(() => {
      // At a loop's end the loop's first block comes next, and the cache keeps that one already.
      const limit = this.loop ? this.loop.end : this.length;
      const next = index + 1;
      if (this.sources === sources && !this.scope.disposed && blockRange(next, this.length).start < limit) {
        this.block(next).catch(() => undefined);
      }
    }, () => undefined);
    return wanted;
  }

  /** Forgets a block; its buffers go back to the pool once built. */
  private drop(index: number): void {
    const stems = this.buffers.get(index);
    if (!stems) return;
    this.buffers.delete(index);
    stems.then((set) => this.pool.retire(Object.values(set)), () => undefined);
  }

  private block(index: number): Promise<StemSet> {
    const cached = this.buffers.get(index);
    if (cached) return cached;
    const sources = this.sources;
    const { start, end } = blockRange(index, this.length);
    const read: Promise<StemSet> = this.readQueue.then(() =>
      this.buffers.get(index) !== read || start >= end ? {} : this.stemBuilder(sources, start, end, this.pool),
    );
    this.buffers.set(index, read);
    this.readQueue = read.catch(() => undefined);
    return read;
  }

  /** Schedules the block holding `position`; `when` is its context start time when it continues a run. */
  private async queue(position: number, generation: number, when?: number): Promise<void> {
    if (generation !== this.generation) return;
    const limit = this.loop ? this.loop.end : this.length;
    const index = blockIndex(position);
    if (position >= limit) {
      this.position = this.length;
      this.running = false;
      this.restart();
      this.emit("ended");
      return;
    }
    let stems: StemSet;
    let latency = this.latency;
    try {
      if (when === undefined) {
        [stems, latency] = await Promise.all([this.want(index), this.tempoRoute.prepare().catch(() => 0)]);
      } else {
        stems = await this.want(index);
      }
    } catch {
      if (generation === this.generation) {
        this.buffers.delete(index);
        this.pause();
        this.emit("error");
      }
      return;
    }
    if (generation !== this.generation) return;
    const start = when ?? this.begin(position, latency);
    const sliceEnd = Math.min(index * blockSeconds + blockSeconds, limit);
    const now = this.context.currentTime;
    this.slices = this.slices.filter((slice) => slice.until > now);
    this.schedule(stems, index * blockSeconds, position, sliceEnd, start, when === undefined);
    const next = this.loop && sliceEnd === limit ? this.loop.start : sliceEnd;
    this.queueNext(next, generation, start + (sliceEnd - position) / this.rate, limit);
  }

  private begin(position: number, latency: number): number {
    const start = this.context.currentTime + startDelay;
    this.latency = latency;
    this.clock.push({ at: start, position, rate: this.rate });
    if (latency !== 0) {
      this.tempoRoute.pitch(this.rate, this.context.currentTime);
      this.tempoRoute.open(start + latency);
    }
    return start;
  }

  private schedule(stems: StemSet, blockStart: number, from: number, to: number, when: number, fresh: boolean): void {
    const context = this.context;
    const timing = sliceTiming(context.currentTime, when, blockStart, from, to, this.rate);
    if (timing.remaining <= 0) return;
    const slice: Slice = { when, until: timing.until, end: to, voices: [] };
    this.slices.push(slice);
    const fadesIn = fresh || from === this.loop?.start || timing.lateness > lateThreshold;
    const fadesOut = to === this.loop?.end || to === this.length;
    for (const kind of stemKinds) {
      const buffer = stems[kind];
      if (!buffer || buffer.duration <= timing.offset) continue;
      const played = Math.min(buffer.duration - timing.offset, timing.remaining);
      const start = when + timing.lateness;
      const duration = played / this.rate;
      const source = new AudioBufferSourceNode(context, { buffer, playbackRate: this.rate });
      this.pool.started(buffer);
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
        this.pool.ended(buffer);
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
    const lead = scheduleLead(next, limit, this.loop, this.rate);
    if (next < limit) this.block(blockIndex(next)).catch(() => undefined);
    const delay = Math.ceil(Math.max(0, (when + (next >= limit ? this.latency : 0) - this.context.currentTime - lead) * 1000));
    this.stopTimer();
    if (this.scope.disposed) return;
    this.cancelTimer = this.scope.timeout(() => {
      this.cancelTimer = undefined;
      void this.queue(next, generation, when);
    }, delay);
  }

  private retire(voice: Voice, at: number): void {
    const fade = Math.min(fadeSeconds, voice.to - at);
    try {
      if (at > voice.from && fade > 0) {
        voice.cut.gain.cancelScheduledValues(at);
        voice.cut.gain.setValueCurveAtTime(this.fadeOut, at, fade);
        voice.source.stop(at + fade);
      } else {
        voice.source.stop(at);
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
    if (factor !== 1) {
      if (this.context.state === "suspended") await this.context.resume().catch(() => undefined);
      await this.tempoRoute.prepare();
    }
    if (turn !== this.tempoTurn) return;
    const old = this.rate;
    this.rate = factor;
    if (this.clock.length === 0) return;
    const now = this.context.currentTime;
    const changeAt = Math.max(now + tempoLead, this.clock[this.clock.length - 1].at + 0.003);
    const position = this.songTimeAt(changeAt);
    const limit = this.loop ? this.loop.end : this.length;
    if (position >= limit) return;
    this.tempoRoute.pitch(factor, changeAt + this.latency);
    while (this.clock.length > 1 && this.clock[1].at < now - 2) this.clock.shift();
    this.clock.push({ at: changeAt, position, rate: factor });
    this.retimeQueue(now, changeAt, position, old, limit);
  }

  private retimeQueue(now: number, changeAt: number, position: number, old: number, limit: number): void {
    this.stopTimer();
    const generation = ++this.generation;
    for (const slice of this.slices) {
      if (slice.when <= changeAt) continue;
      for (const voice of slice.voices) {
        this.retire(voice, now);
        this.active.delete(voice);
      }
    }
    this.slices = this.slices.filter((slice) => slice.when <= changeAt && slice.until > now);
    const sounding = this.slices.find((slice) => slice.until > changeAt);
    if (!sounding) {
      void this.queue(position, generation, changeAt);
      return;
    }
    sounding.until = changeAt + (sounding.end - position) / this.rate;
    for (const voice of sounding.voices) this.retimeVoice(voice, changeAt, old, this.rate);
    const next = this.loop && sounding.end === limit ? this.loop.start : sounding.end;
    this.queueNext(next, generation, sounding.until, limit);
  }

  private retimeVoice(voice: Voice, changeAt: number, oldRate: number, newRate: number): void {
    if (voice.to <= changeAt) return;
    voice.to = retimedEnd(voice.to, changeAt, oldRate, newRate);
    voice.source.playbackRate.setValueAtTime(newRate, changeAt);
    const tail = voice.tail;
    if (tail && tail.start >= changeAt) {
      // Cancel from the old tail, not from the change: cancelling also drops a curve still running at
      // that time, and the change may fall inside the fade-in, which would leave the voice silent.
      tail.param.cancelScheduledValues(tail.start);
      const start = Math.max(tail.after, voice.to - Math.min(fadeSeconds, (voice.to - changeAt) * 0.49));
      if (voice.to <= start) return;
      tail.start = start;
      tail.param.setValueCurveAtTime(this.fadeOut, start, voice.to - start);
    }
  }
}
