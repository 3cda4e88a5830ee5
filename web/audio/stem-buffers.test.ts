// The pool hands a retired buffer out again only for the same shape and only once nothing plays it.
import { beforeAll, describe, expect, it } from "vitest";
import { StemBufferPool } from "./stem-buffers";

class Buffer {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  constructor({ numberOfChannels, length, sampleRate }: { numberOfChannels: number; length: number; sampleRate: number }) {
    this.numberOfChannels = numberOfChannels;
    this.length = length;
    this.sampleRate = sampleRate;
  }
}

beforeAll(() => {
  Object.assign(globalThis, { AudioBuffer: Buffer });
});

const make = (channels: number, length: number, rate: number) =>
  new Buffer({ numberOfChannels: channels, length, sampleRate: rate }) as unknown as AudioBuffer;

describe("the stem buffer pool", () => {
  it.each([
    ["the same shape", [2, 100, 44100], true],
    ["another channel count", [1, 100, 44100], false],
    ["another length", [2, 99, 44100], false],
    ["another rate", [2, 100, 48000], false],
  ] as const)("a retired buffer asked for with %s: handed out again = %s", (_, [channels, length, rate], again) => {
    const pool = new StemBufferPool();
    const retired = make(2, 100, 44100);
    pool.retire([retired]);
    const got = pool.take(channels, length, rate);
    expect(got === retired).toBe(again);
    expect([got.numberOfChannels, got.length, got.sampleRate]).toEqual([channels, length, rate]);
  });

  it("keeps a buffer back while any source plays it, and hands it out once the last one ends", () => {
    const pool = new StemBufferPool();
    const buffer = make(1, 10, 8000);
    pool.started(buffer);
    pool.started(buffer);
    pool.retire([buffer]);
    expect(pool.take(1, 10, 8000)).not.toBe(buffer);
    pool.ended(buffer);
    expect(pool.take(1, 10, 8000)).not.toBe(buffer);
    pool.ended(buffer);
    expect(pool.take(1, 10, 8000)).toBe(buffer);
    // Handed out: it is no longer a spare.
    expect(pool.take(1, 10, 8000)).not.toBe(buffer);
  });

  it("takes a buffer shared by two stems once, and keeps at most its limit", () => {
    const pool = new StemBufferPool(3);
    const shared = make(1, 10, 8000);
    pool.retire([shared, shared, undefined]);
    pool.retire([shared]);
    expect(pool.spares).toBe(1);
    expect(pool.take(1, 10, 8000)).toBe(shared);
    expect(pool.take(1, 10, 8000)).not.toBe(shared);
    const many = Array.from({ length: 5 }, () => make(1, 10, 8000));
    pool.retire(many);
    expect(pool.spares).toBe(3);
    // The newest are kept.
    expect(pool.take(1, 10, 8000)).toBe(many[4]);
  });
});
