// Page start-up: the core first (so every later call is synchronous), the language, then the studio
// controller (which builds the fretboard and resets to the demo phrase).
import coreUrl from "@wasm/core.wasm?url";
import "./styles/main.css";
import { initCore } from "./core/core";
import { initLanguage } from "./shell/i18n";
import { Scope } from "./shell/scope";
import { wireShellDialogs } from "./shell/dialogs";
import { setStatus } from "./shell/status";
import { createStudio, type Studio } from "./studio/controller";
import { studioTestInterface } from "./studio/test-interface";
import { initLayout } from "./shell/layout";
import { createTimeline } from "./views/timeline";
import { timelineHooks } from "./views/timeline-hooks";
import { createMixerControls } from "./audio/mixer-controls";
import { initLookAhead } from "./views/lookahead";
import { startAnalysisClient } from "./analysis/client";
import { requestFadeCurve } from "./audio/fade";
import { startKickBodyWorker } from "./audio/kick-body";
import { allowWavBlockWorker } from "./audio/wav-block";
import { applyEdits, filterNotes, type AnalysisRecord } from "./core/analysis";
import { createFilterPanel } from "./flows/filter-panel";
import { createPracticeLog } from "./flows/practice";
import { createInputFlow } from "./flows/input";
import { createNoteEditor } from "./flows/editor";
import { createExportFlow } from "./flows/export";
import { createCueFlow, type CueFlow } from "./flows/cues";
import { createTabSheet } from "./flows/tab-sheet";

// Everything the page starts hangs off this scope: the shell's wiring, the analysis worker and the studio.
const page = new Scope();

async function start(): Promise<void> {
  const core = initCore(fetch(coreUrl));
  initLanguage(page.child());
  wireShellDialogs(page.child());
  await core;
  // The views are made first and reach the controller through late-bound callbacks.
  let studio: Studio | undefined;
  // The look-ahead layer goes into #fretboard before the neck is built, so it is its first child.
  const lookAhead = initLookAhead(() => studio?.renderFrame());
  const timeline = createTimeline({
    seek: (t) => studio?.seekTo(t),
    scrub: (t) => studio?.setLocator(t),
    press: (t) => studio?.auditionFrom(t),
    release: () => studio?.endAudition(),
  });
  timeline.setLoopListener((loop) => studio?.setLoop(loop));
  // The practice log scores against the controller's expected note and feeds the timeline's take lane;
  // the input hands it the notes it hears.
  const practice = createPracticeLog(page, {
    expectedNoteAt: (lag) => studio?.expectedNoteAt(lag),
    addTake: (event) => timeline.addTake(event),
    clearTakes: () => timeline.clearTakes(),
  });
  const input = createInputFlow(page, practice);
  const fadeCurve = requestFadeCurve();
  const mixer = createMixerControls({
    state: () => studio?.state,
    mix: (state, reduction) => studio?.player.mix(state, reduction),
    inputLive: () => input.isInputLive(),
    setInputMonitor: (audible, trim) => input.setInputMonitor(audible, trim),
    refresh: () => studio?.updateTrackControls(),
  });
  const filterPanel = createFilterPanel(page.child(), (settings) => studio?.refilter(settings));
  // The editor, export, tab sheet and cues own their dialogs and options; they reach the controller late-bound too.
  const flows = page.child();
  const editor = createNoteEditor(() => studio, flows);
  const exporter = createExportFlow(() => studio, flows);
  const tabSheet = createTabSheet(() => studio, flows);
  let cues: CueFlow | undefined;
  studio = createStudio({
    noteEditor: { closeForm: editor.closeNoteEditor, isOpen: editor.isOpen, render: editor.renderNoteList },
    lineChanged: () => exporter.update(),
    shownNotes: (current, next) => {
      cues?.shown(current, next);
      tabSheet.highlight(current);
    },
    timeline: timelineHooks(timeline),
    lookAhead: lookAhead.drawLookAhead,
    mixerControls: { update: () => mixer.update() },
    filters: {
      filterNotes: (analysis, settings) => filterNotes(analysis as AnalysisRecord, settings),
      applyEdits,
      showPanel: (visible, blocked, filter) =>
        filterPanel.show(visible, blocked, filter?.settings, (filter?.analysis as AnalysisRecord | undefined)?.suggestedMaxMidi),
    },
    owned: [timeline, lookAhead, mixer],
    input,
  });
  page.add(() => studio?.dispose());
  mixer.update();
  const player = studio.player;
  void fadeCurve.then((curve) => curve && player.setFadeCurve(curve));
  exporter.update();
  cues = createCueFlow(() => studio, flows);
  cues.shown(studio.state.shownCurrent, studio.state.shownNext);
  const sheetOpener = document.getElementById("open-tab-sheet");
  if (sheetOpener) flows.listen(sheetOpener, "click", () => void tabSheet.open());
  window.varnokStudio = studioTestInterface(studio, {
    filterChanges: () => filterPanel.changes, input: input.test, practice: practice.test,
    flows: { editor, exporter, cues, tabSheet },
  });
  initLayout(page.child());
  document.documentElement.dataset.ready = "true";
  // The workers (each compiles its own core.wasm) are not needed for the first frame, so they start
  // once it is drawn: a transcription asked for earlier starts its worker itself, and the kick body
  // serves only the stems of a separated song, which takes a file pick to load. The WAV block worker
  // starts with the first WAV block.
  page.frame(() => page.timeout(() => {
    startAnalysisClient(page);
    startKickBodyWorker(page);
  }, 0));
  allowWavBlockWorker(page);
}

start().catch((error: unknown) => {
  const status = document.querySelector("#import-status");
  const detail = error instanceof Error ? error.message : String(error);
  if (status) setStatus(status, ["Nie udało się uruchomić studia: " + detail, "The studio could not start: " + detail], true);
  document.documentElement.dataset.ready = "error";
  throw error;
});
