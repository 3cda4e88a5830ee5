import { afterEach, describe, expect, it } from "vitest";
import { checkBassWav, decodeAudioFile, isMidiFileName, maxFileBytes } from "./decode";

interface FakeDecoded {
  duration: number;
  numberOfChannels: number;
}

/** Installs an offline context whose decoder returns `decoded` (or fails when it is null). */
function installContext(decoded: FakeDecoded | null): { rates: number[] } {
  const seen = { rates: [] as number[] };
  (globalThis as Record<string, unknown>).OfflineAudioContext = class {
    constructor(_channels: number, _length: number, rate: number) {
      seen.rates.push(rate);
    }
    decodeAudioData(): Promise<FakeDecoded> {
      return decoded ? Promise.resolve(decoded) : Promise.reject(new DOMException("bad", "EncodingError"));
    }
  };
  return seen;
}

/** A file-like object of any size that never allocates its bytes. */
const sized = (size: number) => ({ size, arrayBuffer: async () => new ArrayBuffer(4) }) as unknown as Blob;

afterEach(() => {
  delete (globalThis as Record<string, unknown>).OfflineAudioContext;
});

describe("decodeAudioFile", () => {
  it("checks in order: decoder present, size, decoding, length, channels", async () => {
    await expect(decodeAudioFile(sized(10), 8000)).rejects.toThrow("This browser does not support audio decoding.");
    const cases: [string, number, FakeDecoded | null, string | null][] = [
      ["exactly 102 MiB is accepted", maxFileBytes, { duration: 10, numberOfChannels: 2 }, null],
      ["one byte more is refused", maxFileBytes + 1, { duration: 10, numberOfChannels: 2 }, "Choose an audio file up to 102 MiB."],
      ["undecodable", 10, null, "Could not decode this file. Try exporting it as PCM WAV."],
      ["0.04 s over 300 s is accepted", 10, { duration: 300.04, numberOfChannels: 1 }, null],
      ["0.06 s over is refused", 10, { duration: 300.06, numberOfChannels: 1 }, "Choose a track up to 5 minutes long."],
      ["an over-long six-channel file reports its length", 10, { duration: 400, numberOfChannels: 6 }, "Choose a track up to 5 minutes long."],
      ["six channels", 10, { duration: 10, numberOfChannels: 6 }, "Choose a mono or stereo track."],
    ];
    for (const [what, size, decoded, message] of cases) {
      const seen = installContext(decoded);
      const pending = decodeAudioFile(sized(size), 8000);
      if (message) await expect(pending, what).rejects.toThrow(message);
      else await expect(pending, what).resolves.toBe(decoded);
      if (size <= maxFileBytes) expect(seen.rates, what).toEqual([8000]);
    }
  });
});

describe("the bass role's gate", () => {
  it("accepts RIFF/WAVE files only and knows MIDI names", async () => {
    const bytes = (text: string) => new Blob([new TextEncoder().encode(text)]);
    await expect(checkBassWav(bytes("RIFF\x24\x00\x00\x00WAVEfmt "))).resolves.toBeUndefined();
    for (const bad of ["ID3\x03 an mp3 file", "RIFF\x24\x00\x00\x00AVI LIST", "RIFF", ""]) {
      await expect(checkBassWav(bytes(bad))).rejects.toThrow("Choose a WAV or MIDI file with an isolated bass track.");
    }
    expect(["line.MIDI", "a.mid", "b.Mid"].map(isMidiFileName)).toEqual([true, true, true]);
    expect(["line.mp3", "mid.wav", "a.midi.wav"].map(isMidiFileName)).toEqual([false, false, false]);
  });
});
