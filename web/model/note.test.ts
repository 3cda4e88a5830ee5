import { describe, expect, it } from "vitest";
import { demoLength, demoPhrase, noteIndexAt, noteName, tuning, type Note } from "./note";
import { writeWav } from "./wav";

describe("noteName", () => {
  it.each([
    [28, "E1"], [40, "E2"], [43, "G2"], [61, "C\u266F4"], [64, "E4"], [69, "A4"], [36, "C2"],
  ])("%i is %s", (midi, name) => expect(noteName(midi)).toBe(name));
});

describe("noteIndexAt", () => {
  const line: Note[] = [
    { midi: 40, start: 1, end: 2 },
    { midi: 41, start: 2, end: 3 },
    { midi: 43, start: 4, end: 5 },
  ];
  it.each([
    [[], 0.5, 0],
    [line, 0, 0],
    [line, 1.5, 0],
    [line, 2, 1], // end is exclusive
    [line, 3.5, 2], // in a rest: the next note
    [line, 5, 3],
    [line, 99, 3],
  ] as const)("case %#", (notes, t, index) => expect(noteIndexAt(notes, t)).toBe(index));

  it("agrees with a linear scan on the demo phrase", () => {
    for (let t = -0.5; t < 9; t += 0.01) {
      const scan = demoPhrase.findIndex((n) => n.end > t);
      expect(noteIndexAt(demoPhrase, t)).toBe(scan === -1 ? demoPhrase.length : scan);
    }
  });
});

describe("demo phrase", () => {
  it("is a valid line inside its length, frozen", () => {
    expect(demoPhrase).toHaveLength(12);
    demoPhrase.forEach((n, i) => {
      expect(n.end).toBeGreaterThan(n.start);
      if (i > 0) expect(n.start).toBeGreaterThanOrEqual(demoPhrase[i - 1].end);
    });
    expect(demoPhrase[11].end).toBeLessThanOrEqual(demoLength);
    expect(Object.isFrozen(demoPhrase) && Object.isFrozen(demoPhrase[0]) && Object.isFrozen(tuning)).toBe(true);
  });
});

describe("writeWav", () => {
  const three = new Float32Array([0.5, -1, 2]);
  it("writes 16-bit PCM with truncation and clamping", () => {
    const bytes = writeWav([three], 16000, "pcm16");
    const view = new DataView(bytes.buffer);
    expect(bytes.length).toBe(50);
    const ascii = (from: number, to: number) => new TextDecoder().decode(bytes.subarray(from, to));
    expect([ascii(0, 4), ascii(8, 16), ascii(36, 40)]).toEqual(["RIFF", "WAVEfmt ", "data"]);
    expect(view.getUint32(4, true)).toBe(42);
    expect(view.getUint16(20, true)).toBe(1);
    expect(view.getUint32(28, true)).toBe(32000);
    expect(view.getUint16(32, true)).toBe(2);
    expect(view.getUint16(34, true)).toBe(16);
    expect(view.getUint32(40, true)).toBe(6);
    expect([view.getInt16(44, true), view.getInt16(46, true), view.getInt16(48, true)]).toEqual([16383, -32767, 32767]);
  });

  it("writes 32-bit float unchanged, interleaving channels", () => {
    const mono = writeWav([three], 16000, "float32");
    const view = new DataView(mono.buffer);
    expect(mono.length).toBe(56);
    expect(view.getUint16(20, true)).toBe(3);
    expect(view.getUint16(34, true)).toBe(32);
    expect(view.getFloat32(52, true)).toBe(2);

    const stereo = writeWav([new Float32Array([1, 2]), new Float32Array([3, 4])], 44100, "float32");
    const sv = new DataView(stereo.buffer);
    expect(sv.getUint16(22, true)).toBe(2);
    expect(sv.getUint32(28, true)).toBe(44100 * 8);
    expect([0, 1, 2, 3].map((i) => sv.getFloat32(44 + i * 4, true))).toEqual([1, 3, 2, 4]);
  });
});
