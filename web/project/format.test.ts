import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { defaultMixer } from "../audio/mixer";
import {
  headerSize, maxMetadataSize, maxProjectSize, maxTrackSize, projectParts, type ProjectSource, type ProjectState,
  ProjectReadError, readProject, trackKinds, unreadableProject, writeProject,
} from "./format";

const encoder = new TextEncoder();

function trackBytes(seed: number, length: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; i++) bytes[i] = (seed * 31 + i * 7) & 0xff;
  return bytes;
}

const analysis = {
  version: 1, source: "stem", suggestedMaxMidi: 52, rmsRef: -20, lowRef: -24, coreRef: -30,
  candidates: [
    { midi: 40, start: 0.1, end: 0.4, rmsDb: -20, lowDb: -25, midDb: -30, coreDb: -28, attack: 0.5, confidence: 0.9, octaveSupport: 0.2 },
    { midi: 43, start: 0.4, end: 0.9, rmsDb: -21, lowDb: -26, midDb: -31, coreDb: -29, attack: 0.4, confidence: 0.8, octaveSupport: 0.1, kickDb: -40 },
  ],
};

/** The one good project every damaged case is made from: all keys, all four tracks. */
function goodState(): ProjectState {
  return {
    duration: 10, time: 2.5, bpm: 96,
    notes: [{ midi: 40, start: 0.1, end: 0.4 }, { midi: 43, start: 0.4, end: 0.9 }],
    mixer: { ...defaultMixer, bass: true, backingTrim: -3, solo: "backing" },
    bassKicks: [{ start: 0.5, end: 0.6 }],
    loop: { enabled: true, start: 1, end: 3 },
    stemDuration: 9.9,
    bassKickReduced: true,
    noteFilter: { analysis, settings: { maxMidi: 52, simplify: 0.3 }, edits: { removed: [{ midi: 41, start: 2, end: 2.5 }], inserted: [{ midi: 45, start: 5, end: 6 }] } },
    files: {
      mix: new File([trackBytes(1, 300)], "Song.mp3", { type: "audio/mpeg" }),
      backing: new File([trackBytes(2, 200)], "Backing.wav", { type: "audio/wav" }),
      bass: new File([trackBytes(3, 100)], "Bass.wav", { type: "audio/wav" }),
      kick: new File([trackBytes(4, 50)], "Kick.wav", { type: "" }),
    },
  };
}

async function bytesOf(blob: Blob): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await blob.arrayBuffer());
}

/** Splits a written file into its header, parsed metadata and track bytes, so cases can change one thing. */
async function dissect(blob: Blob): Promise<{ meta: Record<string, unknown>; tail: Uint8Array<ArrayBuffer> }> {
  const bytes = await bytesOf(blob);
  const length = new DataView(bytes.buffer).getUint32(8, true);
  const meta = JSON.parse(new TextDecoder().decode(bytes.subarray(headerSize, headerSize + length))) as Record<string, unknown>;
  return { meta, tail: bytes.subarray(headerSize + length) };
}

function assemble(metaText: string | Uint8Array<ArrayBuffer>, tail: Uint8Array<ArrayBuffer>, length?: number, magic = "VARNOK1\n"): Blob {
  const json = typeof metaText === "string" ? encoder.encode(metaText) : metaText;
  const header = new Uint8Array(headerSize);
  header.set(encoder.encode(magic).subarray(0, 8));
  new DataView(header.buffer).setUint32(8, length ?? json.byteLength, true);
  return new Blob([header, json, tail]);
}

type Meta = Record<string, unknown>;
type Change = (meta: Meta) => void;

async function withMeta(change: Change): Promise<Blob> {
  const { meta, tail } = await dissect(writeProject(goodState()));
  change(meta);
  return assemble(JSON.stringify(meta), tail);
}

const tracksOf = (meta: Meta) => meta.tracks as Record<string, unknown>[];
const notesOf = (meta: Meta) => meta.notes as Record<string, unknown>[];
const filterOf = (meta: Meta) => meta.noteFilter as Record<string, Record<string, unknown>>;
const mixerOf = (meta: Meta) => meta.mixer as Record<string, unknown>;

async function refusal(blob: Blob): Promise<ProjectReadError> {
  const error = await readProject(blob).then(() => undefined, (e: unknown) => e);
  expect(error).toBeInstanceOf(ProjectReadError);
  return error as ProjectReadError;
}

describe("project reader refuses damaged and foreign files", () => {
  const good = () => writeProject(goodState());
  const rawCases: [string, () => Promise<Blob>, RegExp][] = [
    ["an empty file", async () => new Blob([]), /shorter than the header/],
    ["a file shorter than the header", async () => good().slice(0, 11), /shorter than the header/],
    ["a wrong magic", async () => { const { meta, tail } = await dissect(good()); return assemble(JSON.stringify(meta), tail, undefined, "VARNOK2\n"); }, /magic/],
    ["an unknown version in the magic", async () => { const { meta, tail } = await dissect(good()); return assemble(JSON.stringify(meta), tail, undefined, "VARNOK9\n"); }, /magic/],
    ["a RIFF file renamed to .varnok", async () => new Blob([encoder.encode("RIFF\x24\x00\x00\x00WAVEfmt "), trackBytes(9, 64)]), /magic/],
    ["a zip archive renamed to .varnok", async () => new Blob([new Uint8Array([0x50, 0x4b, 0x03, 0x04]), trackBytes(8, 200)]), /magic/],
    ["a metadata length of 0", async () => { const { tail } = await dissect(good()); return assemble("", tail, 0); }, /metadata length/],
    ["a metadata length above 16 MiB", async () => { const { meta, tail } = await dissect(good()); return assemble(JSON.stringify(meta), tail, maxMetadataSize + 1); }, /metadata length/],
    ["a metadata length past the end", async () => { const { meta, tail } = await dissect(good()); return assemble(JSON.stringify(meta), tail, 1_000_000); }, /end of the file/],
    ["metadata and no track byte", async () => { const { meta } = await dissect(good()); return assemble(JSON.stringify(meta), new Uint8Array(0)); }, /end of the file/],
    ["metadata that is not JSON", async () => { const { tail } = await dissect(good()); return assemble("{\"duration\": 10,", tail); }, /not JSON/],
    ["metadata that is JSON null", async () => { const { tail } = await dissect(good()); return assemble("null", tail); }, /not an object/],
    ["metadata that is a JSON array", async () => { const { tail } = await dissect(good()); return assemble("[1,2]", tail); }, /not an object/],
    ["one track byte missing", async () => good().slice(0, good().size - 1), /past the end/],
    ["one track byte too many", async () => new Blob([good(), new Uint8Array([0])]), /do not add up/],
  ];

  const metaCases: [string, Change, RegExp][] = [
    ["no duration", (m) => { delete m.duration; }, /duration/],
    ["a duration of 0", (m) => { m.duration = 0; }, /duration/],
    ["a duration above 300 s", (m) => { m.duration = 300.5; }, /duration/],
    ["a duration given as text", (m) => { m.duration = "10"; }, /duration/],
    ["no time", (m) => { delete m.time; }, /time/],
    ["a negative time", (m) => { m.time = -1; }, /time/],
    ["a tempo of 34", (m) => { m.bpm = 34; }, /bpm/],
    ["a tempo of 96.5", (m) => { m.bpm = 96.5; }, /bpm/],
    ["no notes", (m) => { delete m.notes; }, /notes/],
    ["a note above E4", (m) => { notesOf(m)[0]!.midi = 65; }, /pitch out of range/],
    ["a note below E1", (m) => { notesOf(m)[0]!.midi = 27; }, /pitch out of range/],
    ["a fractional pitch", (m) => { notesOf(m)[0]!.midi = 40.5; }, /pitch out of range/],
    ["a null note", (m) => { notesOf(m)[0] = null as unknown as Record<string, unknown>; }, /missing note/],
    ["overlapping notes", (m) => { notesOf(m)[1]!.start = 0.39; }, /overlapping/],
    ["a note ending before it starts", (m) => { notesOf(m)[1]!.end = 0.4; }, /empty note/],
    ["a note past the song's end", (m) => { m.notes = [{ midi: 40, start: 9, end: 10.003 }]; }, /past the end/],
    ["a negative note start", (m) => { m.notes = [{ midi: 40, start: -0.1, end: 1 }]; }, /time out of range/],
    ["kick hits that are not a list", (m) => { m.bassKicks = {}; }, /bassKicks/],
    ["a kick hit ending before it starts", (m) => { m.bassKicks = [{ start: 1, end: 0.5 }]; }, /bassKicks/],
    ["a missing kick hit", (m) => { m.bassKicks = [null]; }, /bassKicks/],
    ["no track list", (m) => { delete m.tracks; }, /tracks/],
    ["an empty track list", (m) => { m.tracks = []; }, /tracks/],
    ["five track entries", (m) => { tracksOf(m).push({ id: "mix", size: 1, name: "", type: "" }); }, /tracks/],
    ["an unknown track kind", (m) => { tracksOf(m)[3]!.id = "drums"; }, /unknown kind/],
    ["two bass tracks", (m) => { tracksOf(m)[3]!.id = "bass"; }, /repeated/],
    ["a track size of 0", (m) => { tracksOf(m)[3]!.size = 0; }, /size/],
    ["a fractional track size", (m) => { tracksOf(m)[3]!.size = 49.5; }, /size/],
    ["a track larger than 102 MiB", (m) => { tracksOf(m)[3]!.size = maxTrackSize + 1; }, /size/],
    ["track sizes one byte short", (m) => { (tracksOf(m)[3]!.size as number) -= 1; }, /do not add up/],
    ["track sizes one byte over", (m) => { (tracksOf(m)[3]!.size as number) += 1; }, /past the end/],
    ["a track name that is not text", (m) => { tracksOf(m)[0]!.name = 5; }, /name or type/],
    ["a track without a type", (m) => { delete tracksOf(m)[0]!.type; }, /name or type/],
    ["a note filter without a bass track", (m) => {
      // The bass bytes go with the kind: the file keeps adding up, only the kind is gone.
      const tracks = tracksOf(m);
      tracks[2]!.id = "kick";
      tracks.splice(3, 1);
      tracks[2]!.size = 150;
    }, /noteFilter without a bass track/],
    ["an analysis of version 2", (m) => { filterOf(m).analysis!.version = 2; }, /version/],
    ["an analysis of unknown source", (m) => { filterOf(m).analysis!.source = "guess"; }, /source/],
    ["a suggested ceiling of 39", (m) => { filterOf(m).analysis!.suggestedMaxMidi = 39; }, /suggestedMaxMidi/],
    ["a reference level below -120 dB", (m) => { filterOf(m).analysis!.rmsRef = -121; }, /rmsRef/],
    ["a candidate confidence above 1", (m) => { (filterOf(m).analysis!.candidates as Meta[])[0]!.confidence = 1.5; }, /confidence/],
    ["a candidate without its core level", (m) => { delete (filterOf(m).analysis!.candidates as Meta[])[0]!.coreDb; }, /coreDb/],
    ["a candidate past the stem's end", (m) => { (filterOf(m).analysis!.candidates as Meta[])[1]!.end = 9.95; }, /past the end/],
    ["a filter ceiling of 65", (m) => { filterOf(m).settings!.maxMidi = 65; }, /maxMidi/],
    ["a simplification above 1", (m) => { filterOf(m).settings!.simplify = 1.01; }, /simplify/],
    ["an inserted note past the song's end", (m) => { filterOf(m).edits!.inserted = [{ midi: 45, start: 9.5, end: 10.5 }]; }, /past the end/],
    ["overlapping inserted notes", (m) => { filterOf(m).edits!.inserted = [{ midi: 45, start: 6, end: 7 }, { midi: 46, start: 5, end: 6.5 }]; }, /overlapping/],
    ["a removed note of pitch 70", (m) => { filterOf(m).edits!.removed = [{ midi: 70, start: 1, end: 2 }]; }, /pitch/],
    ["no mixer", (m) => { delete m.mixer; }, /mixer/],
    ["a mixer trim of 9.5", (m) => { mixerOf(m).bassTrim = 9.5; }, /mixer: bassTrim/],
    ["a mixer trim of -25", (m) => { mixerOf(m).kickTrim = -25; }, /mixer: kickTrim/],
    ["a mixer mute given as a number", (m) => { mixerOf(m).bass = 1; }, /mixer: bass/],
    ["a mixer without the kick mute", (m) => { delete mixerOf(m).kickMuted; }, /mixer: kickMuted/],
    ["a loop shorter than 0.1 s", (m) => { m.loop = { enabled: true, start: 1, end: 1.09 }; }, /loop/],
    ["a loop past the song's end", (m) => { m.loop = { enabled: true, start: 9, end: 10.5 }; }, /loop/],
    ["a loop without its switch", (m) => { m.loop = { start: 1, end: 2 }; }, /loop/],
    ["a null loop", (m) => { m.loop = null; }, /loop/],
  ];

  const cases: [string, () => Promise<Blob>, RegExp][] = [
    ...rawCases,
    ...metaCases.map(([name, change, reason]) => [name, () => withMeta(change), reason] as [string, () => Promise<Blob>, RegExp]),
  ];

  it.each(cases)("%s", async (_name, make, reason) => {
    const error = await refusal(await make());
    expect(error.reason).toMatch(reason);
    expect(error.message).toBe(unreadableProject[1]);
  });

  it("the good file itself is read", async () => {
    await expect(readProject(good())).resolves.toMatchObject({ duration: 10 });
  });
});

describe("project reader accepts the edges", () => {
  const accepted: [string, Change, (project: Awaited<ReturnType<typeof readProject>>) => void][] = [
    ["time past the end comes back as the duration", (m) => { m.time = 12; }, (p) => expect(p.time).toBe(10)],
    ["a stored input mute comes back live", (m) => { mixerOf(m).input = false; }, (p) => expect(p.mixer.input).toBe(true)],
    ["an input solo is dropped", (m) => { mixerOf(m).solo = "input"; }, (p) => expect(p.mixer).not.toHaveProperty("solo")],
    ["unknown mixer fields are dropped", (m) => { mixerOf(m).volume = 3; }, (p) => expect(p.mixer).not.toHaveProperty("volume")],
    ["touching notes", (m) => { m.notes = [{ midi: 40, start: 0, end: 1 }, { midi: 41, start: 1, end: 2 }]; }, (p) => expect(p.notes).toHaveLength(2)],
    ["a note ending 0.002 s past the end", (m) => { m.notes = [{ midi: 40, start: 9, end: 10.002 }]; }, (p) => expect(p.notes).toHaveLength(1)],
    ["a loop of exactly 0.1 s", (m) => { m.loop = { enabled: false, start: 1.1, end: 1.2 }; }, (p) => expect(p.loop).toEqual({ enabled: false, start: 1.1, end: 1.2 })],
    ["a loop ending at the song's end", (m) => { m.loop = { enabled: true, start: 0, end: 10 }; }, (p) => expect(p.loop?.end).toBe(10)],
    ["a stem length out of range is dropped", (m) => { m.stemDuration = 301; }, (p) => expect(p.stemDuration).toBeUndefined()],
    ["a reduction toggle other than true is off", (m) => { m.bassKickReduced = "yes"; }, (p) => expect(p.bassKickReduced).toBe(false)],
    ["unknown keys are ignored", (m) => { m.comment = "from the future"; }, (p) => expect(p).not.toHaveProperty("comment")],
    ["inserted notes out of order are sorted", (m) => { filterOf(m).edits!.inserted = [{ midi: 46, start: 7, end: 8 }, { midi: 45, start: 5, end: 6 }]; },
      (p) => expect(p.noteFilter?.edits.inserted.map((n) => n.start)).toEqual([5, 7])],
    ["tempo of 35 and of 240", (m) => { m.bpm = 240; }, (p) => expect(p.bpm).toBe(240)],
  ];

  it.each(accepted)("%s", async (_name, change, check) => {
    check(await readProject(await withMeta(change)));
  });

  it("a stem length without a bass track is dropped", async () => {
    const state = goodState();
    const { bass: _bass, ...files } = state.files;
    const { noteFilter: _filter, ...rest } = state;
    const project = await readProject(writeProject({ ...rest, files }));
    expect(project.stemDuration).toBeUndefined();
    expect(Object.keys(project.files)).toEqual(["mix", "backing", "kick"]);
  });
});

describe("project writer", () => {
  it("writes the header, the compact metadata in key order, then the tracks in kind order", async () => {
    const state = goodState();
    const bytes = await bytesOf(writeProject(state));
    expect(new TextDecoder().decode(bytes.subarray(0, 8))).toBe("VARNOK1\n");
    const length = new DataView(bytes.buffer).getUint32(8, true);
    const text = new TextDecoder().decode(bytes.subarray(12, 12 + length));
    expect(text).not.toMatch(/\s/);
    expect(Object.keys(JSON.parse(text) as object)).toEqual([
      "duration", "time", "bpm", "notes", "mixer", "bassKicks", "loop", "stemDuration", "bassKickReduced", "noteFilter", "tracks",
    ]);
    let offset = 12 + length;
    for (const kind of trackKinds) {
      const track = await bytesOf(state.files[kind]!);
      expect(bytes.subarray(offset, offset + track.length)).toEqual(track);
      offset += track.length;
    }
    expect(offset).toBe(bytes.length);
  });

  it("keeps the track files as parts of their own instead of copying them", () => {
    const state = goodState();
    const { parts, size } = projectParts(state);
    expect(parts.slice(2)).toEqual(trackKinds.map((kind) => state.files[kind]));
    expect(parts.slice(2).every((part, i) => part === state.files[trackKinds[i]!])).toBe(true);
    expect(size).toBe(writeProject(state).size);
  });

  it("omits absent keys and stores a bare Blob with an empty name", async () => {
    const { meta } = await dissect(writeProject({
      duration: 4, time: 0, notes: [], mixer: defaultMixer, bassKicks: [], bassKickReduced: false,
      files: { bass: new Blob([trackBytes(5, 10)], { type: "audio/wav" }) },
    }));
    expect(Object.keys(meta)).toEqual(["duration", "time", "notes", "mixer", "bassKicks", "bassKickReduced", "tracks"]);
    expect(meta.tracks).toEqual([{ id: "bass", size: 10, name: "", type: "audio/wav" }]);
  });

  it("the largest valid file is the header, 16 MiB of metadata and four 102 MiB tracks", () => {
    expect(maxProjectSize).toBe(12 + 16777216 + 4 * 106954752);
  });
});

/** A file that counts the bytes its readers take out of it. */
function countingSource(blob: Blob): ProjectSource & { read: number } {
  const source = {
    read: 0,
    size: blob.size,
    slice(start: number, end: number): Blob {
      const part = blob.slice(start, end);
      const count = (n: number) => { source.read += n; };
      return Object.assign(part, {
        arrayBuffer: async () => { count(part.size); return Blob.prototype.arrayBuffer.call(part); },
        text: async () => { count(part.size); return Blob.prototype.text.call(part); },
        bytes: async () => { count(part.size); return new Uint8Array(await Blob.prototype.arrayBuffer.call(part)); },
        stream: () => { count(part.size); return Blob.prototype.stream.call(part); },
      });
    },
  };
  return source;
}

describe("project reader touches only the header and the metadata", () => {
  it("hands the tracks on as slices without reading them", async () => {
    const blob = writeProject(goodState());
    const { meta } = await dissect(blob);
    const source = countingSource(blob);
    const project = await readProject(source);
    const metadataLength = encoder.encode(JSON.stringify(meta)).byteLength;
    expect(source.read).toBe(headerSize + metadataLength);
    expect(project.files.kick?.size).toBe(50);
  });
});

// ---- Round trip over generated metadata ----

/** JSON has no negative zero; the writer stores whatever JSON keeps. */
const noNegativeZero = (x: number) => (Object.is(x, -0) ? 0 : x);
const seconds = (max: number) => fc.double({ min: 0, max, noNaN: true }).map(noNegativeZero);
const level = fc.double({ min: -120, max: 100, noNaN: true }).map(noNegativeZero);
const share = fc.double({ min: 0, max: 1, noNaN: true }).map(noNegativeZero);

/** A valid line inside `length`: sorted gaps and lengths laid end to end, then scaled to fit. */
function lineOf(length: number, maxCount = 12) {
  return fc.array(fc.tuple(fc.integer({ min: 28, max: 64 }), fc.integer({ min: 0, max: 5 }), fc.integer({ min: 1, max: 5 })), { maxLength: maxCount })
    .map((steps) => {
      const total = steps.reduce((sum, [, gap, len]) => sum + gap + len, 0) || 1;
      const unit = length / total;
      let t = 0;
      return steps.map(([midi, gap, len]) => {
        const start = t + gap * unit;
        const end = Math.min(length, start + len * unit);
        t = end;
        return { midi, start, end };
      }).filter((note) => note.end > note.start);
    })
    .map((notes) => {
      // Rounding can leave a start a hair before the previous end; such notes are dropped.
      const kept: typeof notes = [];
      for (const note of notes) if (note.start >= (kept.at(-1)?.end ?? 0)) kept.push(note);
      return kept;
    });
}

const candidateExtra = fc.record({
  rmsDb: level, lowDb: level, midDb: level, coreDb: level, attack: share, confidence: share, octaveSupport: share,
  kickDb: fc.option(level, { nil: undefined }),
}).map(({ kickDb, ...rest }) => (kickDb === undefined ? rest : { ...rest, kickDb }));

const bytesArb = fc.uint8Array({ minLength: 1, maxLength: 64 });
const nameArb = fc.string({ maxLength: 20 });
const fileArb = fc.tuple(bytesArb, nameArb, fc.constantFrom("", "audio/wav", "audio/mpeg", "audio/ogg"))
  .map(([bytes, name, type]) => new File([bytes], name, { type }));

const projectArb = fc.record({
  duration: fc.double({ min: 0.1, max: 300, noNaN: true }),
  timeShare: share,
  bpm: fc.option(fc.integer({ min: 35, max: 240 }), { nil: undefined }),
  bassKicks: fc.array(fc.tuple(seconds(300), seconds(300)).map(([a, b]) => ({ start: Math.min(a, b), end: Math.max(a, b) })), { maxLength: 5 }),
  mixer: fc.record({
    backing: fc.boolean(), bass: fc.boolean(), backingReduced: fc.boolean(), kickMuted: fc.boolean(),
    kickTrim: fc.integer({ min: -24, max: 9 }), backingTrim: fc.integer({ min: -24, max: 9 }),
    bassTrim: fc.integer({ min: -24, max: 9 }), inputTrim: fc.integer({ min: -24, max: 9 }),
    solo: fc.constantFrom(undefined, "bass", "backing"),
  }),
  loop: fc.option(fc.tuple(fc.boolean(), share, share), { nil: undefined }),
  bassKickReduced: fc.boolean(),
  files: fc.record({ mix: fileArb, backing: fileArb, bass: fileArb, kick: fileArb }, { requiredKeys: [] })
    .filter((files) => Object.keys(files).length > 0),
  withFilter: fc.boolean(),
  stemShare: fc.option(share, { nil: undefined }),
  seed: fc.integer(),
}).chain((p) => {
  const hasBass = !!p.files.bass;
  const stemDuration = hasBass && p.stemShare !== undefined ? p.stemShare * 300 : undefined;
  const stemLength = stemDuration ?? p.duration;
  const filter = hasBass && p.withFilter
    ? fc.record({
      candidates: lineOf(stemLength).chain((line) => fc.tuple(...line.map(() => candidateExtra)).map((extras) => line.map((note, i) => ({ ...note, ...extras[i] })))),
      source: fc.constantFrom("stem", "dsp", "ai"),
      refs: fc.tuple(level, level, level),
      settings: fc.record({ maxMidi: fc.integer({ min: 40, max: 64 }), simplify: share }),
      removed: lineOf(300, 4),
      inserted: lineOf(p.duration, 4),
    }).map((f) => ({
      analysis: { version: 1, source: f.source, rmsRef: f.refs[0], lowRef: f.refs[1], coreRef: f.refs[2], candidates: f.candidates },
      settings: f.settings,
      edits: { removed: f.removed, inserted: f.inserted },
    }))
    : fc.constant(undefined);
  return fc.tuple(lineOf(p.duration), filter).map(([notes, noteFilter]): ProjectState => {
    const { solo, ...mixer } = p.mixer;
    const loop = p.loop && p.duration >= 0.2
      ? (() => {
        const [enabled, a, b] = p.loop!;
        const start = Math.min(a, b) * (p.duration - 0.1);
        return { enabled, start, end: Math.min(p.duration, Math.max(start + 0.1, Math.max(a, b) * p.duration)) };
      })()
      : undefined;
    return {
      duration: p.duration,
      time: p.timeShare * p.duration,
      ...(p.bpm === undefined ? {} : { bpm: p.bpm }),
      notes,
      mixer: { ...mixer, input: true, ...(solo ? { solo } : {}) },
      bassKicks: p.bassKicks,
      ...(loop && loop.end - loop.start >= 0.1 ? { loop } : {}),
      ...(stemDuration === undefined ? {} : { stemDuration }),
      bassKickReduced: p.bassKickReduced,
      ...(noteFilter ? { noteFilter } : {}),
      files: p.files,
    };
  });
});

describe("project round trip", () => {
  it("whatever the writer writes, the reader reads back equal", async () => {
    await fc.assert(fc.asyncProperty(projectArb, async (state) => {
      const { files, ...metadata } = state;
      const project = await readProject(writeProject(state));
      const { files: readFiles, ...readMetadata } = project;
      expect(readMetadata).toEqual(metadata);
      expect(Object.keys(readFiles)).toEqual(trackKinds.filter((kind) => files[kind]));
      for (const kind of trackKinds) {
        const file = files[kind];
        if (!file) continue;
        const read = readFiles[kind]!;
        expect([read.name, read.type]).toEqual([file.name, file.type]);
        expect(await bytesOf(read)).toEqual(await bytesOf(file));
      }
    }), { numRuns: 100 });
  }, 120_000);
});
