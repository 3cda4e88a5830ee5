import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { Midi } from "@tonejs/midi";
import { describe, expect, it } from "vitest";
import { checkMidiHeader, estimateTempo, importMidiFile, maxMidiBytes, monophonicLine } from "./midi";
import { parseMidiFile } from "./midi-parse";

const fixtures = process.env.VARNOK_FIXTURES ?? resolve(__dirname, "../../../shared/fixtures");

interface TrackSpec {
  name?: string;
  program?: number;
  channel?: number;
  notes: [midi: number, start: number, length: number][];
}

/** A real Standard MIDI File (format 1, 480 ticks per quarter) written by the parser's own writer. */
function midiFile(tracks: TrackSpec[], tempos: [bpm: number, ticks: number][] = [[120, 0]]): Blob {
  const midi = new Midi();
  midi.header.tempos = tempos.map(([bpm, ticks]) => ({ bpm, ticks }));
  midi.header.update();
  for (const wanted of tracks) {
    const track = midi.addTrack();
    track.name = wanted.name ?? "";
    track.channel = wanted.channel ?? 0;
    track.instrument.number = wanted.program ?? 0;
    for (const [key, start, length] of wanted.notes) track.addNote({ midi: key, time: start, duration: length });
  }
  return new Blob([midi.toArray() as BlobPart]);
}

const message = async (file: Blob) => importMidiFile(file).then(() => "imported", (error: Error) => error.message);

const header = (format: number, division: number, magic = "MThd") => {
  const bytes = new Uint8Array(14);
  bytes.set([...magic].map((c) => c.charCodeAt(0)));
  const view = new DataView(bytes.buffer);
  view.setUint32(4, 6);
  view.setUint16(8, format);
  view.setUint16(10, 1);
  view.setUint16(12, division);
  return bytes;
};

describe("MIDI header and size", () => {
  const typeMessage = "Choose a standard type 0 or type 1 MIDI file.";
  it.each([
    ["format 0", header(0, 480), null],
    ["format 1", header(1, 96), null],
    ["format 2", header(2, 480), typeMessage],
    ["time-code division", header(1, 0xe728), typeMessage],
    ["zero division", header(1, 0), typeMessage],
    ["not MThd", header(1, 480, "RIFF"), typeMessage],
    ["13 bytes", header(1, 480).subarray(0, 13), typeMessage],
  ])("%s", (_, bytes, expected) => {
    const run = () => checkMidiHeader(bytes);
    if (expected) expect(run).toThrow(expected);
    else expect(run).not.toThrow();
  });

  it("refuses a file of 2 MiB + 1 byte before reading it, and checks the header of one at the limit", async () => {
    const sized = (size: number) => ({ size, arrayBuffer: async () => header(2, 480).buffer }) as unknown as Blob;
    expect(await message(sized(maxMidiBytes + 1))).toBe("Choose a MIDI file up to 2 MB.");
    expect(await message(sized(maxMidiBytes))).toBe("Choose a standard type 0 or type 1 MIDI file.");
  });
});

describe("track choice", () => {
  const piano = (name = "") => ({ name, program: 0, notes: [[40, 0, 0.5]] as TrackSpec["notes"] });
  it.each([
    ["a bass program wins over a bass name", [{ name: "Bass", program: 0, notes: [[45, 0, 0.5]] }, { program: 33, notes: [[40, 0, 0.5]] }], 40],
    ["a track named Bass with a piano program", [piano("Lead"), { name: "Bass", program: 0, notes: [[45, 0, 0.5]] }], 45],
    ["one piano track alone", [piano()], 40],
    ["the drums on channel 10 never count", [{ program: 0, channel: 9, notes: [[36, 0, 0.1]] }, piano()], 40],
  ] as [string, TrackSpec[], number][])("%s", async (_, tracks, pitch) => {
    const line = await importMidiFile(midiFile(tracks));
    expect(line.notes.map((n) => n.midi)).toEqual([pitch]);
  });

  it.each([
    ["two unnamed piano tracks", [piano(), piano()]],
    ["Bassoon and Contrabass are not bass names", [piano("Bassoon"), piano("Contrabass")]],
    ["only drums", [{ program: 0, channel: 9, notes: [[36, 0, 0.1]] }]],
  ] as [string, TrackSpec[]][])("refuses %s", async (_, tracks) => {
    expect(await message(midiFile(tracks))).toBe("Export a single bass track to MIDI or assign it a bass instrument.");
  });
});

describe("cleaning and the monophonic line", () => {
  const n = (midi: number, start: number, end: number) => ({ midi, start, end });
  it.each([
    ["E0 becomes E1, 15 and 65 are dropped", [n(16, 0, 1), n(15, 1, 2), n(65, 2, 3), n(27, 3, 4)], [n(28, 0, 1), n(39, 3, 4)]],
    ["5 ms apart keeps the lower", [n(45, 0, 1), n(40, 0.005, 1)], [n(45, 0, 1)]],
    ["same start keeps the lowest", [n(45, 0, 1), n(40, 0, 1)], [n(40, 0, 1)]],
    ["12 ms later cuts the earlier note", [n(40, 0, 1), n(45, 0.012, 1)], [n(40, 0, 0.012), n(45, 0.012, 1)]],
    ["legato becomes touching", [n(40, 0, 0.6), n(42, 0.5, 1.1), n(43, 1, 2)], [n(40, 0, 0.5), n(42, 0.5, 1), n(43, 1, 2)]],
    ["broken notes are dropped", [n(40, -0.1, 1), n(41, 1, 1), n(42, Number.NaN, 2), n(43, 2, 3)], [n(43, 2, 3)]],
  ])("%s", (_, pool, line) => {
    expect(monophonicLine(pool)).toEqual(line);
  });

  it("refuses a file with no note in the bass range, and a line longer than 5 minutes", async () => {
    expect(await message(midiFile([{ program: 33, notes: [[70, 0, 1]] }])))
      .toBe("Choose a MIDI bassline with one note at a time in the E1–E4 range.");
    expect(await message(midiFile([{ program: 33, notes: [[40, 0, 1], [40, 299.5, 0.6]] }])))
      .toBe("Choose a MIDI track up to 5 minutes long.");
    const atLimit = await importMidiFile(midiFile([{ program: 33, notes: [[40, 0, 1], [40, 299.5, 0.54]] }]));
    expect(atLimit.duration).toBeCloseTo(300.04, 2);
  });
});

describe("tempo", () => {
  it.each([
    ["120 then 60 halfway through 20 s", [{ bpm: 120, time: 0 }, { bpm: 60, time: 10 }], 20, 90],
    ["a change after the end does not count", [{ bpm: 100, time: 0 }, { bpm: 200, time: 30 }], 20, 100],
    ["a tempo of 30 is ignored in the mean", [{ bpm: 30, time: 0 }, { bpm: 100, time: 5 }], 20, 100],
    ["no segment inside the line: the first tempo", [{ bpm: 100, time: 25 }], 20, 100],
    ["no usable segment and a first tempo out of range", [{ bpm: 250, time: 0 }], 20, undefined],
    ["a mean below 40 gives none", [{ bpm: 36, time: 0 }], 20, undefined],
    ["no tempo map", [], 20, undefined],
  ] as [string, { bpm: number; time: number }[], number, number | undefined][])("%s", (_, tempos, duration, bpm) => {
    expect(estimateTempo(tempos, duration)).toBe(bpm);
  });

  it("reads the tempo of a written file and converts note ends along its map", async () => {
    const file = midiFile([{ program: 33, notes: [[40, 0, 5], [41, 15, 5]] }], [[120, 0], [60, 9600]]);
    const line = await importMidiFile(file);
    expect(line.bpm).toBe(90);
    expect(line.notes).toEqual([{ midi: 40, start: 0, end: 5 }, { midi: 41, start: 15, end: 20 }]);
    expect(line.duration).toBe(20);
  });
});

describe("the fixtures", () => {
  type Truth = { notes: { midi: number; start: number; end: number }[]; bpm: number };
  const load = (path: string) => new Blob([readFileSync(resolve(fixtures, path))]);
  const truth = (path: string) => JSON.parse(readFileSync(resolve(fixtures, path), "utf8")) as Truth;

  it.each([
    ["song-acoustic-bass/song.mid", "song-acoustic-bass/truth.json"],
    ["bass-fingered/bass.mid", "bass-fingered/truth.json"],
  ])("%s gives the truth's notes and tempo", async (midiPath, truthPath) => {
    const want = truth(truthPath);
    const line = await importMidiFile(load(midiPath));
    expect(line.bpm).toBe(want.bpm);
    expect(line.notes.length).toBe(want.notes.length);
    line.notes.forEach((note, i) => {
      expect(note.midi).toBe(want.notes[i].midi);
      expect(note.start).toBeCloseTo(want.notes[i].start, 6);
      expect(note.end).toBeCloseTo(want.notes[i].end, 6);
    });
  });
});

describe("the reader", () => {
  it("gives the tracks and notes @tonejs/midi's own reader gives, on files with overlaps and format 0 channels", () => {
    let seed = 3;
    const random = (n: number) => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 8) % n;
    for (let round = 0; round < 20; round++) {
      const midi = new Midi();
      midi.header.tempos = [{ bpm: 60 + random(120), ticks: 0 }, { bpm: 60 + random(120), ticks: 480 * (1 + random(8)) }];
      midi.header.update();
      for (let t = 0; t < 1 + random(4); t++) {
        const track = midi.addTrack();
        track.name = t === 1 ? "Bass" : "";
        track.channel = random(3) === 0 ? 9 : t;
        track.instrument.number = random(128);
        // Overlapping repeats of one key exercise the note-off pairing.
        for (let i = 0; i < 60; i++) track.addNote({ midi: 30 + random(6), ticks: random(4000), durationTicks: 1 + random(900) });
      }
      const bytes = midi.toArray();
      const theirs = new Midi(bytes);
      const ours = parseMidiFile(bytes);
      const shape = (tracks: readonly { name: string; channel: number; instrument: { number: number; name: string; percussion: boolean };
        notes: readonly { midi: number; time: number; ticks: number; durationTicks: number }[] }[]) =>
        tracks.map((t) => ({
          name: t.name, channel: t.channel, number: t.instrument.number, instrument: t.instrument.name ?? "", percussion: t.instrument.percussion,
          notes: t.notes.map((n) => [n.midi, n.ticks, n.durationTicks, n.time]),
        }));
      expect(shape(ours.tracks)).toEqual(shape(theirs.tracks));
      expect(ours.header.tempos.map((t) => [t.bpm, t.time])).toEqual(theirs.header.tempos.map((t) => [t.bpm, t.time]));
    }
  });
});
