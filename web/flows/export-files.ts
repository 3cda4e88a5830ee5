// The three export files of a line: a Standard MIDI File, MusicXML and a text tab. Pure: the flow
// saves them; the tests read them back.
import { Midi } from "@tonejs/midi";
import { notationBytes, type NotationFormat } from "../core/notation";
import type { Note } from "../model/note";

export type ExportKind = "midi" | NotationFormat;

export interface ExportFile {
  readonly bytes: Uint8Array;
  readonly name: string;
  readonly type: string;
}

export const defaultBpm = 120;
// Fine enough that a tick stays under 1 ms down to 32 BPM, so notes keep their exact times.
const ticksPerQuarter = 1920;
const bassProgram = 33; // General MIDI, zero-based: electric bass (finger)

const kinds: Record<ExportKind, { extension: string; type: string }> = {
  midi: { extension: "mid", type: "audio/midi" },
  musicxml: { extension: "musicxml", type: "application/vnd.recordare.musicxml+xml" },
  tab: { extension: "txt", type: "text/plain;charset=utf-8" },
};

export function extensionOf(kind: ExportKind): string {
  return kinds[kind].extension;
}

/**
 * The bytes of a Midi built by @tonejs/midi: a tempo track and its tracks, type 1. Its own `toArray`
 * goes through a writer that copies the whole track for every multi-byte delta time (quadratic:
 * tens of seconds for 2,000 notes), so the same events are written here in one linear pass.
 */
export function encodeMidi(midi: Midi): Uint8Array {
  let out = new Uint8Array(1024 + 16 * midi.tracks.reduce((n, t) => n + t.notes.length, 0));
  let size = 0;
  const byte = (b: number) => {
    if (size === out.length) {
      const grown = new Uint8Array(out.length * 2);
      grown.set(out);
      out = grown;
    }
    out[size++] = b;
  };
  const bytes = (list: ArrayLike<number>) => {
    for (let i = 0; i < list.length; i++) byte(list[i]);
  };
  const variable = (v: number) => {
    // At most four 7-bit groups for a 28-bit tick delta, most significant first.
    for (let shift = 21; shift > 0; shift -= 7) if (v >>> shift) byte(0x80 | ((v >>> shift) & 0x7f));
    byte(v & 0x7f);
  };
  const u32At = (at: number, v: number) => {
    out[at] = (v >>> 24) & 0xff;
    out[at + 1] = (v >>> 16) & 0xff;
    out[at + 2] = (v >>> 8) & 0xff;
    out[at + 3] = v & 0xff;
  };
  type Event = { tick: number; order: number; data: readonly number[] };
  const track = (events: Event[], name: string) => {
    bytes([0x4d, 0x54, 0x72, 0x6b, 0, 0, 0, 0]); // "MTrk", length filled in below
    const begin = size;
    const title = new TextEncoder().encode(name);
    byte(0);
    bytes([0xff, 0x03]);
    variable(title.length);
    bytes(title);
    events.sort((a, b) => a.tick - b.tick || a.order - b.order);
    let at = 0;
    for (const event of events) {
      variable(event.tick - at);
      at = event.tick;
      bytes(event.data);
    }
    bytes([0, 0xff, 0x2f, 0]);
    u32At(begin - 4, size - begin);
  };
  const ppq = midi.header.ppq;
  bytes([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, midi.tracks.length + 1, (ppq >> 8) & 0xff, ppq & 0xff]);
  const conductor: Event[] = [
    ...midi.header.tempos.map((t) => {
      const us = Math.round(60_000_000 / t.bpm);
      return { tick: t.ticks, order: 0, data: [0xff, 0x51, 3, (us >> 16) & 0xff, (us >> 8) & 0xff, us & 0xff] };
    }),
    ...midi.header.timeSignatures.map((t) => ({
      tick: t.ticks, order: 1, data: [0xff, 0x58, 4, t.timeSignature[0], Math.log2(t.timeSignature[1]), 24, 8],
    })),
  ];
  track(conductor, midi.header.name);
  for (const t of midi.tracks) {
    const channel = t.channel & 0x0f;
    const events: Event[] = [{ tick: 0, order: 0, data: [0xc0 | channel, t.instrument.number & 0x7f] }];
    // Note-offs go before note-ons at the same tick, so touching notes of one pitch stay two notes.
    for (const note of t.notes) {
      events.push({ tick: note.ticks, order: 2, data: [0x90 | channel, note.midi, Math.max(1, Math.round(note.velocity * 127))] });
      events.push({ tick: note.ticks + note.durationTicks, order: 1, data: [0x80 | channel, note.midi, 0] });
    }
    track(events, t.name);
  }
  return out.slice(0, size);
}

/** Type 1, one bass track on program 33, at the song tempo, every note at its own time. */
export function midiBytes(notes: readonly Note[], bpm: number, title = ""): Uint8Array {
  const midi = new Midi();
  midi.header.fromJSON({ ...midi.header.toJSON(), name: title, ppq: ticksPerQuarter });
  midi.header.setTempo(bpm);
  midi.header.timeSignatures.push({ ticks: 0, timeSignature: [4, 4] });
  midi.header.update();
  const track = midi.addTrack();
  track.name = "Bass";
  track.channel = 0;
  track.instrument.number = bassProgram;
  for (const note of notes) track.addNote({ midi: note.midi, time: note.start, duration: note.end - note.start, velocity: 0.8 });
  return encodeMidi(midi);
}

/** A file name from the song title: letters, digits, spaces, dots and dashes kept, the rest dropped. */
export function fileBase(title: string): string {
  const cleaned = title.normalize("NFC").replace(/[^\p{L}\p{N} ._-]+/gu, "").replace(/\s+/g, " ").trim().replace(/^\.+/, "");
  return cleaned.slice(0, 80) || "var-nok";
}

export function exportFile(kind: ExportKind, notes: readonly Note[], bpm: number | undefined, title: string): ExportFile {
  const tempo = bpm ?? defaultBpm;
  const { extension, type } = kinds[kind];
  const bytes = kind === "midi" ? midiBytes(notes, tempo, title) : notationBytes(notes, tempo, kind, title);
  return { bytes, name: `${fileBase(title)}.${extension}`, type };
}
