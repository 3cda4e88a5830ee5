// The studio as the browser tests, the window's smoke test and the benchmarks see it on
// `window.varnokStudio`: plain readings (the enumerable ones serialise as data) and named operations.
// Nothing here writes the controller's fields directly.
import type { PlayClip } from "../audio/clips";
import { wavBlockWorkerReady } from "../audio/wav-block";
import type { InputTestView } from "../flows/input";
import type { PracticeTestView } from "../flows/practice";
import type { MixerState } from "../audio/mixer";
import type { FingerPosition } from "../core/core";
import type { LoopSetting } from "../model/loop";
import type { Note } from "../model/note";
import type { Scope, ScopeCounts } from "../shell/scope";
import type { NoteEditor } from "../flows/editor";
import type { ExportFlow } from "../flows/export";
import type { CueFlow } from "../flows/cues";
import type { TabSheet } from "../flows/tab-sheet";
import type { Studio } from "./controller";
import type { FileKind } from "../host/picker";
import type { ProjectState } from "../project/format";
import type { AudioTrack, FilterSettings, NoteFilterState } from "./types";
import { createSeparationFlow, type SeparationTimings } from "../flows/separation";

/** What serialises: the line, its fingering and the transport's readings. */
export interface StudioReport {
  readonly line: readonly Note[];
  readonly fingering: readonly FingerPosition[];
  readonly demoSamples: number;
  readonly currentTime: number;
  readonly paused: boolean;
  readonly tempo: number;
  readonly loop: { start: number; end: number } | null;
}

export interface StudioTestInterface extends StudioReport {
  readonly locator: number;
  readonly seeking: boolean;
  readonly mixer: MixerState;
  /** The song's length, tempo, bass track name, note filter, and the project flows' state. */
  readonly duration: number;
  readonly songBpm: number | undefined;
  readonly bassName: string;
  readonly noteFilter: NoteFilterState | undefined;
  readonly projectName: string;
  readonly busy: boolean;
  readonly saving: boolean;
  /** The channel gains the Web Audio backend last applied, by stem. */
  readonly mixLevels: Record<string, number>;
  readonly fadeCurve: readonly number[];
  /** Whether the Web Audio graph plays (not the audio-element fallback). */
  readonly audioGraph: boolean;
  /** The audio context's clock, rate and state; absent with the fallback. */
  readonly contextTime: number | undefined;
  readonly contextRate: number | undefined;
  readonly contextState: string;
  /** Whether WAV blocks are read in their worker (it starts with the first WAV block asked for). */
  readonly wavBlockWorker: boolean;
  readonly tempoStage: { ready: boolean; wet: number; dry: number } | null;
  /** The song position the current run started from. */
  readonly clockStart: number | undefined;
  readonly sessionGeneration: number;
  /** The current song session's scope, for tests that hold work in it. */
  readonly sessionScope: Scope;
  readonly sessionSignal: AbortSignal;
  /** What the studio's scope holds, its session included. */
  scopeCounts(): ScopeCounts;
  startSong(title: string, notes: readonly Note[], duration: number, synthetic: boolean): void;
  resetToDemo(): void;
  loadPlayer(): void;
  seekTo(t: number): void;
  setLocator(t: number): void;
  setLoop(loop: LoopSetting | undefined): void;
  renderFrame(): void;
  togglePlay(): Promise<void>;
  expectedNoteAt(latency: number): ReturnType<Studio["expectedNoteAt"]>;
  /** The player's play clip for a file; refused with the audio-element fallback, which has none. */
  playClip(file: Blob): Promise<PlayClip>;
  /** Shows a full song's track as if it had been loaded and analysed. */
  showFullMix(track: AudioTrack): void;
  /** The loaded tracks' file names (null: none) and whether a separated kick is loaded. */
  readonly tracks: { mix: string | null; backing: string | null; bass: string | null; kick: boolean };
  /** How many re-filters the filter panel has asked for. */
  readonly filterChanges: number;
  /** A file button's work: the host's open dialog of the kind, then the import. */
  chooseFile(kind: FileKind): Promise<void>;
  importFile(file: File, kind: FileKind): Promise<void>;
  projectSnapshot(): ProjectState;
  /** A note-editor change as the note editor records it. */
  recordNoteEdit(old: Note | undefined, added: Note | undefined): void;
  refilter(settings: FilterSettings): void;
  /** Shows a line from an analysis with edits over it, as a loaded bass WAV would (for the benchmark). */
  showAnalysis(filter: NoteFilterState, duration: number): void;
  /** The note open in the editor's form, −1 for none. */
  readonly selectedNote: number;
  /** The player's corrections kept for the note filters, when the line has a filter state. */
  readonly noteEdits: NoteFilterState["edits"] | undefined;
  /** Gives the line an empty filter state, as an analysed bass guide would have. */
  startNoteFilter(): void;
  /** The page's flows beside the controller. */
  readonly flows: StudioFlows | undefined;
  /** The instrument input's readings, traces and holdings. */
  readonly input: InputTestView;
  /** The practice log's sessions, and its entry points for notes heard. */
  readonly practice: PracticeTestView;
  /** The separation flow: its run as the button starts it, and what its progress bar showed. */
  readonly separation: SeparationTestView;
  /** Each stem of a 4-second block (index) as playback builds it: its channels mixed to one, its rate. */
  blockStems(index: number): Promise<Record<string, { rate: number; channels: number; samples: number[] }>>;
  /** Milliseconds the player's stem builder takes for a block not built before, and the stems it made. */
  timeBlockStems(index: number): Promise<{ ms: number; stems: string[] }>;
}

export interface SeparationTestView {
  /** Whether a separation is running. */
  readonly running: boolean;
  /** Every value the progress bar took in the last run, in order. */
  readonly progressTrail: readonly number[];
  /** The last successful run's steps in milliseconds. */
  readonly timings: SeparationTimings | undefined;
  /** The loaded kick inspection records: the mix's, the backing's, the separated kick's. */
  readonly kickHits: { mix: number; backing: number; kick: number };
}

/** Readings and views the page adds from parts the controller does not own. */
export interface TestInterfaceExtras {
  filterChanges?: () => number;
  input: InputTestView;
  practice: PracticeTestView;
  flows?: StudioFlows;
}

/** The flows the browser tests and benchmarks drive directly. */
export interface StudioFlows {
  readonly editor: NoteEditor;
  readonly exporter: ExportFlow;
  readonly cues: CueFlow;
  readonly tabSheet: TabSheet;
}

declare global {
  interface Window {
    varnokStudio?: StudioTestInterface;
  }
}

const nameOf = (file: Blob | undefined): string | null => (file ? (file instanceof File ? file.name : "") : null);

export function studioTestInterface(studio: Studio, extras: TestInterfaceExtras): StudioTestInterface {
  const player = studio.player;
  const report = {
    get line() { return studio.state.notes; },
    get fingering() { return studio.state.fingering; },
    get demoSamples() { return studio.demoSamples; },
    get currentTime() { return player.currentTime; },
    get paused() { return player.paused; },
    get tempo() { return player.tempo; },
    get loop() { return player.loop ?? null; },
  };
  // Everything else rides along unenumerated, so serialising the interface stays plain data.
  const hidden: PropertyDescriptorMap = {
    locator: { get: () => studio.state.locator },
    seeking: { get: () => player.seeking },
    mixer: { get: () => studio.state.mixer },
    duration: { get: () => studio.state.duration },
    songBpm: { get: () => studio.state.songBpm },
    bassName: { get: () => studio.state.bassName },
    noteFilter: { get: () => studio.state.noteFilter },
    projectName: { get: () => studio.state.projectName },
    busy: { get: () => studio.state.busy },
    saving: { get: () => studio.state.saving },
    mixLevels: { get: () => Object.fromEntries(player.levels ?? []) },
    fadeCurve: { get: () => [...player.fadeCurve] },
    audioGraph: { get: () => player.context !== undefined },
    contextTime: { get: () => player.context?.currentTime },
    contextRate: { get: () => player.context?.sampleRate },
    contextState: { get: () => player.context?.state ?? "none" },
    wavBlockWorker: { get: () => wavBlockWorkerReady() },
    tempoStage: {
      get: () => {
        const route = player.tempoRoute;
        return route ? { ready: route.ready, wet: route.wet.gain.value, dry: route.dry.gain.value } : null;
      },
    },
    clockStart: { get: () => player.clock[0]?.position },
    sessionGeneration: { get: () => studio.session.generation },
    sessionScope: { get: () => studio.session.scope },
    sessionSignal: { get: () => studio.session.signal },
    tracks: {
      get: () => {
        const state = studio.state;
        return {
          mix: nameOf(state.mixTrack?.file), backing: nameOf(state.backingTrack?.file),
          bass: state.bassGuide && !state.synthetic ? state.bassName : null, kick: !!state.separatedKick,
        };
      },
    },
    filterChanges: { get: () => extras.filterChanges?.() ?? 0 },
    input: { value: extras.input },
    practice: { value: extras.practice },
    selectedNote: { get: () => studio.state.selectedNote },
    noteEdits: { get: () => studio.state.noteFilter?.edits },
    flows: { value: extras.flows },
    separation: {
      value: Object.defineProperties({}, {
        running: { get: () => !!studio.state.separationRun, enumerable: true },
        progressTrail: { get: () => [...(studio.flowOf(createSeparationFlow)?.progressTrail ?? [])], enumerable: true },
        timings: { get: () => studio.flowOf(createSeparationFlow)?.timings, enumerable: true },
        kickHits: {
          get: () => ({
            mix: studio.state.mixTrack?.kick?.hits.length ?? 0,
            backing: studio.state.backingTrack?.kick?.hits.length ?? 0,
            kick: studio.state.separatedKick?.kick?.hits.length ?? 0,
          }),
          enumerable: true,
        },
      }) as SeparationTestView,
    },
  };
  type Operations = {
    [K in keyof StudioTestInterface as StudioTestInterface[K] extends (...args: never[]) => unknown ? K : never]: StudioTestInterface[K];
  };
  const operations: Operations = {
    scopeCounts: () => studio.scopeCounts(),
    startSong: (title, notes, duration, synthetic) => void studio.startSong(title, notes, duration, synthetic),
    resetToDemo: () => studio.resetToDemo(),
    loadPlayer: () => studio.loadPlayer(),
    seekTo: (t) => studio.seekTo(t),
    setLocator: (t) => studio.setLocator(t),
    setLoop: (loop) => studio.setLoop(loop),
    renderFrame: () => studio.renderFrame(),
    togglePlay: () => studio.togglePlay(),
    expectedNoteAt: (latency) => studio.expectedNoteAt(latency),
    playClip: (file) => player.clip(file) ?? Promise.reject(new Error("no play clips without an audio context")),
    startNoteFilter: () => {
      studio.state.noteFilter = { analysis: undefined, settings: { maxMidi: 64, simplify: 0.15 }, edits: { removed: [], inserted: [] } };
      studio.refreshNotes();
    },
    showFullMix: (track) => {
      studio.state.mixTrack = track;
      studio.updateTrackControls();
    },
    blockStems: async (index) => {
      const stems = await (player.blockStems(index) ?? Promise.reject(new Error("no stems without an audio context")));
      const out: Record<string, { rate: number; channels: number; samples: number[] }> = {};
      for (const [kind, buffer] of Object.entries(stems)) {
        if (!buffer) continue;
        const mono = new Float32Array(buffer.length);
        for (let c = 0; c < buffer.numberOfChannels; c++) {
          const data = buffer.getChannelData(c);
          for (let i = 0; i < mono.length; i++) mono[i] += data[i] / buffer.numberOfChannels;
        }
        out[kind] = { rate: buffer.sampleRate, channels: buffer.numberOfChannels, samples: Array.from(mono) };
      }
      return out;
    },
    timeBlockStems: async (index) => {
      const begin = performance.now();
      const stems = await (player.blockStems(index) ?? Promise.reject(new Error("no stems without an audio context")));
      return { ms: performance.now() - begin, stems: Object.keys(stems).sort() };
    },
    chooseFile: (kind) => studio.tracks.chooseFile(kind),
    importFile: (file, kind) => studio.tracks.importFile(file, kind),
    projectSnapshot: () => studio.tracks.projectSnapshot(),
    recordNoteEdit: (old, added) => studio.tracks.recordNoteEdit(old, added),
    refilter: (settings) => studio.refilter(settings),
    showAnalysis: (filter, duration) => {
      studio.startSong("Bench", [], duration, false);
      studio.state.noteFilter = filter;
      studio.refilter(filter.settings);
    },
  };
  for (const [name, value] of Object.entries(operations)) hidden[name] = { value };
  return Object.defineProperties(report, hidden) as StudioTestInterface;
}
