// The studio controller: the one studio state, the song session, the per-frame update that drives the
// views, the line refresh and the transport. Each panel's controls belong to a flow module (web/flows/),
// which the controller asks to update; views plug in through `StudioHooks`.
import { samplesClip } from "../audio/clips";
import { canSubtractBass, defaultMixer, type MixerState } from "../audio/mixer";
import { Player } from "../audio/player";
import { wireTempoControl, type TempoControl } from "../audio/tempo-control";
import { computeFingering, renderSyntheticBass, type FingerPosition } from "../core/core";
import type { FlowFactory, StudioFlow } from "../flows/flow";
import { createProjectFlow } from "../flows/project";
import { createSeparationFlow } from "../flows/separation";
import { createTracksFlow, type TrackSources, type TracksFlow } from "../flows/tracks";
import {
  demoLength, demoPhrase, demoTempo, demoTitle, highestMidi, lowestMidi, noteIndexAt, noteName, type Note,
} from "../model/note";
import { writeWav } from "../model/wav";
import { byId, required } from "../shell/dom";
import { countNotes, onLanguageChange, pickText, setBilingualText, setPlainText, type BilingualPair } from "../shell/i18n";
import { Scope, type ListenTarget, type ScopeCounts } from "../shell/scope";
import { setStatus } from "../shell/status";
import { buildFretboard, positionText, type FretboardView } from "../views/fretboard";
import { openSongSession, type SongSession } from "./session";
import { formatClock, nextNoteAfter, type LoopSetting } from "./timing";
import type { AudioTrack, BassGuide, BassStem, FilterSettings, KickHit, NoteFilterState } from "./types";

export type { SongSession };

const scoringGuard = 0.04;
const demoRate = 16000;

/** What later views and flows provide; every member is optional until its module exists. */
export interface StudioHooks {
  timeline?: {
    setNotes(notes: readonly Note[], duration: number, positions: readonly string[], resetView: boolean): void;
    update(t: number, current: number, selected: number, follow: boolean): void;
    clearLoop(): void;
    clearTakes(): void;
    cancelHold(): void;
    setWaveform(track: AudioTrack | undefined): void;
    loop(): LoopSetting | undefined;
    /** Restores a loop (an opened project's). */
    commitLoop?(range: LoopSetting | undefined): void;
  };
  lookAhead?: (notes: readonly Note[], fingering: readonly FingerPosition[], t: number, tempo: number,
    current: FingerPosition | undefined, loop: LoopSetting | undefined) => void;
  noteEditor?: { closeForm(): void; isOpen(): boolean; render(): void };
  filters?: {
    filterNotes(analysis: unknown, settings: FilterSettings): Note[];
    applyEdits(notes: readonly Note[], edits: NoteFilterState["edits"]): Note[];
    showPanel(visible: boolean, disabled: boolean, state: NoteFilterState | undefined): void;
  };
  input?: { isInputLive(): boolean; stopInputOrResetDetector(): void; setInputMonitor(audible: boolean, trim: number): void };
  mixerControls?: { update(): void };
  /** Where track loading reads and analyses files (the page's own modules when absent). */
  trackSources?: Partial<TrackSources>;
  /** Views made before the studio that go with it: the controller's dispose disposes them too. */
  owned?: readonly { dispose(): void }[];
  /** After every change of the line (export enabling). */
  lineChanged?: () => void;
  /** When the current or next note handed to the fretboard changes (spoken cues, tab sheet). */
  shownNotes?: (current: number, next: number) => void;
}

export interface StudioState {
  notes: readonly Note[];
  fingering: readonly FingerPosition[];
  duration: number;
  songBpm: number | undefined;
  mixTrack: AudioTrack | undefined;
  backingTrack: AudioTrack | undefined;
  bassGuide: BassGuide | undefined;
  bassStem: BassStem | undefined;
  separatedKick: AudioTrack | undefined;
  bassName: string;
  noteFilter: NoteFilterState | undefined;
  bassKicks: readonly KickHit[];
  mixer: MixerState;
  synthetic: boolean;
  busy: boolean;
  /** The current song session's generation: an import that started under another one is stale. */
  readonly importGeneration: number;
  separationRun: AbortController | undefined;
  selectedNote: number;
  shownCurrent: number;
  shownNext: number;
  locator: number;
  stopToStart: boolean;
  auditionWasPlaying: boolean | undefined;
  projectName: string;
  saving: boolean;
  focusPlayOnClose: boolean;
}

export interface Studio {
  readonly state: StudioState;
  readonly player: Player;
  readonly tempo: TempoControl;
  readonly demoSamples: number;
  /** The current song's session: its generation, abort signal and scope. */
  readonly session: SongSession;
  /** Whether `session` is still the current one; asynchronous flows check it after every await. */
  isCurrent(session: SongSession): boolean;
  /** Opens a new song session without changing the song (an import starting supersedes those in flight). */
  openSession(): SongSession;
  /** Adds a flow module; its scope is released with the studio. */
  addFlow<F extends StudioFlow>(factory: (studio: Studio, scope: Scope) => F): F;
  /** The flow a factory made (the test interface reaches the default flows this way). */
  flowOf<F extends StudioFlow>(factory: (studio: Studio, scope: Scope) => F): F | undefined;
  /** What the studio's scope holds now, its open sessions included. */
  scopeCounts(): ScopeCounts;
  /** Back to the demo phrase in a new session; a separation run and every import in flight are dropped. */
  resetToDemo(): void;
  /** Shows a new line in a new session and returns that session. */
  startSong(title: string | BilingualPair, notes: readonly Note[], duration: number, synthetic: boolean): SongSession;
  refreshNotes(resetView?: boolean): void;
  /** The note editor's change of the line, with the filter edits that record it; refresh follows. */
  replaceLine(notes: readonly Note[], edits: NoteFilterState["edits"] | undefined): void;
  renderFrame(follow?: boolean): void;
  togglePlay(): Promise<void>;
  stop(): void;
  seekTo(t: number): void;
  setLocator(t: number): void;
  auditionFrom(t: number): void;
  endAudition(): void;
  setLoop(loop: LoopSetting | undefined): void;
  loadPlayer(): void;
  clearBassSide(): void;
  setBassKicks(stem: BassStem["file"] | undefined, hits?: readonly KickHit[]): void;
  refilter(settings: FilterSettings): void;
  expectedNoteAt(latency: number): { time: number; midi: number | undefined; source: string } | undefined;
  /** Refreshes the waveform, the mixer controls and every flow's controls. */
  updateTrackControls(): void;
  /** Refreshes every flow's controls (a busy or separating studio blocks most of them). */
  updateBusyControls(): void;
  /** Track loading: imports, the apply rules, project snapshots (the separation and project flows use them). */
  readonly tracks: TracksFlow;
  /** Closes the note editor's form (track loading does so before laying a new line over a song). */
  closeNoteEditor(): void;
  dispose(): void;
}

export function sourceDetails(count: number, synthetic: boolean): BilingualPair {
  const [pl, en] = countNotes(count);
  return synthetic ? [`${pl} · syntetyczny bas`, `${en} · synth bass`] : [`${pl} · plik lokalny`, `${en} · local file`];
}

/** Distinct pitches of a line, ascending, named and joined. */
export function pitchSet(notes: readonly Note[]): string {
  return [...new Set(notes.map((note) => note.midi))].sort((a, b) => a - b).map(noteName).join(" · ");
}

const reducedMotionQuery = "(prefers-reduced-motion: reduce)";

/** The flows every studio has; other panels' flows are added with `addFlow`. */
export const defaultFlows: readonly FlowFactory[] = [createSeparationFlow, createProjectFlow];

export function createStudio(hooks: StudioHooks = {}, flowFactories: readonly FlowFactory[] = defaultFlows): Studio {
  const scope = new Scope();
  for (const view of hooks.owned ?? []) scope.add(() => view.dispose());
  let session = openSongSession(scope, undefined);

  const state: StudioState = {
    notes: [], fingering: [], duration: 0, songBpm: undefined, mixTrack: undefined, backingTrack: undefined,
    bassGuide: undefined, bassStem: undefined, separatedKick: undefined, bassName: "", noteFilter: undefined,
    bassKicks: [], mixer: defaultMixer, synthetic: false, busy: false, separationRun: undefined,
    get importGeneration() {
      return session.generation;
    },
    selectedNote: -1, shownCurrent: -2, shownNext: -2, locator: 0, stopToStart: false, auditionWasPlaying: undefined,
    projectName: "", saving: false, focusPlayOnClose: false,
  };

  const play = required<HTMLButtonElement>("play");
  const tracksPlay = required<HTMLButtonElement>("tracks-play");
  const tracksStop = required<HTMLButtonElement>("tracks-stop");
  const seek = required<HTMLInputElement>("seek");
  const overviewSeek = byId<HTMLInputElement>("overview-seek");
  const elapsed = required("elapsed");
  const importStatus = required("import-status");
  const sourceName = required("source-name");
  let elapsedText = elapsed.textContent ?? "";
  let elapsedSecond = -1;
  let loopSetting: LoopSetting | undefined;

  // 1. The player on #audio.
  const player = new Player(required<HTMLAudioElement>("audio"), { scope: scope.child() });

  // 2. The tempo control.
  const tempo = wireTempoControl(document, player, {
    redraw: () => renderFrame(),
    fail: (message) => setStatus(importStatus, message, true),
  }, scope.child());

  // 3. The fretboard, then the note editor's pitch list.
  const motion = typeof matchMedia === "function" ? matchMedia(reducedMotionQuery) : undefined;
  const fretboard: FretboardView = buildFretboard(required("fretboard"), {
    currentNote: required("current-note"), currentPosition: required("current-position"),
    nextNote: required("next-note"), nextPosition: required("next-position"), shift: required("shift"),
    nextCard: document.querySelector(".next-card"),
  }, () => motion?.matches ?? false);
  const pitchSelect = byId<HTMLSelectElement>("pitch");
  if (pitchSelect && pitchSelect.options.length === 0) {
    for (let midi = lowestMidi; midi <= highestMidi; midi++) pitchSelect.add(new Option(noteName(midi), String(midi)));
  }

  // ---- Frames ----

  let cancelFrame: (() => void) | undefined;
  function frameLoop(): void {
    cancelFrame = undefined;
    renderFrame();
    if (!player.paused && !scope.disposed) cancelFrame = scope.frame(frameLoop);
  }
  function restartFrames(): void {
    cancelFrame?.();
    frameLoop();
  }

  function renderFrame(follow = !player.paused): void {
    const t = player.currentTime;
    seek.value = String(t);
    // The clock shows whole seconds: its text is made only when the second changes.
    const second = Math.max(0, Math.floor(t));
    if (second !== elapsedSecond) {
      elapsedSecond = second;
      const text = formatClock(t);
      if (text !== elapsedText) {
        elapsedText = text;
        elapsed.textContent = text;
      }
    }
    const notes = state.notes;
    const r = noteIndexAt(notes, t);
    const c = r < notes.length && notes[r].start <= t ? r : -1;
    const loop = loopSetting;
    const next = nextNoteAfter(notes, c === -1 ? r : r + 1, t, loop);
    const nextIndex = next ? next.index : -1;
    if (c !== state.shownCurrent || nextIndex !== state.shownNext) {
      state.shownCurrent = c;
      state.shownNext = nextIndex;
      fretboard.showNotes(
        notes[c], notes[nextIndex], state.fingering[c], state.fingering[nextIndex], state.fingering[r - 1],
      );
      hooks.shownNotes?.(c, nextIndex);
    }
    const tempoFactor = player.tempo;
    fretboard.animateFrame(t, notes[c], next?.time, tempoFactor);
    hooks.lookAhead?.(notes, state.fingering, t, tempoFactor, state.fingering[c], loop);
    hooks.timeline?.update(t, c, state.selectedNote, follow);
  }

  // ---- Line ----

  function refreshNotes(resetView = false): void {
    state.fingering = computeFingering(state.notes);
    const pitches = pitchSet(state.notes);
    setPlainText(required("song-pitches"), pitches);
    const noteSet = required("open-note-set");
    noteSet.hidden = pitches === "";
    if (pitches) noteSet.title = pitches;
    const guide = byId("guide-pitches");
    if (guide) {
      guide.hidden = pitches === "";
      if (pitches) setBilingualText(guide, `Nuty w utworze · ${pitches}`, `Notes in the song · ${pitches}`);
    }
    const n = state.notes.length;
    const filtered = byId("filtered-count");
    if (filtered) {
      filtered.hidden = !state.noteFilter;
      filtered.textContent = String(n);
      const [pl, en] = countNotes(n);
      filtered.title = pickText(`${pl} po filtrowaniu`, `${en} after filtering`);
    }
    const [detailsPl, detailsEn] = sourceDetails(n, state.synthetic);
    setBilingualText(required("source-details"), detailsPl, detailsEn);
    if (hooks.noteEditor?.isOpen()) hooks.noteEditor.render();
    hooks.lineChanged?.();
    state.shownCurrent = -2;
    hooks.timeline?.setNotes(state.notes, state.duration, state.fingering.map(positionText), resetView);
    if (resetView && !player.paused) hooks.timeline?.cancelHold();
    renderFrame();
  }

  function replaceLine(notes: readonly Note[], edits: NoteFilterState["edits"] | undefined): void {
    state.notes = notes;
    if (edits && state.noteFilter) state.noteFilter = { ...state.noteFilter, edits };
  }

  // ---- Song sessions ----

  /** Ends the current session (its signal aborts, its scope is disposed) and opens the next. */
  function openSession(): SongSession {
    session = openSongSession(scope, session);
    return session;
  }

  const isCurrent = (candidate: SongSession) => candidate === session && !candidate.signal.aborted;

  function startSong(title: string | BilingualPair, notes: readonly Note[], duration: number, synthetic: boolean): SongSession {
    openSession();
    showSong(title, notes, duration, synthetic);
    return session;
  }

  function showSong(title: string | BilingualPair, notes: readonly Note[], duration: number, synthetic: boolean): void {
    hooks.noteEditor?.closeForm();
    player.pause();
    state.locator = 0;
    state.stopToStart = false;
    state.auditionWasPlaying = undefined;
    hooks.timeline?.clearLoop();
    setLoop(undefined);
    player.currentTime = 0;
    for (const flow of flows) flow.songStarted?.();
    hooks.timeline?.clearTakes();
    state.synthetic = synthetic;
    state.notes = notes;
    state.duration = duration;
    seek.max = String(duration);
    if (overviewSeek) overviewSeek.max = String(duration);
    if (typeof title === "string") setPlainText(sourceName, title);
    else setBilingualText(sourceName, title[0], title[1]);
    setPlainText(required("duration"), formatClock(duration));
    refreshNotes(true);
  }

  // ---- Tracks ----

  function loadPlayer(): void {
    const full = state.mixTrack;
    const backing = state.backingTrack;
    player.load(
      {
        full: full ? { clip: full.playClip, kick: full.kick } : undefined,
        separate: backing ? { clip: backing.playClip, kick: backing.kick } : undefined,
        bass: state.bassGuide?.playClip,
        kick: state.separatedKick?.playClip,
        bassKicks: state.bassKicks,
        subtract: canSubtractBass(state.mixTrack, state.bassStem),
      },
      full?.file ?? backing?.file ?? state.bassGuide?.clip,
      state.duration,
    );
    player.mix(state.mixer, byId("kick-toggle")?.getAttribute("aria-pressed") === "true");
    for (const control of [seek, overviewSeek, play, tracksPlay, tracksStop]) if (control) control.disabled = false;
    refreshPlayButtons();
  }

  function setBassKicks(stem: BassStem["file"] | undefined, hits: readonly KickHit[] = []): void {
    state.bassKicks = hits;
    tracks.showKicks(stem, hits);
  }

  function clearBassSide(): void {
    state.bassGuide = undefined;
    state.bassStem = undefined;
    state.noteFilter = undefined;
    state.separatedKick = undefined;
    state.bassName = "";
    setBassKicks(undefined);
    state.mixer = defaultMixer;
    hooks.input?.stopInputOrResetDetector();
    hooks.input?.setInputMonitor(false, state.mixer.inputTrim);
  }

  function resetToDemo(): void {
    state.separationRun?.abort();
    state.separationRun = undefined;
    openSession();
    state.mixTrack = undefined;
    state.backingTrack = undefined;
    for (const flow of flows) flow.reset?.();
    clearBassSide();
    state.busy = false;
    setStatus(importStatus, "");
    // slice() in the binding always yields a fresh, unshared buffer.
    const samples = renderSyntheticBass(demoPhrase, demoLength, demoRate) as Float32Array<ArrayBuffer>;
    demoSamples = samples.length;
    const clip = new Blob([writeWav([samples], demoRate, "pcm16") as BlobPart], { type: "audio/wav" });
    state.bassGuide = { notes: demoPhrase, duration: demoLength, clip, playClip: samplesClip(samples, demoRate), kicks: [] };
    state.songBpm = demoTempo;
    tempo.setSongTempo(demoTempo);
    showSong(demoTitle, demoPhrase, demoLength, true);
    loadPlayer();
    updateTrackControls();
  }
  let demoSamples = 0;

  function refilter(settings: FilterSettings): void {
    const filter = state.noteFilter;
    if (!filter || !hooks.filters) return;
    state.noteFilter = { ...filter, settings };
    const filtered = hooks.filters.filterNotes(filter.analysis, settings)
      .filter((note) => note.start < state.duration)
      .map((note) => (note.end > state.duration ? { ...note, end: state.duration } : note));
    const result = hooks.filters.applyEdits(filtered, filter.edits);
    const same = result.length === state.notes.length &&
      result.every((note, i) => note.midi === state.notes[i].midi && note.start === state.notes[i].start && note.end === state.notes[i].end);
    if (same) return;
    hooks.noteEditor?.closeForm();
    state.notes = result;
    refreshNotes();
  }

  function expectedNoteAt(latency: number) {
    if (player.paused || player.ended || player.seeking) return undefined;
    const t = player.timeAt(latency);
    const note = state.notes[noteIndexAt(state.notes, t)];
    const inside = note && note.start + scoringGuard <= t && t <= note.end - scoringGuard;
    return { time: t, midi: inside ? note.midi : undefined, source: sourceName.textContent ?? "" };
  }

  // ---- Controls: each panel's flow sets its own ----

  function updateTrackControls(): void {
    const waveform = state.mixer.backingReduced ? state.backingTrack ?? state.mixTrack : state.mixTrack ?? state.backingTrack;
    hooks.timeline?.setWaveform(waveform);
    hooks.mixerControls?.update();
    updateBusyControls();
  }

  function updateBusyControls(): void {
    for (const flow of flows) flow.update();
  }

  // ---- Transport ----

  function refreshPlayButtons(): void {
    const playing = !player.paused;
    for (const button of [play, tracksPlay]) {
      button.toggleAttribute("data-playing", playing);
      button.title = playing
        ? pickText("Wstrzymaj odtwarzanie (klawisz Spacji)", "Pause playback (Space key)")
        : pickText("Odtwórz nagranie (klawisz Spacji)", "Play track (Space key)");
    }
    if (playing) {
      setBilingualText(play, "Wstrzymaj", "Pause");
      setBilingualText(tracksPlay, "Pauza ścieżek", "Pause tracks");
    } else {
      setBilingualText(play, "Odtwórz", "Play");
      setBilingualText(tracksPlay, "Start ścieżek", "Start tracks");
    }
  }

  async function startPlayback(): Promise<void> {
    try {
      await player.play();
    } catch {
      setStatus(importStatus, ["Nie udało się odtworzyć nagrania.", "Could not play this track."], true);
    }
  }

  async function togglePlay(): Promise<void> {
    if (!player.paused) {
      player.pause();
      return;
    }
    if (player.ended) player.currentTime = 0;
    state.stopToStart = false;
    hooks.timeline?.cancelHold();
    await startPlayback();
  }

  function stop(): void {
    player.pause();
    state.auditionWasPlaying = undefined;
    player.currentTime = state.stopToStart ? 0 : state.locator;
    state.stopToStart = true;
  }

  function seekTo(t: number): void {
    state.stopToStart = false;
    hooks.timeline?.cancelHold();
    player.currentTime = t;
    renderFrame(true);
  }

  function setLocator(t: number): void {
    state.locator = t;
    seekTo(t);
  }

  function auditionFrom(t: number): void {
    const wasPlaying = !player.paused;
    state.auditionWasPlaying = wasPlaying;
    setLocator(t);
    if (!wasPlaying) void startPlayback();
  }

  function endAudition(): void {
    if (state.auditionWasPlaying === false) {
      player.pause();
      seekTo(state.locator);
    }
    state.auditionWasPlaying = undefined;
  }

  /** The timeline's loop listener: the player loops only an enabled range. */
  function setLoop(loop: LoopSetting | undefined): void {
    loopSetting = loop?.enabled ? loop : undefined;
    player.setLoop(loopSetting ? { start: loopSetting.start, end: loopSetting.end } : undefined);
    renderFrame();
  }

  const listen = (target: ListenTarget, type: string, handler: (event: Event) => void, options?: AddEventListenerOptions) =>
    scope.listen(target, type, handler, options);
  for (const button of [play, tracksPlay]) listen(button, "click", () => void togglePlay());
  listen(tracksStop, "click", stop);
  for (const type of ["play", "pause", "ended"]) {
    listen(player, type, () => {
      refreshPlayButtons();
      restartFrames();
    });
  }
  listen(player, "seeked", () => {
    hooks.timeline?.cancelHold();
    renderFrame(true);
  });
  listen(player, "error", () => {
    setStatus(importStatus, ["Przeglądarka nie może odtworzyć nagrania.", "This browser cannot play the track."], true);
  });

  // Seek sliders: dragging with any pointer moves the locator, the keyboard only seeks; a mouse
  // press also auditions from the pressed point and the release returns there.
  for (const slider of [seek, overviewSeek]) {
    if (!slider) continue;
    let down = false;
    let pressed = false;
    const release = () => {
      down = false;
      if (!pressed) return;
      pressed = false;
      endAudition();
    };
    listen(slider, "pointerdown", (event) => {
      const pointer = event as PointerEvent;
      if (!pointer.isPrimary) return;
      down = true;
      if (pointer.pointerType !== "mouse" || pointer.button !== 0) return;
      pressed = true;
      auditionFrom(Number(slider.value));
    });
    listen(slider, "input", () => (down ? setLocator(Number(slider.value)) : seekTo(Number(slider.value))));
    listen(window, "pointerup", release, { capture: true });
    listen(window, "pointercancel", release, { capture: true });
    listen(window, "blur", release);
  }

  // Space toggles playback anywhere but in text fields; key up is consumed too, so a focused
  // button is never clicked by it.
  const typesText = (target: EventTarget | null) => {
    if (!(target instanceof HTMLElement)) return false;
    if (target.id === "project-file-name" || target instanceof HTMLTextAreaElement) return true;
    return target instanceof HTMLInputElement && ["text", "search", "password"].includes(target.type);
  };
  const onSpace = (event: Event) => {
    const key = event as KeyboardEvent;
    if (key.code !== "Space" && key.key !== " ") return;
    if (typesText(document.activeElement)) return;
    // Inside a modal dialog Space belongs to the focused control (a checkbox, a button).
    if (document.querySelector("dialog[open]:modal")) return;
    key.preventDefault();
    key.stopPropagation();
    if (key.type === "keydown" && !key.repeat && !play.disabled) void togglePlay();
  };
  listen(window, "keydown", onSpace, { capture: true });
  listen(window, "keyup", onSpace, { capture: true });

  const brand = byId("reset");
  if (brand) {
    // Resetting closes the loaded song, so anything but the untouched demo asks first.
    const showingDemo = () => state.notes === demoPhrase && state.bassGuide?.notes === demoPhrase && !state.mixTrack && !state.backingTrack;
    listen(brand, "click", () => {
      if (!showingDemo() && !window.confirm(pickText(
        "Wrócić do frazy demonstracyjnej? Bieżące ścieżki i nuty zostaną zamknięte, a niezapisane zmiany przepadną.",
        "Go back to the demo phrase? The current tracks and notes will be closed and unsaved changes lost."))) return;
      resetToDemo();
      play.focus();
    });
  }

  onLanguageChange(() => {
    tempo.refresh();
    updateTrackControls();
    refreshNotes();
    refreshPlayButtons();
  }, scope);

  // ---- Flows ----

  const flows: StudioFlow[] = [];
  const madeBy = new Map<unknown, StudioFlow>();
  function addFlow<F extends StudioFlow>(factory: (studio: Studio, scope: Scope) => F): F {
    const flow = factory(studio, scope.child());
    flows.push(flow);
    madeBy.set(factory, flow);
    return flow;
  }

  const studio: Studio = {
    state, player, tempo,
    get demoSamples() {
      return demoSamples;
    },
    get session() {
      return session;
    },
    isCurrent, openSession, addFlow,
    flowOf: <F extends StudioFlow>(factory: (studio: Studio, scope: Scope) => F) => madeBy.get(factory) as F | undefined,
    scopeCounts: () => scope.deepCounts(),
    resetToDemo, startSong, refreshNotes, replaceLine, renderFrame, togglePlay, stop, seekTo, setLocator, auditionFrom, endAudition,
    setLoop, loadPlayer, clearBassSide, setBassKicks, refilter, expectedNoteAt, updateTrackControls, updateBusyControls,
    get tracks() {
      return tracks;
    },
    closeNoteEditor: () => hooks.noteEditor?.closeForm(),
    dispose: () => {
      session.end();
      scope.dispose();
    },
  };
  const tracks = addFlow((owner, flowScope) => createTracksFlow(owner, flowScope, hooks.filters, hooks.timeline, hooks.trackSources));
  for (const factory of flowFactories) addFlow(factory);

  resetToDemo();
  return studio;
}
