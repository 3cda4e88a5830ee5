// The .varnok project file: "VARNOK1\n", the metadata length (u32 little-endian), the metadata as
// compact UTF-8 JSON, then the track files byte for byte in the order mix, backing, bass, kick.
//
// Neither side ever holds the whole file: the writer returns a Blob made of its parts (the track
// files stay the Blobs they were), and the reader reads the header and the metadata only and hands
// each track on as a slice of the file.
import { type BilingualPair, pickText } from "../shell/i18n";
import { checkMetadata, isRecord, MetadataError, type ProjectMetadata } from "./metadata";

export type { ProjectMetadata, StoredNoteFilter } from "./metadata";

export const projectMagic = "VARNOK1\n";
export const headerSize = 12;
export const maxMetadataSize = 16777216;
export const maxTrackSize = 106954752;
export const trackKinds = ["mix", "backing", "bass", "kick"] as const;
export type TrackKind = (typeof trackKinds)[number];
/** The largest file that can be valid; the picker refuses to read more. */
export const maxProjectSize = headerSize + maxMetadataSize + trackKinds.length * maxTrackSize;
export const projectType = "application/octet-stream";

export const unreadableProject: BilingualPair = [
  "Nie udało się odczytać projektu VAR-NOK.",
  "Could not read the VAR-NOK project.",
];

/** A track file: a File keeps its name; a bare Blob is stored with an empty one. */
export type TrackFile = Blob & { readonly name?: string };

export interface ProjectState extends ProjectMetadata {
  readonly files: Partial<Record<TrackKind, TrackFile>>;
}

export interface TrackEntry {
  readonly id: TrackKind;
  readonly size: number;
  readonly name: string;
  readonly type: string;
}

/** What the reader gives back: the normalised metadata and one File per stored track, each a slice of the project file. */
export interface Project extends ProjectMetadata {
  readonly files: Partial<Record<TrackKind, File>>;
}

/** The one refusal of the reader; `reason` says which rule failed, for tests only (never shown). */
export class ProjectReadError extends Error {
  readonly pair = unreadableProject;
  constructor(readonly reason: string) {
    super(pickText(...unreadableProject));
    this.name = "ProjectReadError";
  }
}

/** Metadata keys in the order they are written; absent values are left out. */
const metadataOrder = [
  "duration", "time", "bpm", "notes", "mixer", "bassKicks", "loop", "stemDuration", "bassKickReduced", "noteFilter",
] as const satisfies readonly (keyof ProjectMetadata)[];

export interface ProjectParts {
  readonly parts: readonly BlobPart[];
  readonly tracks: readonly TrackEntry[];
  readonly size: number;
}

/** The file as its parts: header, metadata and the track files themselves, never copied. */
export function projectParts(state: ProjectState): ProjectParts {
  const tracks: TrackEntry[] = [];
  const files: Blob[] = [];
  for (const id of trackKinds) {
    const file = state.files[id];
    if (!file) continue;
    tracks.push({ id, size: file.size, name: file.name ?? "", type: file.type });
    files.push(file);
  }
  const record: Record<string, unknown> = {};
  for (const key of metadataOrder) if (state[key] !== undefined) record[key] = state[key];
  record.tracks = tracks;
  const json = new TextEncoder().encode(JSON.stringify(record));
  const header = new Uint8Array(headerSize);
  header.set(new TextEncoder().encode(projectMagic));
  new DataView(header.buffer).setUint32(8, json.byteLength, true);
  const size = headerSize + json.byteLength + files.reduce((sum, file) => sum + file.size, 0);
  return { parts: [header, json, ...files], tracks, size };
}

export function writeProject(state: ProjectState): Blob {
  return new Blob(projectParts(state).parts as BlobPart[], { type: projectType });
}

/** The reader needs only the size and slices; a file, a Blob or a wrapper that counts what is read. */
export interface ProjectSource {
  readonly size: number;
  slice(start: number, end: number): Blob;
}

function checkTracks(value: unknown, start: number, size: number): TrackEntry[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > trackKinds.length) {
    throw new ProjectReadError("tracks: 1 to 4 entries");
  }
  const seen = new Set<string>();
  const entries: TrackEntry[] = [];
  let offset = start;
  for (let i = 0; i < value.length; i++) {
    const entry: unknown = value[i];
    if (!isRecord(entry)) throw new ProjectReadError("tracks: missing entry");
    const { id, size: length, name, type } = entry;
    if (typeof id !== "string" || !(trackKinds as readonly string[]).includes(id)) throw new ProjectReadError("tracks: unknown kind");
    if (seen.has(id)) throw new ProjectReadError("tracks: kind repeated");
    seen.add(id);
    if (!Number.isSafeInteger(length) || (length as number) < 1 || (length as number) > maxTrackSize) {
      throw new ProjectReadError("tracks: size");
    }
    if (typeof name !== "string" || typeof type !== "string") throw new ProjectReadError("tracks: name or type");
    if (offset + (length as number) > size) throw new ProjectReadError("tracks: past the end of the file");
    entries.push({ id: id as TrackKind, size: length as number, name, type });
    offset += length as number;
  }
  if (offset !== size) throw new ProjectReadError("tracks: sizes do not add up to the file");
  return entries;
}

/** Reads the header and the metadata, checks every rule, and hands the tracks on as slices. */
export async function readProject(file: ProjectSource): Promise<Project> {
  const size = file.size;
  if (size < headerSize) throw new ProjectReadError("shorter than the header");
  const header = new Uint8Array(await file.slice(0, headerSize).arrayBuffer());
  if (header.byteLength !== headerSize) throw new ProjectReadError("shorter than the header");
  for (let i = 0; i < projectMagic.length; i++) {
    if (header[i] !== projectMagic.charCodeAt(i)) throw new ProjectReadError("magic");
  }
  const length = new DataView(header.buffer, header.byteOffset).getUint32(8, true);
  if (length < 1 || length > maxMetadataSize) throw new ProjectReadError("metadata length");
  if (headerSize + length >= size) throw new ProjectReadError("metadata reaches the end of the file");
  const bytes = await file.slice(headerSize, headerSize + length).arrayBuffer();
  let parsed: unknown;
  try {
    parsed = JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    throw new ProjectReadError("metadata is not JSON");
  }
  if (!isRecord(parsed)) throw new ProjectReadError("metadata: not an object");
  const entries = checkTracks(parsed.tracks, headerSize + length, size);
  let metadata: ProjectMetadata;
  try {
    metadata = checkMetadata(parsed, entries.some((entry) => entry.id === "bass"));
  } catch (error) {
    if (error instanceof MetadataError) throw new ProjectReadError(error.message);
    throw error;
  }
  const files: Partial<Record<TrackKind, File>> = {};
  let offset = headerSize + length;
  for (const { id, size: trackSize, name, type } of entries) {
    // A File over a slice refers to the project's bytes; nothing is read here.
    files[id] = new File([file.slice(offset, offset + trackSize)], name, { type });
    offset += trackSize;
  }
  return { ...metadata, files };
}
