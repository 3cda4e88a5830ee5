import { describe, expect, it } from "vitest";
import {
  checkAlignment, framesPerChunk, HostCommandError, separate, SeparationError, type ClientTransport, type SongAudio,
} from "./separation-client";

/** A song whose left samples are i and right samples −i (mono: the same channel twice). */
function song(frames: number, channels = 2, sampleRate = 44100): SongAudio {
  const data = Array.from({ length: channels }, (_, c) => Float32Array.from({ length: frames }, (_, i) => (c === 0 ? i : -i)));
  return { numberOfChannels: channels, length: frames, sampleRate, getChannelData: (c) => data[c] };
}

interface Call {
  name: string;
  args: unknown;
}

/** A host that answers like the DSP job service, recording every command; `fail` makes one command refuse. */
function fakeHost(options: { fail?: string; runProgress?: number[]; readBytes?: (frames: number) => number; onCall?: (call: Call) => void } = {}) {
  const calls: Call[] = [];
  let channelHandler: ((message: unknown) => void) | undefined;
  const transport: ClientTransport = {
    async send(name, args) {
      const call = { name, args: args instanceof Uint8Array ? new Uint8Array(args) : args };
      calls.push(call);
      options.onCall?.(call);
      if (name === options.fail) throw new Error(`${name} refused`);
      if (name === "dsp_run") for (const p of options.runProgress ?? [10, 50, 100]) channelHandler?.(p);
      if (name === "dsp_read") {
        const { frames } = args as { frames: number };
        return new ArrayBuffer(options.readBytes ? options.readBytes(frames) : 16 * frames);
      }
      return null;
    },
    channel(onMessage) {
      channelHandler = onMessage;
      return { id: 5, close: () => (channelHandler = undefined), toJSON: () => ({ channel: 5 }) };
    },
  };
  return { transport, calls };
}

describe("the separation client", () => {
  it.each([
    [32768, [32768], 1],
    [32769, [32768, 1], 2],
    [70000, [32768, 32768, 4464], 3],
  ])("uploads and reads %i frames in blocks of at most 32768", async (frames, uploads, reads) => {
    const { transport, calls } = fakeHost();
    const result = await separate(song(frames), {}, transport);
    const sizes = calls.filter((c) => c.name === "dsp_upload").map((c) => ((c.args as Uint8Array).length - 4) / 8);
    expect(sizes).toEqual(uploads);
    expect(calls.filter((c) => c.name === "dsp_read").map((c) => c.args)).toEqual(
      uploads.map((n, i) => ({ id: expect.any(Number), offset: i * framesPerChunk, frames: n })));
    expect(calls.filter((c) => c.name === "dsp_read")).toHaveLength(reads);
    expect(result.bassMono.length).toBe(frames);
    expect(result.engineUsed).toBe("dsp");
    // Released at the end, exactly once, after the last read.
    expect(calls.at(-1)!.name).toBe("dsp_cancel");
    expect(calls.filter((c) => c.name === "dsp_cancel")).toHaveLength(1);
  });

  it("sends the id, then the left block, then the right block; a mono song gives both the same samples", async () => {
    for (const channels of [1, 2]) {
      const { transport, calls } = fakeHost();
      await separate(song(3, channels), {}, transport);
      const begin = calls[0];
      expect(begin).toEqual({ name: "dsp_begin", args: { id: expect.any(Number), frames: 3, rate: 44100, minHz: 35 } });
      const chunk = calls.find((c) => c.name === "dsp_upload")!.args as Uint8Array;
      const view = new DataView(chunk.buffer);
      expect(view.getUint32(0, true)).toBe((begin.args as { id: number }).id);
      const samples = Array.from({ length: 6 }, (_, i) => view.getFloat32(4 + 4 * i, true));
      expect(samples).toEqual(channels === 1 ? [0, 1, 2, 0, 1, 2] : [0, 1, 2, -0, -1, -2]);
    }
  });

  it("reports progress 0–5 for the upload, 5–92 for the run, 92–100 for the read, never backwards", async () => {
    // A late run message (after the read began) must not pull the percent back.
    const { transport } = fakeHost({ runProgress: [1, 40, 100, 30] });
    const seen: number[] = [];
    await separate(song(2 * framesPerChunk), { onProgress: (e) => seen.push(e.percent) }, transport);
    expect(seen).toEqual([2.5, 5, 5.87, 5 + 40 * 0.87, 92, 96, 100]);
  });

  it("plane i of a read answer goes to result plane i", async () => {
    const frames = 4;
    const transport: ClientTransport = {
      ...fakeHost().transport,
      async send(name) {
        if (name !== "dsp_read") return null;
        const planes = new Float32Array(16);
        for (let p = 0; p < 4; p++) for (let i = 0; i < frames; i++) planes[p * frames + i] = 10 * p + i;
        return planes.buffer;
      },
    };
    const result = await separate(song(frames), {}, transport);
    expect([...result.bassMono]).toEqual([0, 1, 2, 3]);
    expect([...result.noBassLeft]).toEqual([10, 11, 12, 13]);
    expect([...result.noBassRight]).toEqual([20, 21, 22, 23]);
    expect([...result.kickMono]).toEqual([30, 31, 32, 33]);
  });

  it("fails on a read slice of the wrong size with its own text, and still releases the job", async () => {
    const { transport, calls } = fakeHost({ readBytes: (frames) => 16 * frames - 4 });
    await expect(separate(song(10), {}, transport)).rejects.toThrow(new SeparationError("Invalid DSP output"));
    expect(calls.at(-1)!.name).toBe("dsp_cancel");
  });

  it("passes a failed begin on without a cancel; any later host failure is a host error and releases the job", async () => {
    const begin = fakeHost({ fail: "dsp_begin" });
    await expect(separate(song(10), {}, begin.transport)).rejects.toBeInstanceOf(HostCommandError);
    expect(begin.calls.map((c) => c.name)).toEqual(["dsp_begin"]);
    const run = fakeHost({ fail: "dsp_run" });
    await expect(separate(song(10), {}, run.transport)).rejects.toBeInstanceOf(HostCommandError);
    expect(run.calls.map((c) => c.name)).toEqual(["dsp_begin", "dsp_upload", "dsp_run", "dsp_cancel"]);
  });

  it.each(["dsp_upload", "dsp_run", "dsp_read"])("an abort during %s ends with the abort reason and a released job", async (during) => {
    const controller = new AbortController();
    const { transport, calls } = fakeHost({ onCall: (call) => call.name === during && controller.abort(new Error("stopped")) });
    await expect(separate(song(10), { signal: controller.signal }, transport)).rejects.toThrow("stopped");
    const names = calls.map((c) => c.name);
    // The abort handler's cancel, then the final one; nothing of the job after the abort.
    expect(names.slice(names.indexOf(during) + 1)).toEqual(["dsp_cancel", "dsp_cancel"]);
  });

  it("refuses at once when the signal is already aborted, sending nothing", async () => {
    const { transport, calls } = fakeHost();
    await expect(separate(song(10), { signal: AbortSignal.abort(new Error("before")) }, transport)).rejects.toThrow("before");
    expect(calls).toEqual([]);
  });

  it("checks the result against the song", async () => {
    const { transport } = fakeHost();
    const result = await separate(song(10), {}, transport);
    expect(() => checkAlignment(song(10), result)).not.toThrow();
    expect(() => checkAlignment(song(11), result)).toThrow("Separation output is not aligned with the mix.");
    expect(() => checkAlignment(song(10, 2, 48000), result)).toThrow("Separation output is not aligned with the mix.");
  });
});
