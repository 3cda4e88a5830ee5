// The scheduler against a hand-driven audio context: context time and timers move only when the
// test moves them, and every scheduled start, stop and fade is recorded.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultMixer } from "./mixer";
import { Player } from "./player";
import type { StemSet } from "./stems";

// The stretcher stands in with no latency; its scheduled transpositions are recorded.
const transpositions: unknown[] = [];
vi.mock("signalsmith-stretch", () => ({
  default: async () => Object.assign(new Node(), {
    configure: async () => undefined,
    latency: async () => 0,
    schedule: async (change: unknown) => void transpositions.push(change),
  }),
}));

class Param {
  value: number;
  events: [string, ...number[]][] = [];
  constructor(value: number) {
    this.value = value;
  }
  setValueCurveAtTime(curve: Float32Array, at: number, length: number) {
    this.events.push(["curve", curve[0], at, length]);
  }
  setTargetAtTime(target: number, at: number) {
    this.events.push(["target", target, at]);
  }
  setValueAtTime(value: number, at: number) {
    this.events.push(["value", value, at]);
  }
  // As the platform does: events from `at` on go, and so does a curve still running at `at`.
  cancelScheduledValues(at: number) {
    this.events = this.events.filter(([kind, , start, length]) =>
      kind === "cancel" || (kind === "curve" ? start + length <= at : start < at));
    this.events.push(["cancel", at]);
  }
}

class Node {
  outputs: Node[] = [];
  connect<T extends Node>(to: T): T {
    this.outputs.push(to);
    return to;
  }
  disconnect() {
    this.outputs = [];
  }
}

class Gain extends Node {
  gain: Param;
  constructor(_: unknown, options: { gain?: number } = {}) {
    super();
    this.gain = new Param(options.gain ?? 1);
  }
}

const sources: Source[] = [];
class Source extends Node {
  buffer: { duration: number; kind: string };
  playbackRate: Param;
  started?: [number, number, number];
  stopped?: number;
  onended: (() => void) | null = null;
  constructor(_: unknown, options: { buffer: { duration: number; kind: string }; playbackRate: number }) {
    super();
    this.buffer = options.buffer;
    this.playbackRate = new Param(options.playbackRate);
    sources.push(this);
  }
  start(when: number, offset: number, duration: number) {
    this.started = [when, offset, duration];
  }
  stop(at: number) {
    this.stopped = at;
  }
  /** The envelope gain between this source's cut node and its channel, when there is one. */
  envelope(): Gain | undefined {
    const next = (this.outputs[0] as Gain).outputs[0] as Gain;
    return next.outputs[0] === (player.tempoRoute!.input as unknown) ? undefined : next;
  }
}

const context = {
  currentTime: 0,
  sampleRate: 48000,
  state: "running",
  destination: new Node(),
  resume: async () => undefined,
  audioWorklet: {},
};

/** Blocks as the stem builder would make them: one bass buffer per block. */
function stems(length: number) {
  return async (_: unknown, start: number, end: number): Promise<StemSet> =>
    ({ bass: { duration: Math.min(end, length) - start, kind: `bass@${start}` } as unknown as AudioBuffer });
}

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

/** Moves the context clock, then runs the page's timers due by then (keep steps under the lead). */
async function advance(seconds: number) {
  context.currentTime += seconds;
  await vi.advanceTimersByTimeAsync(seconds * 1000);
  await settle();
}

let player: Player;
function makePlayer(length: number, songLength = length) {
  player = new Player({} as HTMLAudioElement, { context: context as unknown as AudioContext, buildStems: stems(songLength) });
  player.load({ bassKicks: [], subtract: false }, undefined, length);
  player.mix(defaultMixer, false);
}

beforeEach(() => {
  vi.useFakeTimers();
  context.currentTime = 10;
  sources.length = 0;
  for (const [name, value] of Object.entries({ GainNode: Gain, AudioBufferSourceNode: Source, DynamicsCompressorNode: Node })) {
    vi.stubGlobal(name, value);
  }
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const fadeIn = (source: Source) => source.envelope()?.gain.events.find((e) => e[0] === "curve" && e[1] === 0);
const fadeOut = (source: Source) => source.envelope()?.gain.events.find((e) => e[0] === "curve" && e[1] === 1);

describe("player scheduling", () => {
  it("plays blocks back to back, fading only the start and the song end, then ends", async () => {
    makePlayer(10);
    const ended = vi.fn();
    player.addEventListener("ended", ended);
    await player.play();
    await settle();
    expect(sources).toHaveLength(1);
    expect(sources[0].started).toEqual([10.015, 0, 4]);
    expect(fadeIn(sources[0])).toEqual(["curve", 0, 10.015, 0.006]);
    expect(fadeOut(sources[0])).toBeUndefined();
    expect(player.seeking).toBe(false);

    await advance(2.1); // the next block is queued two seconds before it sounds
    expect(sources).toHaveLength(2);
    expect(sources[1].started).toEqual([14.015, 0, 4]);
    expect(sources[1].envelope()).toBeUndefined(); // an ordinary seam: no fade

    await advance(4);
    expect(sources).toHaveLength(3);
    expect(sources[2].started![0]).toBeCloseTo(18.015, 9);
    expect(sources[2].started![2]).toBeCloseTo(2, 9);
    expect(fadeOut(sources[2])![2]).toBeCloseTo(20.015 - 0.006, 9);

    context.currentTime = 15.015;
    expect(player.currentTime).toBeCloseTo(5, 9);
    await advance(5.1);
    expect(ended).toHaveBeenCalledTimes(1);
    expect([player.paused, player.ended, player.currentTime]).toEqual([true, true, 10]);
  });

  it("wraps a one-second loop one loop ahead, fading out and in at the wrap", async () => {
    makePlayer(10);
    player.setLoop({ start: 1, end: 2 });
    player.currentTime = 5; // stopped players may sit outside the loop
    expect(player.currentTime).toBe(5);
    await player.play();
    await settle();
    expect(sources[0].started).toEqual([10.015, 1, 1]);
    expect(fadeOut(sources[0])![2]).toBeCloseTo(11.015 - 0.006, 9);
    await advance(0.02); // lead is the loop's length: the wrap is queued at once
    expect(sources).toHaveLength(2);
    expect(sources[1].started![0]).toBeCloseTo(11.015, 9);
    expect(fadeIn(sources[1])![2]).toBeCloseTo(11.015, 9);
    for (const t of [11.5, 12.2, 13.9]) {
      context.currentTime = t;
      expect(player.currentTime).toBeGreaterThanOrEqual(1);
      expect(player.currentTime).toBeLessThan(2);
    }
  });

  it("starts a late block at the matching offset with a fade-in, without shifting the clock", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    player = new Player({} as HTMLAudioElement, {
      context: context as unknown as AudioContext,
      buildStems: async (_, start, end) => {
        if (start === 4) await gate;
        return { bass: { duration: end - start } as unknown as AudioBuffer };
      },
    });
    player.load({ bassKicks: [], subtract: false }, undefined, 8);
    await player.play();
    await settle();
    await advance(2.1);
    context.currentTime = 14.115; // 0.1 s after the second block should have started
    release();
    await settle();
    expect(sources).toHaveLength(2);
    expect(sources[1].started![0]).toBeCloseTo(14.115, 9);
    expect(sources[1].started![1]).toBeCloseTo(0.1, 9);
    expect(sources[1].started![2]).toBeCloseTo(3.9, 9);
    expect(fadeIn(sources[1])).toBeDefined();
    expect(player.currentTime).toBeCloseTo(4.1, 9);
  });

  it("retimes the sounding slice at a tempo change and keeps the clock continuous", async () => {
    makePlayer(10);
    await player.play();
    await settle();
    context.currentTime = 11.015; // song 1.0
    await player.setTempo(0.5);
    const c = 11.015 + 0.028;
    expect(player.clock.at(-1)).toEqual({ at: c, position: expect.closeTo(1.028, 9), rate: 0.5 });
    expect(sources[0].playbackRate.events).toContainEqual(["value", 0.5, c]);
    expect(transpositions.at(-1)).toEqual({ active: true, semitones: 12, output: c });
    context.currentTime = c + 1;
    expect(player.currentTime).toBeCloseTo(1.528, 9);
    // The first block's remaining 2.972 song seconds now take twice as long: the next block follows then.
    await advance(2);
    await advance(2);
    expect(sources).toHaveLength(2);
    expect(sources[1].started![0]).toBeCloseTo(c + 2.972 * 2, 9);
    expect(sources[1].playbackRate.value).toBe(0.5);
  });

  it("a tempo change inside a short loop keeps the wrap at the loop end", async () => {
    makePlayer(10);
    player.setLoop({ start: 1, end: 2 });
    await player.play();
    await settle();
    await advance(0.02); // the wrap slice is already queued one loop ahead
    expect(sources).toHaveLength(2);
    context.currentTime = 10.515; // song 1.5
    await player.setTempo(0.5);
    const c = 10.515 + 0.028;
    // The unstarted wrap slice is dropped and re-queued after the retimed end of the sounding one.
    expect(sources[1].stopped).toBeCloseTo(10.515, 9);
    const wrap = c + (2 - 1.528) / 0.5;
    await advance(0.3);
    expect(sources).toHaveLength(3);
    expect(sources[2].started![0]).toBeCloseTo(wrap, 9);
    expect(sources[2].started![1]).toBeCloseTo(1, 9);
    expect(fadeIn(sources[2])).toBeDefined();
    for (const t of [wrap - 0.01, wrap + 0.01, wrap + 1.9]) {
      context.currentTime = t;
      expect(player.currentTime).toBeGreaterThanOrEqual(1);
      expect(player.currentTime).toBeLessThan(2);
    }
    context.currentTime = wrap + 0.5;
    expect(player.currentTime).toBeCloseTo(1.25, 9);
  });

  it("a tempo change just after a loop wrap keeps the wrap's fade-in and fades out its new end", async () => {
    makePlayer(10);
    player.setLoop({ start: 1, end: 2 });
    await player.play();
    await settle();
    await advance(0.02); // the wrap slice starts at 11.015 with a 6 ms fade-in
    const wrap = sources[1];
    context.currentTime = 11.015 + 0.002 - 0.028; // the change lands 2 ms into the fade-in
    await player.setTempo(0.5);
    expect(fadeIn(wrap)).toEqual(["curve", 0, 11.015, 0.006]);
    const [, , start, length] = fadeOut(wrap)!;
    expect(start).toBeGreaterThanOrEqual(11.015 + 0.006);
    expect(start + length).toBeCloseTo(11.017 + (2 - 1.002) / 0.5, 9);
  });

  it("a resume that fails after a seek still pauses and reports the failure", async () => {
    makePlayer(10);
    const resume = context.resume;
    context.resume = () => Promise.reject(new Error("no audio device"));
    try {
      const playing = player.play();
      player.currentTime = 2;
      await expect(playing).rejects.toThrow("no audio device");
      expect(player.paused).toBe(true);
    } finally {
      context.resume = resume;
    }
  });

  it("a seek restarts with fades; an unchanged loop or mix touches nothing", async () => {
    makePlayer(10);
    await player.play();
    await settle();
    context.currentTime = 11;
    const generation = player.generation;
    player.setLoop(undefined);
    const gains = sources[0].outputs[0] as Gain;
    player.mix(defaultMixer, false);
    expect(player.generation).toBe(generation);
    player.currentTime = 6;
    expect(sources[0].stopped).toBeCloseTo(11.006, 9);
    expect(gains.gain.events.at(-1)).toEqual(["curve", 1, 11, 0.006]);
    await settle();
    expect(sources[1].started).toEqual([11.015, 2, 2]);
  });
});

describe("player disposal", () => {
  it("stops what sounds and drops the queued block on dispose", async () => {
    makePlayer(10);
    await player.play();
    await settle();
    expect(vi.getTimerCount()).toBe(1);
    context.currentTime = 11;
    player.dispose();
    expect(sources[0].stopped).toBeCloseTo(11.006, 9);
    expect(vi.getTimerCount()).toBe(0);
    await advance(8);
    expect(sources).toHaveLength(1);
  });

  it("the audio-element backend lets go of the element's events on dispose", () => {
    const media = Object.assign(new EventTarget(), { paused: true, pause: vi.fn() }) as unknown as HTMLAudioElement;
    const fallback = new Player(media, { context: null });
    const heard = vi.fn();
    fallback.addEventListener("play", heard);
    media.dispatchEvent(new Event("play"));
    fallback.dispose();
    media.dispatchEvent(new Event("play"));
    expect(heard).toHaveBeenCalledTimes(1);
  });
});
