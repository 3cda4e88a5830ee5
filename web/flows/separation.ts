// The separation flow: the separate and cancel buttons, the fallback and settings openers, the engine
// select and the separation panel with its status. One run decodes the loaded full song at 44.1 kHz,
// separates it in the host, transcribes the separated bass with the separated kick beside it, loads
// the bass-free backing and the kick as tracks and installs all of it through the track-loading
// rules; a cancel, a failure or a reset at any step leaves the tracks as they were.
import { keepSamples } from "../audio/clips";
import { decodeAudioFile } from "../audio/decode";
import {
  checkAlignment, currentJob, defaultMinFreqHz, HostCommandError, separate, type SeparationOptions,
  type SeparationResult, type SongAudio,
} from "../audio/separation-client";
import { writeWav } from "../model/wav";
import { invoke } from "../host/invoke";
import { byId } from "../shell/dom";
import { pickText, setBilingualText, setPlainText, type BilingualPair } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import { readSetting, writeSetting } from "../shell/storage";
import type { Studio } from "../studio/controller";
import type { AudioTrack, BassGuide } from "../studio/types";
import type { StudioFlow } from "./flow";
import { TrackError } from "./tracks";

export const separationRate = 44100;
/** How long the finished panel stays at 100 % before the ready notice replaces it. */
export const doneLinger = 1600;

const modeKey = "var-nok-separation-mode";
const modelKey = "var-nok-separation-model";

const stages = {
  preparing: ["Przygotowuję utwór…", "Preparing song…"],
  dsp: ["Oddzielam bas · DSP…", "Separating bass · DSP…"],
  ai: ["Oddzielam bas · AI…", "Separating bass · AI…"],
  kick: ["Wydzielam stopę…", "Extracting kick…"],
  notes: ["Rozpoznaję nuty…", "Detecting notes…"],
  loading: ["Wczytuję podkład i stopę…", "Loading backing and kick…"],
  done: ["Gotowe", "Done"],
} satisfies Record<string, BilingualPair>;

const messages = {
  confirm: [
    "Wynik zastąpi obecne ścieżki Bas i Podkład bez basu oraz ewentualne poprawki nut. Kontynuować?",
    "The result will replace the current Bass track, bass-free backing and any note edits. Continue?",
  ],
  ready: ["Podkład bez basu gotowy.", "Bass-free backing ready."],
  cancelled: ["Separacja anulowana.", "Separation cancelled."],
  failed: ["Separacja nie powiodła się.", "Separation failed."],
  lengths: ["Długość wydzielonych ścieżek nie pasuje do miksu.", "The separated tracks do not match the length of the mix."],
} satisfies Record<string, BilingualPair>;

/** The parts of a run other modules provide; the page's own unless a test or benchmark stands in. */
export interface SeparationSteps {
  decode(file: Blob, rate: number): Promise<SongAudio>;
  separate(song: SongAudio, options: SeparationOptions): Promise<SeparationResult>;
}

const pageSteps: SeparationSteps = { decode: decodeAudioFile, separate: (song, options) => separate(song, options) };

/** Wall-clock milliseconds of each step of the last run, for the benchmark. */
export interface SeparationTimings {
  decode: number;
  upload: number;
  run: number;
  read: number;
  wav: number;
  transcription: number;
  tracks: number;
  total: number;
}

export interface SeparationFlow extends StudioFlow {
  /** The click on "Separate bass ↓". */
  start(): Promise<void>;
  cancel(): void;
  /** The highest value the bar has shown in this run, and every value it took, in order. */
  readonly progressTrail: readonly number[];
  readonly timings: SeparationTimings | undefined;
}

function wavFile(channels: readonly Float32Array[], rate: number, name: string): File {
  return new File([writeWav(channels, rate, "float32") as BlobPart], name, { type: "audio/wav" });
}

export function createSeparationFlow(studio: Studio, scope: Scope, steps: SeparationSteps = pageSteps): SeparationFlow {
  const state = studio.state;
  let cancelHide: (() => void) | undefined;
  let shown = 0;
  let trail: number[] = [];
  let timings: SeparationTimings | undefined;

  const panel = () => byId("separation-panel");
  const statusLine = () => byId("separation-status");

  function hideTimerOff(): void {
    cancelHide?.();
    cancelHide = undefined;
  }

  /** The bar never moves backwards within a run; `restart` begins a new one at 0. */
  function setProgress(percent: number, stage: BilingualPair, restart = false): void {
    const value = restart ? percent : Math.max(shown, percent);
    shown = value;
    if (trail[trail.length - 1] !== value) trail.push(value);
    const bar = byId<HTMLProgressElement>("separation-progress");
    if (bar) bar.value = value;
    const text = byId("separation-percent");
    if (text) setPlainText(text, `${value}%`);
    const stageText = byId("separation-stage");
    if (stageText && stageText.textContent !== pickText(...stage)) setBilingualText(stageText, ...stage);
  }

  function failureText(error: unknown): BilingualPair | string {
    if (error instanceof HostCommandError) return messages.failed;
    if (error instanceof TrackError) return error.pair;
    if (error instanceof Error && error.message) return error.message;
    return messages.failed;
  }

  async function start(): Promise<void> {
    const mix = state.mixTrack;
    const button = byId<HTMLButtonElement>("separate-bass");
    if (!mix || state.busy || state.separationRun || button?.disabled) return;
    const replaces = (!!state.bassGuide && !state.synthetic) || !!state.backingTrack;
    if (replaces) {
      const agreed = window.confirm(pickText(...messages.confirm));
      if (!agreed || state.separationRun || state.mixTrack !== mix || state.busy) return;
    }
    const controller = new AbortController();
    const signal = controller.signal;
    state.separationRun = controller;
    // A reset or another song ends the session: the run goes with it.
    const session = studio.session;
    const runScope = session.scope.child();
    runScope.listen(session.signal, "abort", () => controller.abort());
    hideTimerOff();
    const status = statusLine();
    if (status) setStatus(status, "");
    const fallback = byId("separation-fallback");
    if (fallback) fallback.hidden = true;
    const box = panel();
    if (box) box.hidden = false;
    trail = [];
    setProgress(0, stages.preparing, true);
    studio.updateBusyControls();
    const check = () => {
      if (signal.aborted) throw signal.reason;
    };
    const times: Partial<SeparationTimings> = {};
    const began = performance.now();
    let mark = began;
    const lap = (name: keyof SeparationTimings) => {
      const now = performance.now();
      times[name] = now - mark;
      mark = now;
    };
    try {
      const song = await steps.decode(mix.file, separationRate);
      check();
      lap("decode");
      const result = await steps.separate(song, {
        signal, minFreqHz: defaultMinFreqHz, mode: "dsp",
        onProgress: (event) => setProgress(Math.round(event.percent * 0.96), stages.dsp),
      });
      const separated = performance.now() - mark;
      Object.assign(times, result.stageMs);
      mark += separated;
      checkAlignment(song, result);
      check();
      setProgress(97, stages.notes);
      const rate = result.sampleRate;
      // The transfer worker writes the files as the slices arrive; without it they are written here.
      const bassFile = result.files?.bass ?? wavFile([result.bassMono], rate, "bass.wav");
      const kickFile = result.files?.kick ?? wavFile([result.kickMono], rate, "kick.wav");
      const backingFile = result.files?.noBass ?? wavFile([result.noBassLeft, result.noBassRight], rate, "no_bass.wav");
      // The player reads the blocks of these files from the samples already here, not back from the files.
      keepSamples(bassFile, [result.bassMono], rate);
      keepSamples(kickFile, [result.kickMono], rate);
      keepSamples(backingFile, [result.noBassLeft, result.noBassRight], rate);
      lap("wav");
      // The backing and the kick are decoded and inspected while the bass is transcribed; the bar
      // still shows the transcription first, and a transcription failure is the one reported.
      const loading = Promise.all([studio.tracks.readAudioTrack(backingFile), studio.tracks.readAudioTrack(kickFile)]);
      loading.catch(() => undefined);
      const guide: BassGuide = await studio.tracks.readBassFile(bassFile, "dsp", kickFile);
      check();
      lap("transcription");
      setProgress(99, stages.loading);
      const [backing, kick]: AudioTrack[] = await loading;
      check();
      const full = state.mixTrack;
      if (!full || full !== mix) throw new TrackError(messages.lengths);
      studio.tracks.applySeparation(bassFile, guide, backing, kick, full);
      studio.updateTrackControls();
      lap("tracks");
      times.total = performance.now() - began;
      timings = times as SeparationTimings;
      setProgress(100, stages.done);
      cancelHide = scope.timeout(() => {
        cancelHide = undefined;
        const box = panel();
        if (box) box.hidden = true;
        const line = statusLine();
        if (line) setStatus(line, messages.ready);
      }, doneLinger);
    } catch (error) {
      // Another run (or a reset) owns the panel now.
      if (state.separationRun !== controller) return;
      const box = panel();
      if (box) box.hidden = true;
      const line = statusLine();
      if (line) {
        if (signal.aborted) setStatus(line, messages.cancelled);
        else setStatus(line, failureText(error), true);
      }
    } finally {
      runScope.dispose();
      if (state.separationRun === controller) {
        state.separationRun = undefined;
        studio.updateBusyControls();
      }
    }
  }

  function cancel(): void {
    state.separationRun?.abort();
  }

  function update(): void {
    const separating = !!state.separationRun;
    const blocked = state.busy || separating;
    const separateButton = byId<HTMLButtonElement>("separate-bass");
    const fallback = byId<HTMLButtonElement>("separation-fallback");
    for (const button of [separateButton, fallback]) if (button) button.disabled = blocked || !state.mixTrack;
    const settings = byId("open-separation-settings");
    if (settings) settings.hidden = blocked || !(fallback?.hidden ?? true);
    if (separateButton) {
      separateButton.hidden = separating;
      separateButton.title = state.mixTrack
        ? pickText("Oddziel bas z gotowego utworu", "Separate bass from the full song")
        : pickText("Najpierw wczytaj pełny utwór", "Load a full song first");
    }
    const cancelButton = byId("cancel-separation");
    if (cancelButton) cancelButton.hidden = !separating;
    for (const id of ["separation-mode", "separation-model", "manage-ai-model"]) {
      const control = byId<HTMLButtonElement | HTMLSelectElement>(id);
      if (control) control.disabled = blocked;
    }
  }

  /** The run itself is aborted by the controller; here the panel forgets it and the notice timer stops. */
  function reset(): void {
    hideTimerOff();
    const box = panel();
    if (box) box.hidden = true;
    const status = statusLine();
    if (status) setStatus(status, "");
    const fallback = byId("separation-fallback");
    if (fallback) fallback.hidden = true;
  }

  // ---- Engine setting: only the built-in DSP in this host ----

  const mode = byId<HTMLSelectElement>("separation-mode");
  const model = byId<HTMLSelectElement>("separation-model");
  if (mode) {
    mode.value = readSetting(modeKey) === "ai" ? "ai" : "dsp";
    const aiOption = mode.querySelector<HTMLOptionElement>("option[value='ai']");
    if (aiOption) aiOption.disabled = true;
    mode.value = "dsp";
    scope.listen(mode, "change", () => {
      mode.value = "dsp";
      writeSetting(modeKey, "dsp");
    });
  }
  if (model) model.value = readSetting(modelKey) === "htdemucs_ft" ? "htdemucs_ft" : "htdemucs";
  const aiSetting = byId("separation-ai-setting");
  if (aiSetting) aiSetting.hidden = true;

  // ---- Buttons ----

  const separateButton = byId("separate-bass");
  if (separateButton) scope.listen(separateButton, "click", () => void start());
  const fallbackButton = byId("separation-fallback");
  if (fallbackButton) scope.listen(fallbackButton, "click", () => void start());
  const cancelButton = byId("cancel-separation");
  if (cancelButton) scope.listen(cancelButton, "click", cancel);
  studio.tracks.cancelSeparationNotice = hideTimerOff;

  // A page leaving mid-run (a reload) releases its host job, or the next page could not separate.
  scope.listen(window, "pagehide", () => {
    const id = currentJob();
    if (id === undefined) return;
    void invoke("dsp_cancel", { id }, {}, { keepalive: true }).catch(() => undefined);
  });

  return {
    update, reset, start, cancel,
    get progressTrail() {
      return trail;
    },
    get timings() {
      return timings;
    },
  };
}
