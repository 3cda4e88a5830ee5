// The studio controller: the one studio state, the operations that change it, and the per-frame
// update that drives the views. Views and flows that arrive later plug in through `StudioHooks`.
import { samplesClip } from "../audio/clips";
import { defaultMixer, type MixerState } from "../audio/mixer";
import { Player } from "../audio/player";
import { wireTempoControl, type TempoControl } from "../audio/tempo-control";
import { computeFingering, renderSyntheticBass, type FingerPosition } from "../core/core";
import {
  demoLength, demoPhrase, demoTempo, demoTitle, highestMidi, lowestMidi, noteIndexAt, noteName, type Note,
} from "../model/note";
import { writeWav } from "../model/wav";
import { countNotes, onLanguageChange, pickText, setBilingualText, setPlainText, type BilingualPair } from "../shell/i18n";
import { setStatus } from "../shell/status";
import { buildFretboard, positionText, type FretboardView } from "../views/fretboard";
import { formatClock, nextNoteAfter, type LoopSetting } from "./timing";
import type { AudioTrack, BassGuide, BassStem, FilterSettings, KickHit, NoteFilterState } from "./types";

const durationTolerance = 0.12;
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
  importGeneration: number;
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
  resetToDemo(): void;
  startSong(title: string | BilingualPair, notes: readonly Note[], duration: number, synthetic: boolean): void;
  refreshNotes(resetView?: boolean): void;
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
  updateTrackControls(): void;
  updateBusyControls(): void;
  dispose(): void;
}

function element<T extends Element = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`#${id} is missing`);
  return found as unknown as T;
}

function optional<T extends Element = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as unknown as T | null;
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

export function createStudio(hooks: StudioHooks = {}): Studio {
  const disposers: (() => void)[] = [];
  const listen = <K extends keyof WindowEventMap>(
    target: EventTarget, type: K | string, handler: (event: Event) => void, options?: AddEventListenerOptions,
  ) => {
    target.addEventListener(type, handler, options);
    disposers.push(() => target.removeEventListener(type, handler, options));
  };

  const state: StudioState = {
    notes: [], fingering: [], duration: 0, songBpm: undefined, mixTrack: undefined, backingTrack: undefined,
    bassGuide: undefined, bassStem: undefined, separatedKick: undefined, bassName: "", noteFilter: undefined,
    bassKicks: [], mixer: defaultMixer, synthetic: false, busy: false, importGeneration: 0, separationRun: undefined,
    selectedNote: -1, shownCurrent: -2, shownNext: -2, locator: 0, stopToStart: false, auditionWasPlaying: undefined,
    projectName: "", saving: false, focusPlayOnClose: false,
  };

  const play = element<HTMLButtonElement>("play");
  const tracksPlay = element<HTMLButtonElement>("tracks-play");
  const tracksStop = element<HTMLButtonElement>("tracks-stop");
  const seek = element<HTMLInputElement>("seek");
  const overviewSeek = optional<HTMLInputElement>("overview-seek");
  const elapsed = element("elapsed");
  const importStatus = element("import-status");
  const sourceName = element("source-name");
  let elapsedText = elapsed.textContent ?? "";
  let separationNotice: ReturnType<typeof setTimeout> | undefined;
  let loopSetting: LoopSetting | undefined;

  // 1. The player on #audio.
  const player = new Player(element<HTMLAudioElement>("audio"));

  // 2. The tempo control.
  const tempo = wireTempoControl(document, player, {
    redraw: () => renderFrame(),
    fail: (message) => setStatus(importStatus, message, true),
  });

  // 3. The fretboard, then the note editor's pitch list.
  const motion = typeof matchMedia === "function" ? matchMedia(reducedMotionQuery) : undefined;
  const fretboard: FretboardView = buildFretboard(element("fretboard"), {
    currentNote: element("current-note"), currentPosition: element("current-position"),
    nextNote: element("next-note"), nextPosition: element("next-position"), shift: element("shift"),
    nextCard: document.querySelector(".next-card"),
  }, () => motion?.matches ?? false);
  const pitchSelect = optional<HTMLSelectElement>("pitch");
  if (pitchSelect && pitchSelect.options.length === 0) {
    for (let midi = lowestMidi; midi <= highestMidi; midi++) pitchSelect.add(new Option(noteName(midi), String(midi)));
  }

  // ---- Frames ----

  let frame = 0;
  function frameLoop(): void {
    frame = 0;
    renderFrame();
    if (!player.paused) frame = requestAnimationFrame(frameLoop);
  }
  function restartFrames(): void {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    frameLoop();
  }
  disposers.push(() => frame && cancelAnimationFrame(frame));

  function renderFrame(follow = !player.paused): void {
    const t = player.currentTime;
    seek.value = String(t);
    const text = formatClock(t);
    if (text !== elapsedText) {
      elapsedText = text;
      elapsed.textContent = text;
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
    setPlainText(element("song-pitches"), pitches);
    const noteSet = element("open-note-set");
    noteSet.hidden = pitches === "";
    if (pitches) noteSet.title = pitches;
    const guide = optional("guide-pitches");
    if (guide) {
      guide.hidden = pitches === "";
      if (pitches) setBilingualText(guide, `Nuty w utworze · ${pitches}`, `Notes in the song · ${pitches}`);
    }
    const n = state.notes.length;
    const filtered = optional("filtered-count");
    if (filtered) {
      filtered.hidden = !state.noteFilter;
      filtered.textContent = String(n);
      const [pl, en] = countNotes(n);
      filtered.title = pickText(`${pl} po filtrowaniu`, `${en} after filtering`);
    }
    const [detailsPl, detailsEn] = sourceDetails(n, state.synthetic);
    setBilingualText(element("source-details"), detailsPl, detailsEn);
    if (hooks.noteEditor?.isOpen()) hooks.noteEditor.render();
    state.shownCurrent = -2;
    hooks.timeline?.setNotes(state.notes, state.duration, state.fingering.map(positionText), resetView);
    if (resetView && !player.paused) hooks.timeline?.cancelHold();
    renderFrame();
  }

  function startSong(title: string | BilingualPair, notes: readonly Note[], duration: number, synthetic: boolean): void {
    hooks.noteEditor?.closeForm();
    player.pause();
    state.locator = 0;
    state.stopToStart = false;
    state.auditionWasPlaying = undefined;
    hooks.timeline?.clearLoop();
    setLoop(undefined);
    player.currentTime = 0;
    state.projectName = "";
    const projectStatus = optional("project-status");
    if (projectStatus) {
      projectStatus.removeAttribute("title");
      setStatus(projectStatus, "");
    }
    hooks.timeline?.clearTakes();
    state.synthetic = synthetic;
    state.notes = notes;
    state.duration = duration;
    seek.max = String(duration);
    if (overviewSeek) overviewSeek.max = String(duration);
    if (typeof title === "string") setPlainText(sourceName, title);
    else setBilingualText(sourceName, title[0], title[1]);
    setPlainText(element("duration"), formatClock(duration));
    refreshNotes(true);
  }

  // ---- Tracks ----

  function canSubtractBass(): boolean {
    return !!state.mixTrack && !!state.bassStem && Math.abs(state.mixTrack.duration - state.bassStem.duration) <= durationTolerance;
  }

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
        subtract: canSubtractBass(),
      },
      full?.file ?? backing?.file ?? state.bassGuide?.clip,
      state.duration,
    );
    player.mix(state.mixer, optional<HTMLElement>("kick-toggle")?.getAttribute("aria-pressed") === "true");
    for (const control of [seek, overviewSeek, play, tracksPlay, tracksStop]) if (control) control.disabled = false;
    refreshPlayButtons();
  }

  function setBassKicks(stem: BassStem["file"] | undefined, hits: readonly KickHit[] = []): void {
    state.bassKicks = hits;
    const controls = optional("kick-controls");
    if (controls) controls.hidden = !(stem && !state.mixTrack);
    const toggle = optional<HTMLButtonElement>("kick-toggle");
    if (toggle) {
      toggle.hidden = hits.length === 0;
      toggle.disabled = false;
      toggle.setAttribute("aria-pressed", "false");
    }
    const status = optional("kick-status");
    if (status) {
      setStatus(status, hits.length
        ? [`Wykryto uderzenia stopy (${hits.length}). Analiza nut uwzględnia ich tłumienie.`,
          `Kick hits detected (${hits.length}). The transcription accounts for them.`]
        : ["Nie wykryto stopy.", "No kick drum detected."]);
    }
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
    clearTimeout(separationNotice);
    separationNotice = undefined;
    const panel = optional("separation-panel");
    if (panel) panel.hidden = true;
    const separationStatus = optional("separation-status");
    if (separationStatus) setStatus(separationStatus, "");
    state.importGeneration++;
    state.mixTrack = undefined;
    state.backingTrack = undefined;
    const fallback = optional("separation-fallback");
    if (fallback) fallback.hidden = true;
    clearBassSide();
    state.busy = false;
    setStatus(importStatus, "");
    const filesStatus = optional("files-status");
    if (filesStatus) setStatus(filesStatus, "");
    // slice() in the binding always yields a fresh, unshared buffer.
    const samples = renderSyntheticBass(demoPhrase, demoLength, demoRate) as Float32Array<ArrayBuffer>;
    demoSamples = samples.length;
    const clip = new Blob([writeWav([samples], demoRate, "pcm16") as BlobPart], { type: "audio/wav" });
    state.bassGuide = { notes: demoPhrase, duration: demoLength, clip, playClip: samplesClip(samples, demoRate), kicks: [] };
    state.songBpm = demoTempo;
    tempo.setSongTempo(demoTempo);
    startSong(demoTitle, demoPhrase, demoLength, true);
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

  // ---- Controls ----

  function updateTrackControls(): void {
    const busy = state.busy;
    const hasBacking = !!state.mixTrack || !!state.backingTrack;
    const hasBass = !!state.bassGuide;
    const inputLive = hooks.input?.isInputLive() ?? false;
    const strips: [string, boolean][] = [["backing", hasBacking], ["bass", hasBass], ["input", inputLive]];
    for (const [strip, available] of strips) {
      for (const kind of ["solo", "mute"]) {
        const button = optional<HTMLButtonElement>(`${strip}-${kind}`);
        if (button) button.disabled = busy || !available;
      }
    }
    const bassToggle = optional<HTMLButtonElement>("bass-toggle");
    if (bassToggle) bassToggle.disabled = busy || !state.mixTrack;
    const backingKick = optional<HTMLButtonElement>("backing-kick");
    if (backingKick) backingKick.disabled = busy || !hasBacking;
    const waveform = state.mixer.backingReduced ? state.backingTrack ?? state.mixTrack : state.mixTrack ?? state.backingTrack;
    hooks.timeline?.setWaveform(waveform);
    const kickKnown = !!state.separatedKick || waveform?.kick?.levelDb !== undefined;
    const knobs: [string, boolean, number][] = [
      ["kick-level", busy || !kickKnown, state.mixer.kickTrim],
      ["backing-gain", busy || !hasBacking, state.mixer.backingTrim],
      ["bass-gain", busy || !hasBass, state.mixer.bassTrim],
      ["input-gain", busy, state.mixer.inputTrim],
    ];
    // The mixer controls own their knobs (a knob being dragged or a busy studio keeps its shown value).
    for (const [id, disabled, value] of hooks.mixerControls ? [] : knobs) {
      const knob = optional<HTMLInputElement>(id);
      if (!knob) continue;
      knob.disabled = disabled;
      knob.value = String(value);
    }
    const noFile: BilingualPair = ["Brak pliku", "No file"];
    const names: [string, string | undefined][] = [
      ["mix-name", state.mixTrack && fileName(state.mixTrack.file)],
      ["guide-name", state.bassName || undefined],
      ["backing-name", state.backingTrack && fileName(state.backingTrack.file)],
    ];
    for (const [id, name] of names) {
      const label = optional(id);
      if (!label) continue;
      if (name) setPlainText(label, name);
      else setBilingualText(label, ...noFile);
    }
    hooks.mixerControls?.update();
    updateBusyControls();
  }

  function updateBusyControls(): void {
    const separating = !!state.separationRun;
    const blocked = state.busy || separating;
    const guideIsWav = !!state.bassGuide && state.bassName.toLowerCase().endsWith(".wav");
    const filtersShown = !!state.bassStem || (!state.synthetic && guideIsWav);
    const filterPanel = optional("note-filters");
    if (hooks.filters) hooks.filters.showPanel(filtersShown, blocked, state.noteFilter);
    else if (filterPanel) filterPanel.hidden = !filtersShown;
    for (const button of document.querySelectorAll<HTMLButtonElement>("button[data-file]")) button.disabled = blocked;
    const separate = optional<HTMLButtonElement>("separate-bass");
    const fallback = optional<HTMLButtonElement>("separation-fallback");
    for (const button of [separate, fallback]) if (button) button.disabled = blocked || !state.mixTrack;
    const settings = optional("open-separation-settings");
    if (settings) settings.hidden = blocked || !(fallback?.hidden ?? true);
    if (separate) {
      separate.hidden = separating;
      separate.title = state.mixTrack
        ? pickText("Oddziel bas z gotowego utworu", "Separate bass from the full song")
        : pickText("Najpierw wczytaj pełny utwór", "Load a full song first");
    }
    const cancel = optional("cancel-separation");
    if (cancel) cancel.hidden = !separating;
    const mode = optional<HTMLSelectElement>("separation-mode");
    if (mode) mode.disabled = blocked;
    const save = optional<HTMLButtonElement>("save-project");
    if (save) {
      save.disabled = blocked || state.synthetic || state.saving;
      save.title = pickText("Zapisz projekt ćwiczeń do pliku .varnok", "Save practice project to a .varnok file");
    }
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
    key.preventDefault();
    key.stopPropagation();
    if (key.type === "keydown" && !key.repeat && !play.disabled) void togglePlay();
  };
  listen(window, "keydown", onSpace, { capture: true });
  listen(window, "keyup", onSpace, { capture: true });

  const brand = optional("reset");
  if (brand) {
    listen(brand, "click", () => {
      resetToDemo();
      play.focus();
    });
  }
  const importButton = optional("import");
  const filesPanel = optional<HTMLDialogElement>("files-panel");
  if (importButton && filesPanel) listen(importButton, "click", () => filesPanel.open || filesPanel.showModal());

  disposers.push(onLanguageChange(() => {
    tempo.refresh();
    updateTrackControls();
    refreshNotes();
    refreshPlayButtons();
  }));

  resetToDemo();

  return {
    state, player, tempo,
    get demoSamples() {
      return demoSamples;
    },
    resetToDemo, startSong, refreshNotes, renderFrame, togglePlay, stop, seekTo, setLocator, auditionFrom, endAudition,
    setLoop, loadPlayer, clearBassSide, setBassKicks, refilter, expectedNoteAt, updateTrackControls, updateBusyControls,
    dispose: () => disposers.splice(0).forEach((dispose) => dispose()),
  };
}

function fileName(file: Blob): string {
  return file instanceof File ? file.name : "";
}
