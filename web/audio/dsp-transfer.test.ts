import { describe, expect, it } from "vitest";
import { framesPerChunk, intoPlanes, readAll, SeparationError, type Send } from "./dsp-transfer";

interface Pending {
  offset: number;
  frames: number;
  signal: AbortSignal | undefined;
  answer(bytes?: ArrayBuffer): void;
  refuse(error: unknown): void;
}

/**
 * A host whose read answers wait until the test releases them, in any order. A slice's planes hold
 * 1000·plane + frame index, so every value says where it belongs.
 */
function slowHost() {
  const pending: Pending[] = [];
  const asked: number[] = [];
  let waiter: (() => void) | undefined;
  const send: Send = (name, args, signal) => {
    expect(name).toBe("dsp_read");
    const { offset, frames } = args as { offset: number; frames: number };
    asked.push(offset);
    return new Promise((resolve, reject) => {
      const planes = new Float32Array(4 * frames);
      for (let p = 0; p < 4; p++) for (let i = 0; i < frames; i++) planes[p * frames + i] = 1000 * p + offset + i;
      pending.push({ offset, frames, signal, answer: (bytes) => resolve(bytes ?? planes.buffer), refuse: reject });
      signal?.addEventListener("abort", () => reject(new DOMException("Aborted", "AbortError")));
      waiter?.();
    });
  };
  /** Waits until `count` reads are outstanding. */
  const outstanding = async (count: number) => {
    while (pending.length < count) await new Promise<void>((resolve) => (waiter = resolve));
  };
  const take = (offset: number) => {
    const index = pending.findIndex((p) => p.offset === offset);
    return pending.splice(index, 1)[0];
  };
  return { send, pending, asked, outstanding, take };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("reading the result with several slices in flight", () => {
  it("asks for at most four slices at once and assembles out-of-order answers in place, progress only growing", async () => {
    const total = 5 * framesPerChunk + 7;
    const host = slowHost();
    const planes = Array.from({ length: 4 }, () => new Float32Array(total));
    const progress: number[] = [];
    const done = readAll(host.send, 1, total, undefined, intoPlanes(planes), (frames) => progress.push(frames));
    await host.outstanding(4);
    expect(host.asked).toEqual([0, 1, 2, 3].map((i) => i * framesPerChunk));
    // Answered last to first; each answer lets the next slice be asked for.
    for (const index of [3, 2, 1, 0]) {
      host.take(index * framesPerChunk).answer();
      await tick();
    }
    await host.outstanding(2);
    host.take(5 * framesPerChunk).answer();
    await tick();
    host.take(4 * framesPerChunk).answer();
    await done;
    expect(host.asked).toHaveLength(6);
    expect(progress.every((value, i) => i === 0 || value > progress[i - 1])).toBe(true);
    expect(progress.at(-1)).toBe(total);
    for (let p = 0; p < 4; p++) {
      expect(planes[p].every((value, i) => value === 1000 * p + i), `plane ${p}`).toBe(true);
    }
  });

  it.each([
    ["a wrong-sized slice", (slice: Pending) => slice.answer(new ArrayBuffer(12)), new SeparationError("Invalid DSP output")],
    ["a host refusal", (slice: Pending) => slice.refuse(new Error("DSP job expired")), new Error("DSP job expired")],
  ])("stops at %s: the other slices in flight are aborted, nothing more is asked, the first failure is thrown", async (_, fault, expected) => {
    const host = slowHost();
    const planes = Array.from({ length: 4 }, () => new Float32Array(8 * framesPerChunk));
    const done = readAll(host.send, 1, 8 * framesPerChunk, undefined, intoPlanes(planes), () => undefined);
    await host.outstanding(4);
    const others = host.pending.filter((p) => p.offset !== framesPerChunk);
    fault(host.take(framesPerChunk));
    await expect(done).rejects.toThrow(expected);
    expect(others.every((p) => p.signal?.aborted)).toBe(true);
    expect(host.asked).toHaveLength(4);
  });

  it("an abort while slices are in flight ends with the abort reason once they have settled, asking for nothing more", async () => {
    const host = slowHost();
    const controller = new AbortController();
    const planes = Array.from({ length: 4 }, () => new Float32Array(8 * framesPerChunk));
    const progress: number[] = [];
    const done = readAll(host.send, 1, 8 * framesPerChunk, controller.signal, intoPlanes(planes), (frames) => progress.push(frames));
    await host.outstanding(4);
    host.take(0).answer();
    await tick();
    controller.abort(new Error("stopped"));
    await expect(done).rejects.toThrow("stopped");
    expect(host.asked).toHaveLength(5);
    expect(host.pending.every((p) => p.signal?.aborted)).toBe(true);
    expect(progress).toEqual([framesPerChunk]);
  });
});
