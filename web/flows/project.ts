// The projects flow: the save and open buttons and the project status line. "Save" writes the
// studio's snapshot as a .varnok file and streams it in 1 MiB chunks to the host's save service,
// which replaces the chosen file only on commit; "Open" reads a picked .varnok file, reads its
// tracks and hands them to the track-loading rules. Both run in a song session, so a result
// overtaken by a newer load, open or reset changes nothing and says nothing.
import { invoke } from "../host/invoke";
import { type Project, projectParts, projectType, readProject, type TrackKind } from "../project/format";
import { byId } from "../shell/dom";
import { type BilingualPair, pickText } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import type { Studio } from "../studio/controller";
import type { AudioTrack } from "../studio/types";
import type { StudioFlow } from "./flow";
import type { ProjectTracks } from "./tracks";

export const chunkBytes = 1048576;
/** Two tracks are aligned when their lengths differ by at most this much (seconds). */
const alignTolerance = 0.12;
/** The first stretch of the bass decoded at once, so a broken bass file fails while opening. */
const bassProbeSeconds = 0.05;
/** Below this a save is over before a percentage could be read. */
const progressFrom = 8 * chunkBytes;

export const projectFilter: BilingualPair = ["Projekt VAR-NOK", "VAR-NOK project"];
export const savedIn: BilingualPair = ["Zapisano w wybranym folderze · ", "Saved in the selected folder · "];
export const saveFailed: BilingualPair = [
  "Nie udało się zapisać projektu. Spróbuj wybrać inny folder.",
  "The project could not be saved. Try another folder.",
];
export const opening: BilingualPair = ["Wczytuję · ", "Opening · "];
export const opened: BilingualPair = ["Wczytano · ", "Opened · "];
export const tracksMismatch: BilingualPair = [
  "Długość ścieżek w projekcie nie pasuje do miksu.",
  "Track durations in the project do not match the mix.",
];
export const openFailed: BilingualPair = ["Nie udało się wczytać projektu.", "Could not load the project."];
const savingPercent = (percent: number): BilingualPair => [`Zapisuję projekt · ${percent} %`, `Saving the project · ${percent} %`];

export interface ProjectFlow extends StudioFlow {
  save(): Promise<void>;
  openProject(file: File): Promise<void>;
  proposedName(): string;
}

/** The last component of a path, split at either slash. */
export function pathName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1);
}

/**
 * The name a new save proposes: the current project's, else the full song's, the backing's or the
 * bass track's without its last extension, else "VAR-NOK"; always ending in ".varnok".
 */
export function proposeName(projectName: string, sources: readonly (string | undefined)[]): string {
  let name = projectName;
  if (!name) {
    const source = sources.find((candidate) => !!candidate) ?? "";
    const dot = source.lastIndexOf(".");
    name = dot > 0 ? source.slice(0, dot) : source;
  }
  if (!name) name = "VAR-NOK";
  return name.toLowerCase().endsWith(".varnok") ? name : `${name}.varnok`;
}

/**
 * Streams `file` to the save service: begin, consecutive 1 MiB chunks (the last shorter), commit.
 * Anything failing after a successful begin aborts the save before the failure is passed on.
 */
export async function sendProject(
  file: Blob, path: string, send: typeof invoke = invoke, progress?: (sent: number, total: number) => void,
): Promise<void> {
  await send("project_begin", { path });
  try {
    for (let offset = 0; offset < file.size; offset += chunkBytes) {
      // One slice read at a time: the page never holds more than a chunk of the project.
      const chunk = await file.slice(offset, offset + chunkBytes).arrayBuffer();
      await send("project_chunk", chunk);
      progress?.(Math.min(file.size, offset + chunkBytes), file.size);
    }
    await send("project_finish", { commit: true });
  } catch (error) {
    await send("project_finish", { commit: false }).catch(() => undefined);
    throw error;
  }
}

const nameOf = (file: Blob | undefined): string | undefined => (file instanceof File ? file.name : undefined);

/** A refusal that carries its own bilingual pair is shown in whatever language comes later. */
function failureText(error: unknown): string | BilingualPair {
  if (error instanceof Error) {
    const pair = (error as Error & { pair?: unknown }).pair;
    if (Array.isArray(pair) && pair.length === 2) return pair as unknown as BilingualPair;
    if (error.message) return error.message;
  }
  return openFailed;
}

class MismatchError extends Error {
  readonly pair = tracksMismatch;
  constructor() {
    super(pickText(...tracksMismatch));
  }
}

/** `send` reaches the host's commands; tests may stand in. */
export function createProjectFlow(studio: Studio, scope: Scope, send: typeof invoke = invoke): ProjectFlow {
  const state = studio.state;
  // The track-loading flow makes the snapshot, reads the tracks and installs an opened project.
  const tracks = studio.tracks;
  const status = byId("project-status");
  const saveButton = byId<HTMLButtonElement>("save-project");
  const openButton = byId<HTMLButtonElement>("load-project");

  const say = (message: string | BilingualPair, isError = false) => {
    if (status) setStatus(status, message, isError);
  };
  const withName = (pair: BilingualPair, name: string): BilingualPair => [pair[0] + name, pair[1] + name];

  function proposedName(): string {
    return proposeName(state.projectName, [
      nameOf(state.mixTrack?.file), nameOf(state.backingTrack?.file), state.bassName || nameOf(state.bassGuide?.clip),
    ]);
  }

  async function save(): Promise<void> {
    if (!saveButton || saveButton.disabled || state.saving) return;
    const session = studio.session;
    const current = () => studio.isCurrent(session);
    const proposal = proposedName();
    state.saving = true;
    studio.updateBusyControls();
    try {
      const { parts, size } = projectParts(tracks.projectSnapshot());
      const file = new Blob(parts as BlobPart[], { type: projectType });
      const path = await send<string | null>("plugin:dialog|save", {
        options: { defaultPath: proposal, filters: [{ name: pickText(...projectFilter), extensions: ["varnok"] }] },
      });
      if (path === null || path === undefined) return;
      await sendProject(file, path, send, size >= progressFrom
        ? (sent, total) => { if (current()) say(savingPercent(Math.floor((100 * sent) / total))); }
        : undefined);
      if (!current()) return;
      const name = pathName(path) || proposal;
      state.projectName = name;
      if (status) status.title = name;
      say(withName(savedIn, name));
    } catch {
      if (current()) say(saveFailed, true);
    } finally {
      state.saving = false;
      studio.updateBusyControls();
    }
  }

  async function readTracks(project: Project): Promise<ProjectTracks> {
    const files = project.files;
    const read = async (kind: TrackKind): Promise<AudioTrack | undefined> => {
      const file = files[kind];
      if (!file) return undefined;
      const track = await tracks.readAudioTrack(file);
      if (Math.abs(track.duration - project.duration) > alignTolerance) throw new MismatchError();
      return track;
    };
    const full = await read("mix");
    const accompaniment = await read("backing");
    const kick = await read("kick");
    let bass: ProjectTracks["bass"];
    if (files.bass) {
      const playClip = await tracks.clip(files.bass);
      await playClip.read(0, bassProbeSeconds);
      bass = { clip: files.bass, playClip };
    }
    return {
      ...(full ? { full } : {}), ...(accompaniment ? { accompaniment } : {}), ...(kick ? { kick } : {}), ...(bass ? { bass } : {}),
    };
  }

  async function openProject(file: File): Promise<void> {
    if (state.busy || state.separationRun) return;
    tracks.cancelSeparationNotice?.();
    for (const id of ["separation-panel", "separation-fallback"]) {
      const element = byId(id);
      if (element) element.hidden = true;
    }
    // A session of its own: a load, reset or open started meanwhile makes this one's result vanish.
    let session = studio.openSession();
    const current = () => studio.isCurrent(session);
    state.busy = true;
    studio.updateTrackControls();
    if (status) status.title = file.name;
    say(withName(opening, file.name));
    try {
      const project = await readProject(file);
      const read = await readTracks(project);
      if (!current()) return;
      tracks.applyProject(project, read);
      // The restored song runs in the session its install opened.
      session = studio.session;
      const separationStatus = byId("separation-status");
      if (separationStatus) setStatus(separationStatus, "");
      state.projectName = file.name;
      if (status) status.title = file.name;
      say(withName(opened, file.name));
    } catch (error) {
      if (current()) say(failureText(error), true);
    } finally {
      if (current()) {
        state.busy = false;
        studio.updateTrackControls();
      }
    }
  }

  function update(): void {
    const blocked = state.busy || !!state.separationRun;
    if (openButton) openButton.disabled = blocked;
    if (saveButton) {
      saveButton.disabled = blocked || state.synthetic || state.saving;
      // A disabled Save says why in its tooltip.
      const why: BilingualPair = state.saving ? ["Trwa zapisywanie projektu", "The project is being saved"]
        : blocked ? ["Zapis będzie możliwy po zakończeniu bieżącej operacji", "Saving is possible once the current task finishes"]
          : state.synthetic ? ["Fraza demonstracyjna nie jest zapisywana: wczytaj własny utwór, aby zapisać projekt", "The demo phrase is not saved: load your own song to save a project"]
            : ["Zapisz projekt ćwiczeń do pliku .varnok", "Save practice project to a .varnok file"];
      saveButton.title = pickText(...why);
      // The document's English marker follows, so the title always has its English beside it.
      saveButton.setAttribute("data-en-title", why[1]);
    }
  }

  /** A new song is not the saved project any more. */
  function songStarted(): void {
    state.projectName = "";
    if (status) {
      status.removeAttribute("title");
      setStatus(status, "");
    }
  }

  if (saveButton) scope.listen(saveButton, "click", () => void save());
  // A page that goes away mid-save (closed, reloaded) ends its save, so the host holds no save
  // nobody will finish. The request must outlive the page; its answer is of no use to anyone.
  scope.listen(window, "pagehide", () => {
    if (state.saving) void send("project_finish", { commit: false }, {}, { keepalive: true }).catch(() => undefined);
  });
  // "Open" picks through the tracks flow (the host's picker, or the hidden input in a browser).
  tracks.openProject = (file) => void openProject(file);

  return { update, songStarted, save, openProject, proposedName };
}
