import { Midi } from "@tonejs/midi";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { beforeAll, describe, expect, it } from "vitest";
import { computeFingering, initCore } from "../core/core";
import { demoPhrase, demoTempo, type Note } from "../model/note";
import { encodeMidi, exportFile, fileBase, midiBytes } from "./export-files";

beforeAll(async () => {
  await initCore(readFileSync(new URL("../../build/wasm/core.wasm", import.meta.url)));
});

/** A deterministic line of `count` notes with times off any grid, gaps and touching neighbours. */
export function testLine(count: number, seed = 7): Note[] {
  const notes: Note[] = [];
  let t = 0.013;
  let s = seed;
  for (let i = 0; i < count; i++) {
    s = (s * 1103515245 + 12345) % 2147483648;
    const length = 0.08 + (s % 400) / 1000;
    const gap = (s >> 9) % 3 === 0 ? 0 : ((s >> 11) % 150) / 1000;
    notes.push({ midi: 28 + ((s >> 4) % 37), start: t, end: t + length });
    t += length + gap;
  }
  return notes;
}

describe("MIDI export", () => {
  it.each([
    ["the demo phrase", demoPhrase, demoTempo],
    ["a 300-note line at 40 BPM", testLine(300), 40],
    ["a 300-note line at 120 BPM", testLine(300, 3), 120],
    ["a 300-note line at 187 BPM", testLine(300, 11), 187],
  ])("%s reads back with the same notes within 1 ms", (_, line, bpm) => {
    const bytes = midiBytes(line, bpm, "Linia");
    expect([...bytes.subarray(0, 4)].map((b) => String.fromCharCode(b)).join("")).toBe("MThd");
    expect((bytes[8] << 8) | bytes[9]).toBe(1); // type 1
    const midi = new Midi(bytes);
    // The file stores whole microseconds per quarter note.
    expect(midi.header.tempos[0].bpm).toBeCloseTo(bpm, 2);
    const tracks = midi.tracks.filter((track) => track.notes.length > 0);
    expect(tracks).toHaveLength(1);
    expect(tracks[0].instrument.number).toBe(33);
    const back = tracks[0].notes;
    expect(back).toHaveLength(line.length);
    back.forEach((note, i) => {
      expect(note.midi).toBe(line[i].midi);
      expect(Math.abs(note.time - line[i].start)).toBeLessThan(0.001);
      expect(Math.abs(note.time + note.duration - line[i].end)).toBeLessThan(0.001);
    });
  });
});

describe("MIDI writer", () => {
  it("writes what @tonejs/midi's own encoder writes, as read back by @tonejs/midi", () => {
    const midi = new Midi(midiBytes(testLine(40), 93, "Proba"));
    const ours = new Midi(encodeMidi(midi)).toJSON();
    const theirs = new Midi(midi.toArray()).toJSON();
    expect(ours).toEqual(theirs);
  });
});

describe("text tab export", () => {
  it("writes the demo phrase as the expected tab", () => {
    const file = exportFile("tab", demoPhrase, demoTempo, "Demo phrase");
    const expected = readFileSync(new URL("./testdata/demo-phrase-tab.txt", import.meta.url), "utf8");
    expect(new TextDecoder().decode(file.bytes)).toBe(expected);
    expect(file.name).toBe("Demo phrase.txt");
  });
});

describe("MusicXML export", () => {
  // No Debian package ships the MusicXML 4.0 schema, so the check here is well-formedness; the
  // browser test reads the files back through alphaTab's importer.
  it.each([
    ["the demo phrase", demoPhrase, demoTempo],
    ["a 2,000-note line", testLine(2000), 100],
  ])("%s is well-formed XML with one note per staff and note piece", (_, line, bpm) => {
    const file = exportFile("musicxml", line, bpm, "Linia <basu> & co");
    const text = new TextDecoder().decode(file.bytes);
    const lint = spawnSync("xmllint", ["--noout", "--nonet", "-"], { input: text, encoding: "utf8" });
    expect(lint.stderr).toBe("");
    expect(lint.status).toBe(0);
    expect(text).toContain("<work-title>Linia &lt;basu&gt; &amp; co</work-title>");
    // Every note of the line starts exactly one note element per staff that is not a tie's continuation.
    const firstPieces = text.split("<note>").slice(1).filter((n) => n.includes("<pitch>") && !n.includes('<tie type="stop"/>'));
    expect(firstPieces).toHaveLength(2 * line.length);
    const fingering = computeFingering(line);
    const frets = firstPieces.filter((n) => n.includes("<fret>")).map((n) => Number(/<fret>(\d+)<\/fret>/.exec(n)![1]));
    expect(frets).toEqual(fingering.map((p) => p.fret));
  });

  it("falls back to 120 BPM without a song tempo", () => {
    const text = new TextDecoder().decode(exportFile("musicxml", demoPhrase, undefined, "x").bytes);
    expect(text).toContain("<per-minute>120</per-minute>");
  });
});

describe("file names", () => {
  it.each([
    ["Demo phrase", "Demo phrase"],
    ["Fraza demo: wersja 2/3", "Fraza demo wersja 23"],
    ["../../etc/passwd", "etcpasswd"],
    ["", "var-nok"],
    ["...", "var-nok"],
    ["Zażółć gęślą jaźń", "Zażółć gęślą jaźń"],
  ])("%j becomes %j", (title, base) => {
    expect(fileBase(title)).toBe(base);
  });
});
