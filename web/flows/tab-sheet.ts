// The tab sheet: the exported MusicXML rendered by alphaTab (standard notation and tab together),
// loaded on first use, with the note under the playhead highlighted and a print button.
// alphaTab runs on the page's thread here (no worker, no player), so it needs nothing from the
// security policy beyond its module chunk and the Bravura font served from our own origin.
import type * as AlphaTab from "@coderline/alphatab";
import { notationBytes } from "../core/notation";
import type { Note } from "../model/note";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import { defaultBpm } from "./export-files";

type AlphaTabModule = typeof AlphaTab;

export interface SheetStudio {
  readonly state: { readonly notes: readonly Note[]; readonly songBpm: number | undefined };
}

/** What alphaTab read for one note: its pitch from the standard staff and its place from the tab staff. */
export interface ReadNote {
  readonly midi: number;
  readonly string: number;
  readonly fret: number;
  readonly finger: number;
}

export interface SheetTiming {
  /** Milliseconds from the request to the first rendered part, and to the whole sheet. */
  readonly firstPart: number;
  readonly whole: number;
}

export interface TabSheet {
  open(): Promise<void>;
  /** The controller's hand-over of the note under the playhead (−1 for a rest). */
  highlight(current: number): void;
  /** Reads a MusicXML text back through alphaTab's importer (the round-trip check). */
  readBack(xml: string): Promise<ReadNote[]>;
  /** The timing of the last render. */
  readonly timing: SheetTiming | undefined;
  isOpen(): boolean;
}

const fontDirectory = "/fonts/alphatab/";
let module: Promise<AlphaTabModule> | undefined;

function loadAlphaTab(): Promise<AlphaTabModule> {
  module ??= import("@coderline/alphatab");
  return module;
}

/** The first piece of every note, per staff, in order: rests and tied continuations are not notes of the line. */
function noteBeats(score: AlphaTab.model.Score, staffIndex: number): AlphaTab.model.Note[] {
  const out: AlphaTab.model.Note[] = [];
  const staff = score.tracks[0]?.staves[staffIndex];
  if (!staff) return out;
  for (const bar of staff.bars) {
    const beats = bar.voices.flatMap((voice) => voice.beats).filter((beat) => !beat.isRest && beat.notes.length > 0);
    beats.sort((a, b) => a.playbackStart - b.playbackStart);
    for (const beat of beats) if (!beat.notes[0].isTieDestination) out.push(beat.notes[0]);
  }
  return out;
}

export function createTabSheet(studio: () => SheetStudio | undefined, scope: Scope): TabSheet {
  const dialog = document.getElementById("tab-sheet") as HTMLDialogElement | null;
  const host = document.getElementById("tab-sheet-score");
  const status = document.getElementById("tab-sheet-status");
  const print = document.getElementById("print-tab-sheet");
  let api: AlphaTab.AlphaTabApi | undefined;
  let beats: AlphaTab.model.Beat[] = [];
  let marker: HTMLElement | undefined;
  let timing: SheetTiming | undefined;
  let generation = 0;

  const settings = (alphaTab: AlphaTabModule) => {
    const s = new alphaTab.Settings();
    s.core.useWorkers = false;
    s.core.fontDirectory = fontDirectory;
    s.core.enableLazyLoading = false;
    s.display.layoutMode = alphaTab.LayoutMode.Page;
    s.display.scale = 0.9;
    s.player.playerMode = alphaTab.PlayerMode.Disabled;
    return s;
  };

  async function open(): Promise<void> {
    const s = studio();
    if (!dialog || !host || !s) return;
    const mine = ++generation;
    const started = performance.now();
    if (!dialog.open) dialog.showModal();
    if (status) setStatus(status, ["Wczytywanie arkusza…", "Loading the sheet…"]);
    try {
      const xml = notationBytes(s.state.notes, s.state.songBpm ?? defaultBpm, "musicxml", document.getElementById("source-name")?.textContent ?? "");
      const alphaTab = await loadAlphaTab();
      if (mine !== generation) return;
      if (!api) {
        api = new alphaTab.AlphaTabApi(host, settings(alphaTab));
        scope.add(() => api?.destroy());
      }
      let firstPart: number | undefined;
      const partial = api.renderer.partialRenderFinished.on(() => {
        firstPart ??= performance.now() - started;
      });
      const done = new Promise<void>((resolve, reject) => {
        const offDone = api!.renderFinished.on(() => {
          offDone();
          offError();
          resolve();
        });
        const offError = api!.error.on((error) => {
          offDone();
          offError();
          reject(error);
        });
      });
      const score = alphaTab.importer.ScoreLoader.loadScoreFromBytes(xml, api.settings);
      beats = noteBeats(score, 1).map((note) => note.beat);
      api.renderScore(score, [0]);
      await done;
      partial();
      if (mine !== generation) return;
      timing = { firstPart: firstPart ?? performance.now() - started, whole: performance.now() - started };
      if (status) setStatus(status, "");
      marker = undefined;
    } catch {
      if (mine === generation && status) {
        setStatus(status, ["Nie udało się pokazać arkusza tabulatury.", "The tab sheet could not be shown."], true);
      }
    }
  }

  function highlight(current: number): void {
    if (!dialog?.open || !api || !host) return;
    const beat = beats[current];
    const bounds = beat ? api.boundsLookup?.findBeat(beat)?.visualBounds : undefined;
    if (!bounds) {
      if (marker) marker.hidden = true;
      return;
    }
    if (!marker || !marker.isConnected) {
      marker = document.createElement("div");
      marker.className = "tab-sheet-marker";
      host.append(marker);
    }
    marker.hidden = false;
    marker.style.transform = `translate(${bounds.x}px, ${bounds.y}px)`;
    marker.style.width = `${bounds.w}px`;
    marker.style.height = `${bounds.h}px`;
    marker.scrollIntoView({ block: "nearest" });
  }

  async function readBack(xml: string): Promise<ReadNote[]> {
    const alphaTab = await loadAlphaTab();
    const s = new alphaTab.Settings();
    s.core.useWorkers = false;
    const score = alphaTab.importer.ScoreLoader.loadScoreFromBytes(new TextEncoder().encode(xml), s);
    const pitches = noteBeats(score, 0);
    const places = noteBeats(score, 1);
    if (pitches.length !== places.length) throw new Error(`staves disagree: ${pitches.length} notes and ${places.length} tab notes`);
    return places.map((place, i) => ({
      midi: pitches[i].realValue,
      string: place.string,
      fret: place.fret,
      finger: place.leftHandFinger,
    }));
  }

  if (print) scope.listen(print, "click", () => window.print());
  if (dialog) scope.listen(dialog, "close", () => generation++);

  return {
    open, highlight, readBack,
    get timing() {
      return timing;
    },
    isOpen: () => dialog?.open ?? false,
  };
}
