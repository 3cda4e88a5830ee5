// The host's open-file picker: the open dialog with the kind's filter, then the chosen file read
// through the file-system commands in 1 MiB pieces, stopping as soon as it is over the kind's limit.
import { invoke } from "./invoke";
import { pickText, type BilingualPair } from "../shell/i18n";

export type FileKind = "file" | "mix-file" | "backing-file" | "project-file";

export const audioLimit = 106954752;
export const projectLimit = 12 + 16777216 + 4 * audioLimit;
const pieceBytes = 1048576;

interface KindRule {
  readonly filter: BilingualPair;
  readonly extensions: readonly string[];
  readonly limit: number;
  readonly fallbackName: string;
}

const songExtensions = ["wav", "mp3", "flac", "m4a", "ogg"];

export const pickerKinds: Readonly<Record<FileKind, KindRule>> = {
  "project-file": { filter: ["Projekt VAR-NOK", "VAR-NOK project"], extensions: ["varnok"], limit: projectLimit, fallbackName: "Projekt.varnok" },
  file: { filter: ["Audio", "Audio"], extensions: ["wav", "mid", "midi"], limit: audioLimit, fallbackName: "Audio.wav" },
  "mix-file": { filter: ["Audio", "Audio"], extensions: songExtensions, limit: audioLimit, fallbackName: "Audio.wav" },
  "backing-file": { filter: ["Audio", "Audio"], extensions: songExtensions, limit: audioLimit, fallbackName: "Audio.wav" },
};

/** A failure of the picker that carries a message for the user (the others are host texts). */
export class PickerError extends Error {}

/** Thrown when there is no host behind the page (a plain web view): use the file inputs instead. */
export class NoHostError extends Error {}

/** The last component of a path, split at either slash; empty for a path ending in one. */
export function pathName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/** The commands the picker sends; tests may stand in for the host. */
export type Invoke = typeof invoke;

async function openDialog(kind: FileKind, send: Invoke): Promise<string | null> {
  const rule = pickerKinds[kind];
  try {
    return await send<string | null>("plugin:dialog|open", {
      options: { filters: [{ name: pickText(...rule.filter), extensions: rule.extensions }] },
    });
  } catch (error) {
    // Without a host the request never reaches a command table: the network fails or the page's
    // server answers with something other than a command's 200 or 400.
    if (error instanceof TypeError || (error instanceof Error && /: HTTP \d+$/.test(error.message))) {
      throw new NoHostError(error.message);
    }
    throw error;
  }
}

/**
 * Asks the host for a file of `kind`: the file, or null when the dialog was cancelled. Fails with a
 * PickerError for a file over the kind's limit, otherwise with the host's own failure.
 */
export async function pickFile(kind: FileKind, send: Invoke = invoke): Promise<File | null> {
  const rule = pickerKinds[kind];
  const path = await openDialog(kind, send);
  if (path === null || path === undefined) return null;
  return readHostFile(path, rule.limit, rule.fallbackName, send);
}

/** Reads a picked path through the file-system commands; over `limit` bytes it stops and fails. */
export async function readHostFile(path: string, limit: number, fallbackName: string, send: Invoke = invoke): Promise<File> {
  const name = pathName(path) || fallbackName;
  const rid = await send<number>("plugin:fs|open", { path, options: { read: true } });
  const pieces: Uint8Array<ArrayBuffer>[] = [];
  try {
    let total = 0;
    for (;;) {
      const len = Math.min(pieceBytes, limit - total + 1);
      const answer = await send<ArrayBuffer>("plugin:fs|read", { rid, len });
      // The answer is the bytes read followed by their count as 8 bytes, big-endian.
      const count = Number(new DataView(answer).getBigUint64(answer.byteLength - 8));
      if (count === 0) break;
      pieces.push(new Uint8Array(answer, 0, count));
      total += count;
      if (total > limit) throw new PickerError(pickText("Wybrany plik jest zbyt duży.", "The selected file is too large."));
    }
  } finally {
    await send("plugin:resources|close", { rid }).catch(() => undefined);
  }
  return new File(pieces, name);
}
