import { describe, expect, it } from "vitest";
import { writeWav } from "../model/wav";
import { findWavChunks, readWavFormat, wrapWavSlice } from "./clips";

interface Chunk { id: string; payload: Uint8Array; declared?: number }

/** RIFF/WAVE file from chunks, with pad bytes after odd payloads. */
function riff(chunks: Chunk[]): Uint8Array {
  const parts: number[] = [];
  const ascii = (text: string) => [...text].forEach((c) => parts.push(c.charCodeAt(0)));
  const u32 = (v: number) => parts.push(v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255);
  ascii("RIFF");
  u32(0);
  ascii("WAVE");
  for (const chunk of chunks) {
    ascii(chunk.id);
    u32(chunk.declared ?? chunk.payload.length);
    parts.push(...chunk.payload);
    if (chunk.payload.length % 2) parts.push(0);
  }
  const out = Uint8Array.from(parts);
  new DataView(out.buffer).setUint32(4, out.length - 8, true);
  return out;
}

function fmt(code: number, channels: number, rate: number, bits: number, opts: { block?: number; sub?: number } = {}): Uint8Array {
  const out = new Uint8Array(opts.sub === undefined ? 16 : 40);
  const view = new DataView(out.buffer);
  const block = opts.block ?? (channels * bits) / 8;
  view.setUint16(0, code, true);
  view.setUint16(2, channels, true);
  view.setUint32(4, rate, true);
  view.setUint32(8, rate * block, true);
  view.setUint16(12, block, true);
  view.setUint16(14, bits, true);
  if (opts.sub !== undefined) {
    view.setUint16(16, 22, true);
    view.setUint32(24, opts.sub, true);
  }
  return out;
}

const blob = (data: Uint8Array) => new Blob([data as BlobPart]);

describe("chunk walk", () => {
  const samples = new Uint8Array(600).map((_, i) => i & 255);

  it("finds format and data in a plain file written by writeWav", async () => {
    const wav = writeWav([new Float32Array(100)], 16000, "pcm16");
    expect(await findWavChunks(blob(wav))).toMatchObject({ dataOffset: 44, dataSize: 200 });
  });

  it("skips a LIST chunk and an odd-sized chunk with its pad byte", async () => {
    const file = riff([
      { id: "fmt ", payload: fmt(1, 2, 48000, 24) },
      { id: "LIST", payload: new Uint8Array(26) },
      { id: "junk", payload: new Uint8Array(7) },
      { id: "data", payload: samples },
    ]);
    const found = await findWavChunks(blob(file));
    expect(found?.dataSize).toBe(600);
    expect(file[found!.dataOffset + 5]).toBe(5);
    expect(found?.format).toHaveLength(16);
  });

  it.each([
    ["a data chunk declaring more than the file", [{ id: "fmt ", payload: fmt(1, 1, 8000, 16) }, { id: "data", payload: samples, declared: 10_000 }]],
    ["data before any format chunk and nothing after", [{ id: "data", payload: samples }]],
    ["a format block shorter than 16 bytes", [{ id: "fmt ", payload: new Uint8Array(14) }, { id: "data", payload: samples }]],
  ])("gives up on %s", async (_, chunks) => {
    expect(await findWavChunks(blob(riff(chunks as Chunk[])))).toBeNull();
  });

  it("takes a data chunk that follows a skipped early data chunk", async () => {
    const file = riff([{ id: "data", payload: new Uint8Array(4) }, { id: "fmt ", payload: fmt(3, 1, 8000, 32) }, { id: "data", payload: samples }]);
    expect((await findWavChunks(blob(file)))?.dataSize).toBe(600);
  });

  it.each([
    ["too short", new Uint8Array(11)],
    ["not RIFF", Uint8Array.from([...new TextEncoder().encode("RIFX\0\0\0\0WAVE"), 0, 0, 0, 0])],
    ["an MP3 frame", Uint8Array.from([0xff, 0xfb, 0x90, 0x44, ...new Array(60).fill(0)])],
  ])("finds nothing in %s", async (_, data) => {
    expect(await findWavChunks(blob(data))).toBeNull();
  });

  it("stops after 128 chunk headers", async () => {
    const many: Chunk[] = [{ id: "fmt ", payload: fmt(1, 1, 8000, 16) }];
    for (let i = 0; i < 130; i++) many.push({ id: "pad ", payload: new Uint8Array(2) });
    many.push({ id: "data", payload: samples });
    expect(await findWavChunks(blob(riff(many)))).toBeNull();
  });
});

describe("format check", () => {
  it.each([
    ["16-bit mono PCM", fmt(1, 1, 44100, 16), { channels: 1, rate: 44100, blockSize: 2, bits: 16, float: false }],
    ["24-bit stereo extensible PCM", fmt(65534, 2, 48000, 24, { sub: 1 }), { channels: 2, rate: 48000, blockSize: 6, bits: 24, float: false }],
    ["8-bit at 8000 Hz", fmt(1, 1, 8000, 8), { channels: 1, rate: 8000, blockSize: 1, bits: 8, float: false }],
    ["32-bit float at 192 kHz", fmt(3, 2, 192000, 32), { channels: 2, rate: 192000, blockSize: 8, bits: 32, float: true }],
    ["64-bit float", fmt(3, 2, 48000, 64), null],
    ["extensible with a float 64 sub-format", fmt(65534, 2, 48000, 64, { sub: 3 }), null],
    ["20-bit PCM", fmt(1, 1, 44100, 20, { block: 3 }), null],
    ["six channels", fmt(1, 6, 48000, 16), null],
    ["7999 Hz", fmt(1, 1, 7999, 16), null],
    ["192001 Hz", fmt(1, 1, 192001, 16), null],
    ["a wrong block size", fmt(1, 2, 44100, 16, { block: 2 }), null],
    ["A-law", fmt(6, 1, 8000, 8), null],
  ])("%s", (_, block, want) => {
    expect(readWavFormat(block)).toEqual(want);
  });
});

describe("wrapWavSlice", () => {
  it.each([[16, 6], [18, 5], [17, 4]])("format of %i bytes and a slice of %i bytes", async (n, d) => {
    const format = new Uint8Array(n).map((_, i) => i + 1);
    const slice = new Uint8Array(d).map((_, i) => 200 + i);
    const out = wrapWavSlice(format, slice);
    const view = new DataView(out.buffer);
    const pad = n % 2;
    expect(out.length).toBe(28 + n + pad + d + (d % 2));
    expect(view.getUint32(4, true)).toBe(out.length - 8);
    const text = (a: number, b: number) => new TextDecoder().decode(out.subarray(a, b));
    expect([text(0, 4), text(8, 16)]).toEqual(["RIFF", "WAVEfmt "]);
    expect(view.getUint32(16, true)).toBe(n);
    expect([...out.subarray(20, 20 + n)]).toEqual([...format]);
    if (pad) expect(out[20 + n]).toBe(0);
    expect(new TextDecoder().decode(out.subarray(20 + n + pad, 24 + n + pad))).toBe("data");
    expect(view.getUint32(24 + n + pad, true)).toBe(d);
    expect([...out.subarray(28 + n + pad, 28 + n + pad + d)]).toEqual([...slice]);
    // A walk over the result finds the same pieces (a 16..256-byte format block only).
    if (n >= 16) {
      const found = await findWavChunks(blob(out));
      expect(found?.dataSize).toBe(d);
      expect(found?.dataOffset).toBe(28 + n + pad);
    }
  });
});
