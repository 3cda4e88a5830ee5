// Page start-up: the core first (so every later call is synchronous), then the modules in order.
import coreUrl from "@wasm/core.wasm?url";
import "./styles/main.css";
import { computeFingering, initCore, renderSyntheticBass, type FingerPosition } from "./core/core";
import { demoLength, demoPhrase, demoTitle, type Note } from "./model/note";
import { countNotes, initLanguage, setBilingualText, setPlainText } from "./shell/i18n";
import { wireShellDialogs } from "./shell/dialogs";
import { setStatus } from "./shell/status";

/** What the page computed at start, for the window's smoke test and the browser tests. */
export interface StudioReport {
  readonly line: readonly Note[];
  readonly fingering: readonly FingerPosition[];
  readonly demoSamples: number;
}

declare global {
  interface Window {
    varnokStudio?: StudioReport;
  }
}

function formatClock(seconds: number): string {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

function showLine(line: readonly Note[], duration: number): void {
  const name = document.querySelector("#source-name");
  const details = document.querySelector("#source-details");
  const total = document.querySelector("#duration");
  if (name) setBilingualText(name, ...demoTitle);
  if (details) setBilingualText(details, ...countNotes(line.length));
  if (total) setPlainText(total, formatClock(duration));
}

async function start(): Promise<void> {
  const core = initCore(fetch(coreUrl));
  initLanguage();
  wireShellDialogs();
  await core;
  const line = demoPhrase;
  const demoRender = renderSyntheticBass(line, demoLength);
  const fingering = computeFingering(line);
  showLine(line, demoLength);
  window.varnokStudio = Object.freeze({ line, fingering, demoSamples: demoRender.length });
  document.documentElement.dataset.ready = "true";
}

start().catch((error: unknown) => {
  const status = document.querySelector("#import-status");
  const detail = error instanceof Error ? error.message : String(error);
  if (status) setStatus(status, ["Nie udało się uruchomić studia: " + detail, "The studio could not start: " + detail], true);
  document.documentElement.dataset.ready = "error";
  throw error;
});
