// The notation part of the binding: a line as MusicXML or as a text tab, quantised and fingered by the core.
import type { Note } from "../model/note";
import { api, views, withScratch, writeNotes } from "./core";

export type NotationFormat = "musicxml" | "tab";

const formatCode: Record<NotationFormat, number> = { musicxml: 0, tab: 1 };
const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** The line as text; `bpm` sets the grid (an unusable tempo falls back to 120), `title` names a MusicXML work. */
export function notationText(notes: readonly Note[], bpm: number, format: NotationFormat, title = ""): string {
  return decoder.decode(notationBytes(notes, bpm, format, title));
}

/** The same as UTF-8 bytes, copied straight out of the core (a file needs no round trip through a string). */
export function notationBytes(notes: readonly Note[], bpm: number, format: NotationFormat, title = ""): Uint8Array {
  const titleBytes = encoder.encode(title);
  const notesBytes = notes.length * 24;
  // Notes first (8-aligned), then the result slot, then the title.
  return withScratch(notesBytes + 8 + titleBytes.length, (pointer) => {
    writeNotes(pointer, notes);
    const slot = pointer + notesBytes;
    const titleAt = slot + 8;
    new Uint8Array(api().memory.buffer, titleAt, titleBytes.length).set(titleBytes);
    const core = api();
    const length = core.varnok_notation_text(pointer, notes.length, bpm, formatCode[format], titleAt, titleBytes.length, slot);
    if (length < 0) throw new Error(`notationText: refused by the core (${length})`);
    const text = views().u32[slot / 4];
    try {
      return new Uint8Array(api().memory.buffer, text, length).slice();
    } finally {
      core.varnok_free(text);
    }
  });
}
