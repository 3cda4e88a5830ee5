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
import { createProjectFlow } from "./flows/project";
import { applyProject, playerClip, projectSnapshot, readAudioTrack } from "./flows/project-studio";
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
  startAnalysisClient(page);
  const timeline = createTimeline({
    seek: (t) => studio?.seekTo(t),
    scrub: (t) => studio?.setLocator(t),
    press: (t) => studio?.auditionFrom(t),
    release: () => studio?.endAudition(),
  });
  timeline.setLoopListener((loop) => studio?.setLoop(loop));
  const fadeCurve = requestFadeCurve();
  // No instrument input is wired yet: its monitor is never live, so the input strip stays muted.
  const mixer = createMixerControls({
    state: () => studio?.state,
    mix: (state, reduction) => studio?.player.mix(state, reduction),
    inputLive: () => false,
    setInputMonitor: () => undefined,
    refresh: () => studio?.updateTrackControls(),
  });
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
    owned: [timeline, lookAhead, mixer],
  });
  page.add(() => studio?.dispose());
  mixer.update();
  const player = studio.player;
  void fadeCurve.then((curve) => curve && player.setFadeCurve(curve));
  const owner = studio;
  const loopAccess = { current: () => timeline.currentLoop(), commit: timeline.commitLoop };
  const projectScope = page.child();
  const projects = createProjectFlow({
    studio, scope: projectScope,
    projectSnapshot: () => projectSnapshot(owner, loopAccess),
    readAudioTrack: (file) => readAudioTrack(owner, file),
    clip: (file) => playerClip(owner, file),
    applyProject: (project, tracks) => applyProject(owner, loopAccess, project, tracks),
  });
  // Until the file buttons go through the host's picker, "Open" chooses through the hidden input.
  const projectInput = document.querySelector<HTMLInputElement>("#project-file");
  const openButton = document.querySelector<HTMLButtonElement>("#load-project");
  if (projectInput && openButton) {
    projectScope.listen(openButton, "click", () => projectInput.click());
    projectScope.listen(projectInput, "change", () => {
      const file = projectInput.files?.[0];
      projectInput.value = "";
      if (file) void projects.openProject(file);
    });
  }
  exporter.update();
  cues = createCueFlow(() => studio, flows);
  cues.shown(studio.state.shownCurrent, studio.state.shownNext);
  const sheetOpener = document.getElementById("open-tab-sheet");
  if (sheetOpener) flows.listen(sheetOpener, "click", () => void tabSheet.open());
  window.varnokStudio = studioTestInterface(studio, { editor, exporter, cues, tabSheet });
  initLayout(page.child());
  document.documentElement.dataset.ready = "true";
}

start().catch((error: unknown) => {
  const status = document.querySelector("#import-status");
  const detail = error instanceof Error ? error.message : String(error);
  if (status) setStatus(status, ["Nie udało się uruchomić studia: " + detail, "The studio could not start: " + detail], true);
  document.documentElement.dataset.ready = "error";
  throw error;
});
