// Page start-up: the core first (so every later call is synchronous), the language, then the studio
// controller (which builds the fretboard and resets to the demo phrase).
import coreUrl from "@wasm/core.wasm?url";
import "./styles/main.css";
import { initCore, type FingerPosition } from "./core/core";
import type { Note } from "./model/note";
import { initLanguage } from "./shell/i18n";
import { wireShellDialogs } from "./shell/dialogs";
import { setStatus } from "./shell/status";
import { createStudio, type Studio } from "./studio/controller";
import { initLayout } from "./shell/layout";
import { createTimeline } from "./views/timeline";
import { timelineHooks } from "./views/timeline-hooks";
import { createMixerControls } from "./audio/mixer-controls";
import { initLookAhead } from "./views/lookahead";
import { startAnalysisClient } from "./analysis/client";
import { requestFadeCurve } from "./audio/fade";

/** What the studio holds right now, for the window's smoke test and the browser tests. */
export interface StudioReport {
  readonly line: readonly Note[];
  readonly fingering: readonly FingerPosition[];
  readonly demoSamples: number;
  readonly currentTime: number;
  readonly paused: boolean;
  readonly tempo: number;
  readonly loop: { start: number; end: number } | null;
}

declare global {
  interface Window {
    varnokStudio?: StudioReport;
  }
}

function report(studio: Studio): StudioReport {
  const view = {
    get line() { return studio.state.notes; },
    get fingering() { return studio.state.fingering; },
    get demoSamples() { return studio.demoSamples; },
    get currentTime() { return studio.player.currentTime; },
    get paused() { return studio.player.paused; },
    get tempo() { return studio.player.tempo; },
    get loop() { return studio.player.loop ?? null; },
  };
  // The controller itself rides along unenumerated, so serialising the report stays plain data.
  return Object.defineProperty(view, "studio", { value: studio, enumerable: false });
}

async function start(): Promise<void> {
  const core = initCore(fetch(coreUrl));
  initLanguage();
  wireShellDialogs();
  await core;
  // The views are made first and reach the controller through late-bound callbacks.
  let studio: Studio | undefined;
  // The look-ahead layer goes into #fretboard before the neck is built, so it is its first child.
  const lookAhead = initLookAhead(() => studio?.renderFrame());
  startAnalysisClient();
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
  studio = createStudio({
    timeline: timelineHooks(timeline),
    lookAhead: lookAhead.drawLookAhead,
    mixerControls: { update: () => mixer.update() },
  });
  mixer.update();
  const player = studio.player;
  void fadeCurve.then((curve) => curve && player.setFadeCurve(curve));
  window.varnokStudio = report(studio);
  initLayout();
  document.documentElement.dataset.ready = "true";
}

start().catch((error: unknown) => {
  const status = document.querySelector("#import-status");
  const detail = error instanceof Error ? error.message : String(error);
  if (status) setStatus(status, ["Nie udało się uruchomić studia: " + detail, "The studio could not start: " + detail], true);
  document.documentElement.dataset.ready = "error";
  throw error;
});
