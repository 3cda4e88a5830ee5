// The tracks flow: how a full song, a backing, a bass WAV or MIDI file enters the studio, and by which
// rules it is laid into the studio state (fresh song or overlay, what is dropped, how the mixer is
// reset, which lengths must agree); the file buttons of the strips and the files drawer, the track
// names on the strips, whether the note-filter panel shows, and the bass track's kick controls. The
// separation flow and the project flows install their results through the same operations. Every
// check runs before any state changes, so a refused file leaves the loaded song as it was; a result
// overtaken by a newer import, an open or a reset is dropped.
import {
  analyseAudioTrack, transcribeBassTrack, type AnalysisSourceKind, type AudioTrackAnalysis, type BassTrackTranscription,
} from "../analysis/client";
import { importMidiFile, type MidiImport } from "../analysis/midi";
import type { PlayClip } from "../audio/clips";
import { isMidiFileName } from "../audio/decode";
import { defaultFilterSettings, recordEdit, type AnalysisRecord } from "../core/analysis";
import { renderSyntheticBass } from "../core/core";
import { NoHostError, pickFile, PickerError, type FileKind } from "../host/picker";
import type { Note } from "../model/note";
import { writeWav } from "../model/wav";
import type { ProjectMetadata, ProjectState } from "../project/format";
import { byId } from "../shell/dom";
import { setBilingualText, setPlainText, type BilingualPair } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import type { Studio, StudioHooks } from "../studio/controller";
import type { AudioTrack, BassGuide, BassStem, KickHit } from "../studio/types";
import type { StudioFlow } from "./flow";

/** Two tracks are aligned when their durations differ by at most this much (seconds). */
export const alignTolerance = 0.12;
/** A bass line fits a full song when it ends at most this long after it (seconds). */
export const fitTolerance = 0.002;
/** A separated backing must match the separated bass this closely (seconds). */
export const separationTolerance = 0.002;
// Durations come from decoders and sums of seconds; a rounding residue must not decide a refusal.
const epsilon = 1e-9;
const midiRenderRate = 16000;

/** A refusal whose message is a bilingual pair; shown in the current language. */
export class TrackError extends Error {
  constructor(readonly pair: BilingualPair) {
    super(pair[1]);
  }
}

/** The tracks the open flow has read: audio tracks analysed, the bass only made playable. */
export interface ProjectTracks {
  readonly full?: AudioTrack;
  readonly accompaniment?: AudioTrack;
  readonly kick?: AudioTrack;
  readonly bass?: { readonly clip: Blob; readonly playClip: PlayClip };
}

/** Where the flow reads files and analyses them; the page's own modules unless a test stands in. */
export interface TrackSources {
  transcribeBassTrack(file: Blob, source?: AnalysisSourceKind, kickFile?: Blob): Promise<BassTrackTranscription>;
  analyseAudioTrack(file: Blob): Promise<AudioTrackAnalysis>;
  importMidiFile(file: Blob): Promise<MidiImport>;
  /** The host's open-file picker; fails with NoHostError outside the host. */
  pickFile(kind: FileKind): Promise<File | null>;
}

const pageSources: TrackSources = { transcribeBassTrack, analyseAudioTrack, importMidiFile, pickFile: (kind) => pickFile(kind) };

export interface TracksFlow extends StudioFlow {
  /** Shows the kick controls for a bass stem loaded on its own, with the kick hits found in it. */
  showKicks(stem: BassStem["file"] | undefined, hits: readonly KickHit[]): void;
  importFile(file: File, kind: FileKind): Promise<void>;
  /** What a file button does: the host's open dialog of its kind, then the import. */
  chooseFile(kind: FileKind): Promise<void>;
  readBassFile(file: File, source?: AnalysisSourceKind, kickFile?: Blob): Promise<BassGuide>;
  readAudioTrack(file: Blob): Promise<AudioTrack>;
  /** The player's clip of a file; without an audio graph the player plays the file itself. */
  clip(file: Blob): Promise<PlayClip>;
  applyMix(track: AudioTrack): void;
  applyBacking(track: AudioTrack): void;
  applyBassGuide(file: File, guide: BassGuide, resetView?: boolean): void;
  checkNotesFit(notes: readonly Note[], duration: number): void;
  applySeparation(bassFile: File, guide: BassGuide, backing: AudioTrack, kick: AudioTrack | undefined, full: AudioTrack): void;
  /** The studio as a project: what the save writes. */
  projectSnapshot(): ProjectState;
  /** Installs an opened project and its read tracks; the project's values replace the whole song. */
  applyProject(project: ProjectMetadata, tracks: ProjectTracks): void;
  /** Records a note-editor change in the note filter's edits, so every later re-filter keeps it. */
  recordNoteEdit(old: Note | undefined, added: Note | undefined): void;
  /** The import message place: the files dialog's line while it is open, else the general one. */
  messagePlace(): HTMLElement;
  /** Set by the project open flow: picked `project-file`s go there. */
  openProject?: (file: File) => void;
  /** Set by the separation flow: cancels its pending done notice when an import starts. */
  cancelSeparationNotice?: () => void;
}

const fileName = (file: Blob | undefined): string => (file instanceof File ? file.name : "");

const noMessage: BilingualPair = ["Nie udało się wczytać pliku.", "Could not load this file."];

export function createTracksFlow(
  studio: Studio, scope: Scope, filters?: StudioHooks["filters"], timeline?: StudioHooks["timeline"],
  overrides: Partial<TrackSources> = {},
): TracksFlow {
  const deps: TrackSources = { ...pageSources, ...overrides };
  const state = studio.state;
  const player = studio.player;
  const importStatus = byId("import-status");
  const filesStatus = byId("files-status");
  const filesPanel = byId<HTMLDialogElement>("files-panel");

  const dialogOpen = () => !!filesPanel?.open;
  const messagePlace = (): HTMLElement => (dialogOpen() ? filesStatus : importStatus) ?? importStatus!;
  const say = (element: HTMLElement | null, message: string | BilingualPair, isError = false) => {
    if (element) setStatus(element, message, isError);
  };
  const setSongTempo = (bpm: number | undefined) => {
    state.songBpm = bpm;
    studio.tempo.setSongTempo(bpm);
  };
  const hideKickControls = () => {
    const controls = byId("kick-controls");
    if (controls) controls.hidden = true;
  };

  /** The player's clip of a file; without an audio graph the player plays the file itself. */
  async function clipOf(file: Blob): Promise<PlayClip> {
    const clip = await player.clip(file);
    return clip ?? { read: () => Promise.reject(new Error("no audio graph")) };
  }

  // ---- Reading ----

  async function readBassFile(file: File, source: AnalysisSourceKind = "stem", kickFile?: Blob): Promise<BassGuide> {
    if (isMidiFileName(file.name)) {
      const line = await deps.importMidiFile(file);
      const samples = renderSyntheticBass(line.notes, line.duration, midiRenderRate);
      const clip = new Blob([writeWav([samples], midiRenderRate, "pcm16") as BlobPart], { type: "audio/wav" });
      const guide: BassGuide = { notes: line.notes, duration: line.duration, clip, playClip: await clipOf(clip), kicks: [] };
      return line.bpm === undefined ? guide : { ...guide, bpm: line.bpm };
    }
    const result = await deps.transcribeBassTrack(file, source, kickFile);
    const guide: BassGuide = {
      notes: result.notes, duration: result.duration, clip: file, playClip: await clipOf(file), kicks: result.kicks,
      analysis: result.analysis, stem: { file, duration: result.duration },
    };
    return result.bpm === undefined ? guide : { ...guide, bpm: result.bpm };
  }

  async function readAudioTrack(file: Blob): Promise<AudioTrack> {
    const analysis = await deps.analyseAudioTrack(file);
    const track: AudioTrack = {
      file, duration: analysis.duration, peaks: analysis.peaks, bassPeaks: analysis.bassPeaks, playClip: await clipOf(file),
      ...(analysis.kick ? { kick: analysis.kick } : {}),
      ...(analysis.bpm !== undefined ? { bpm: analysis.bpm } : {}),
    };
    return track;
  }

  // ---- Applying ----

  function checkNotesFit(notes: readonly Note[], duration: number): void {
    const last = notes[notes.length - 1];
    if (last && last.end - duration > fitTolerance + epsilon) {
      throw new TrackError([
        "Nuty wychodzą poza koniec pełnego utworu. Sprawdź, czy pliki są z tego samego projektu.",
        "Notes extend past the end of the full song. Check that the files are from the same project.",
      ]);
    }
  }

  function applyMix(track: AudioTrack): void {
    state.mixTrack = track;
    state.backingTrack = undefined;
    studio.clearBassSide();
    setSongTempo(track.bpm);
    hideKickControls();
    studio.startSong(fileName(track.file), [], track.duration, false);
    say(importStatus, [
      "Pełny utwór gotowy. Dodaj WAV lub MIDI z basem, aby zobaczyć wskazówki.",
      "Full song ready. Add a bass WAV or MIDI file to see guidance.",
    ]);
  }

  function applyBacking(track: AudioTrack): void {
    const mix = state.mixTrack;
    if (mix && Math.abs(mix.duration - track.duration) > alignTolerance + epsilon) {
      throw new TrackError([
        "Podkład musi mieć tę samą długość co wczytany miks.",
        "The backing must match the length of the loaded mix.",
      ]);
    }
    state.backingTrack = track;
    if (mix) {
      state.separatedKick = undefined;
      state.mixer = { ...state.mixer, kickTrim: 0 };
      hideKickControls();
      return;
    }
    studio.clearBassSide();
    setSongTempo(track.bpm);
    hideKickControls();
    studio.startSong(fileName(track.file), [], track.duration, false);
  }

  function applyBassGuide(file: File, guide: BassGuide, resetView = true): void {
    const song = state.mixTrack ?? state.backingTrack;
    if (song) checkNotesFit(guide.notes, song.duration);
    // Without a song the bass starts one: the bass side (mixer, input monitor) starts afresh.
    else studio.clearBassSide();
    state.bassName = file.name;
    state.bassStem = guide.stem;
    state.bassGuide = guide;
    const analysis = guide.analysis as AnalysisRecord | undefined;
    state.noteFilter = analysis
      ? { analysis, settings: defaultFilterSettings(analysis.source, analysis.suggestedMaxMidi), edits: { removed: [], inserted: [] } }
      : undefined;
    studio.setBassKicks(guide.stem?.file, guide.kicks);
    if (song) {
      if (state.songBpm === undefined && guide.bpm !== undefined) setSongTempo(guide.bpm);
      studio.closeNoteEditor();
      state.notes = guide.notes;
      studio.refreshNotes(resetView);
    } else {
      setSongTempo(guide.bpm);
      studio.startSong(file.name, guide.notes, guide.duration, false);
    }
    if (importStatus && guide.notes.length) {
      say(importStatus, ["Transkrypcja gotowa.", "Bass notes ready."]);
      importStatus.setAttribute("data-ready", "");
    } else {
      say(importStatus, ["Nie wykryto nut. Możesz uzupełnić transkrypcję ręcznie.", "No notes detected. You can enter them manually."]);
    }
  }

  function applySeparation(bassFile: File, guide: BassGuide, backing: AudioTrack, kick: AudioTrack | undefined, full: AudioTrack): void {
    if (Math.abs(backing.duration - full.duration) > alignTolerance + epsilon ||
      Math.abs(backing.duration - guide.duration) > separationTolerance + epsilon) {
      throw new TrackError([
        "Długość wydzielonych ścieżek nie pasuje do miksu.",
        "The separated tracks do not match the length of the mix.",
      ]);
    }
    checkNotesFit(guide.notes, full.duration);
    const resetView = state.notes.length === 0 && player.paused && player.currentTime === 0;
    applyBacking(backing);
    state.separatedKick = kick;
    applyBassGuide(bassFile, guide, resetView);
    const source = (guide.analysis as AnalysisRecord | undefined)?.source;
    state.mixer = { ...state.mixer, solo: undefined, backing: false, backingReduced: true, bass: true, kickMuted: source !== "dsp" };
    studio.loadPlayer();
    if (dialogOpen()) state.focusPlayOnClose = true;
  }

  // ---- Projects ----

  function projectSnapshot(): ProjectState {
    const guide = state.bassGuide;
    const bass = guide && state.bassName
      ? new File([guide.clip], state.bassName, { type: guide.clip.type })
      : undefined;
    const loop = timeline?.loop();
    const filter = state.noteFilter;
    return {
      duration: state.duration,
      time: player.currentTime,
      ...(state.songBpm !== undefined ? { bpm: state.songBpm } : {}),
      notes: state.notes,
      mixer: state.mixer,
      bassKicks: state.bassKicks,
      // Only the stored fields: whatever else the studio keeps beside them stays out of the file.
      ...(loop ? { loop: { enabled: loop.enabled, start: loop.start, end: loop.end } } : {}),
      ...(state.bassStem ? { stemDuration: state.bassStem.duration } : {}),
      bassKickReduced: byId("kick-toggle")?.getAttribute("aria-pressed") === "true",
      ...(filter ? { noteFilter: { analysis: filter.analysis, settings: filter.settings, edits: filter.edits } } : {}),
      files: {
        ...(state.mixTrack ? { mix: state.mixTrack.file } : {}),
        ...(state.backingTrack ? { backing: state.backingTrack.file } : {}),
        ...(bass ? { bass } : {}),
        ...(state.separatedKick ? { kick: state.separatedKick.file } : {}),
      },
    };
  }

  function applyProject(project: ProjectMetadata, tracks: ProjectTracks): void {
    state.mixTrack = tracks.full;
    state.backingTrack = tracks.accompaniment;
    state.separatedKick = tracks.kick;
    const bassFile = tracks.bass?.clip;
    state.bassGuide = tracks.bass
      ? { notes: project.notes, duration: project.duration, clip: tracks.bass.clip, playClip: tracks.bass.playClip, kicks: project.bassKicks }
      : undefined;
    state.noteFilter = project.noteFilter;
    state.bassName = fileName(bassFile);
    state.bassStem = bassFile && project.stemDuration !== undefined ? { file: bassFile, duration: project.stemDuration } : undefined;
    state.mixer = project.mixer;
    studio.setBassKicks(state.bassStem?.file, project.bassKicks);
    if (tracks.full || tracks.accompaniment || !state.bassStem) hideKickControls();
    byId("kick-toggle")?.setAttribute("aria-pressed", String(project.bassKickReduced));
    setSongTempo(project.bpm ?? tracks.full?.bpm ?? tracks.accompaniment?.bpm);
    const title = fileName(tracks.full?.file) || fileName(tracks.accompaniment?.file) || state.bassName;
    studio.startSong(title, project.notes, project.duration, false);
    studio.loadPlayer();
    timeline?.commitLoop?.(project.loop);
    if (project.time > 0) studio.seekTo(project.time);
  }

  // ---- Import dispatcher ----

  const failureText = (error: unknown): string | BilingualPair => {
    if (error instanceof TrackError) return error.pair;
    if (error instanceof Error && error.message) return error.message;
    return noMessage;
  };

  async function importFile(file: File, kind: FileKind): Promise<void> {
    if (state.busy || state.separationRun) return;
    flow.cancelSeparationNotice?.();
    const panel = byId("separation-panel");
    if (panel) panel.hidden = true;
    const fallback = byId("separation-fallback");
    if (fallback) fallback.hidden = true;
    if (kind === "project-file") {
      flow.openProject?.(file);
      return;
    }
    // The import supersedes any in flight; a song it starts opens the session it goes on in.
    let session = studio.openSession();
    const current = () => studio.isCurrent(session) && !scope.disposed;
    state.busy = true;
    studio.updateTrackControls();
    say(messagePlace(), kind === "file" ? ["Analizuję ścieżkę basu…", "Reading the bass track…"] : ["Wczytuję nagranie…", "Loading audio…"]);
    try {
      if (kind === "file") {
        const guide = await readBassFile(file);
        if (!current()) return;
        applyBassGuide(file, guide);
      } else {
        const track = await readAudioTrack(file);
        if (!current()) return;
        if (kind === "mix-file") applyMix(track);
        else applyBacking(track);
      }
      session = studio.session;
      studio.loadPlayer();
      say(filesStatus, "");
      say(byId("separation-status"), "");
      if (dialogOpen()) state.focusPlayOnClose = true;
    } catch (error) {
      if (current()) say(messagePlace(), failureText(error), true);
    } finally {
      if (current()) {
        state.busy = false;
        studio.updateTrackControls();
      }
    }
  }

  // ---- Choosing a file ----

  async function chooseFile(kind: FileKind): Promise<void> {
    if (state.busy || state.separationRun) return;
    const session = studio.session;
    state.busy = true;
    studio.updateTrackControls();
    let picked: File | null = null;
    let noHost = false;
    try {
      picked = await deps.pickFile(kind);
    } catch (error) {
      if (error instanceof NoHostError) noHost = true;
      else if (studio.isCurrent(session)) {
        say(messagePlace(), error instanceof PickerError ? error.message : ["Nie udało się otworzyć pliku.", "Could not open the file."], true);
      }
    }
    // A reset while the dialog was up has cleared busy already and owns the studio now.
    if (!studio.isCurrent(session) || scope.disposed) return;
    state.busy = false;
    studio.updateTrackControls();
    if (noHost) byId<HTMLInputElement>(kind)?.click();
    else if (picked) await importFile(picked, kind);
  }

  for (const button of document.querySelectorAll<HTMLButtonElement>("button[data-file]")) {
    const kind = button.dataset.file as FileKind;
    scope.listen(button, "click", () => void chooseFile(kind));
  }
  for (const kind of ["mix-file", "file", "backing-file", "project-file"] as const) {
    const input = byId<HTMLInputElement>(kind);
    if (!input) continue;
    scope.listen(input, "change", () => {
      const file = input.files?.[0];
      input.value = "";
      if (file) void importFile(file, kind);
    });
  }

  // The files dialog: opening it forgets an earlier load; closing it after a load from it goes to Play.
  const importButton = byId("import");
  if (importButton && filesPanel) {
    scope.listen(importButton, "click", () => {
      state.focusPlayOnClose = false;
      if (!filesPanel.open) filesPanel.showModal();
    });
  }
  if (filesPanel) {
    scope.listen(filesPanel, "close", () => {
      if (!state.focusPlayOnClose) return;
      state.focusPlayOnClose = false;
      byId("play")?.focus();
    });
  }
  const settings = byId("open-separation-settings");
  if (settings && filesPanel) {
    scope.listen(settings, "click", () => {
      if (!filesPanel.open) filesPanel.showModal();
      byId("separation-mode")?.focus();
    });
  }

  // The bass-kick reduction of a lone bass WAV: pressed, the kick bleed's low end is taken out.
  const kickToggle = byId<HTMLButtonElement>("kick-toggle");
  if (kickToggle) {
    scope.listen(kickToggle, "click", () => {
      const hits = state.bassKicks.length;
      if (state.busy || state.separationRun || state.mixTrack || state.backingTrack || hits === 0) return;
      const pressed = kickToggle.getAttribute("aria-pressed") !== "true";
      kickToggle.setAttribute("aria-pressed", String(pressed));
      player.mix(state.mixer, pressed);
      studio.updateTrackControls();
      const status = byId("kick-status");
      if (status) {
        setStatus(status, pressed
          ? ["Odsłuch z wytłumioną stopą.", "Playing with reduced kick drum."]
          : [`Odsłuch oryginalny · wykryto ${hits} uderzeń.`, `Original audio · ${hits} kick hits detected.`]);
      }
    });
  }

  // ---- Controls ----

  function update(): void {
    const blocked = state.busy || !!state.separationRun;
    // The project file's opener is the projects flow's.
    for (const button of document.querySelectorAll<HTMLButtonElement>("button[data-file]:not(#load-project)")) button.disabled = blocked;
    // Filters apply to a transcribed WAV: a separated or loaded stem, never the demo or a MIDI line.
    const guideIsWav = !!state.bassGuide && state.bassName.toLowerCase().endsWith(".wav");
    const filtersShown = !!state.bassStem || (!state.synthetic && guideIsWav);
    const filterPanel = byId("note-filters");
    if (filters) filters.showPanel(filtersShown, blocked, state.noteFilter);
    else if (filterPanel) filterPanel.hidden = !filtersShown;
    const noFile: BilingualPair = ["Brak pliku", "No file"];
    const names: [string, string | undefined][] = [
      ["mix-name", state.mixTrack && fileName(state.mixTrack.file)],
      ["guide-name", state.bassName || undefined],
      ["backing-name", state.backingTrack && fileName(state.backingTrack.file)],
    ];
    for (const [id, name] of names) {
      const label = byId(id);
      if (!label) continue;
      if (name) setPlainText(label, name);
      else setBilingualText(label, ...noFile);
    }
  }

  function showKicks(stem: BassStem["file"] | undefined, hits: readonly KickHit[]): void {
    const controls = byId("kick-controls");
    if (controls) controls.hidden = !(stem && !state.mixTrack);
    const toggle = byId<HTMLButtonElement>("kick-toggle");
    if (toggle) {
      toggle.hidden = hits.length === 0;
      toggle.disabled = false;
      toggle.setAttribute("aria-pressed", "false");
    }
    const status = byId("kick-status");
    if (status) {
      setStatus(status, hits.length
        ? [`Wykryto uderzenia stopy (${hits.length}). Analiza nut uwzględnia ich tłumienie.`,
          `Kick hits detected (${hits.length}). The transcription accounts for them.`]
        : ["Nie wykryto stopy.", "No kick drum detected."]);
    }
  }

  function reset(): void {
    say(filesStatus, "");
  }

  function recordNoteEdit(old: Note | undefined, added: Note | undefined): void {
    const filter = state.noteFilter;
    if (filter) state.noteFilter = { ...filter, edits: recordEdit(filter.edits, old, added) };
  }

  const flow: TracksFlow = {
    update, showKicks, reset, importFile, chooseFile, readBassFile, readAudioTrack, clip: clipOf, applyMix, applyBacking, applyBassGuide,
    checkNotesFit, applySeparation, projectSnapshot, applyProject, recordNoteEdit, messagePlace,
  };
  return flow;
}
