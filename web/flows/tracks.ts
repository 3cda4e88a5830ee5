// The tracks flow: the file buttons of the strips and the files drawer, the track names on the strips,
// whether the note-filter panel shows (the filter module, when there is one, draws it), and the bass
// track's kick controls.
import { byId } from "../shell/dom";
import { setBilingualText, setPlainText, type BilingualPair } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import type { Studio, StudioHooks } from "../studio/controller";
import type { BassStem, KickHit } from "../studio/types";
import type { StudioFlow } from "./flow";

export interface TracksFlow extends StudioFlow {
  /** Shows the kick controls for a bass stem loaded on its own, with the kick hits found in it. */
  showKicks(stem: BassStem["file"] | undefined, hits: readonly KickHit[]): void;
}

function fileName(file: Blob): string {
  return file instanceof File ? file.name : "";
}

export function createTracksFlow(studio: Studio, scope: Scope, filters?: StudioHooks["filters"]): TracksFlow {
  const importButton = byId("import");
  const filesPanel = byId<HTMLDialogElement>("files-panel");
  if (importButton && filesPanel) scope.listen(importButton, "click", () => filesPanel.open || filesPanel.showModal());

  function update(): void {
    const state = studio.state;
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
    if (controls) controls.hidden = !(stem && !studio.state.mixTrack);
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
    const filesStatus = byId("files-status");
    if (filesStatus) setStatus(filesStatus, "");
  }

  return { update, showKicks, reset };
}
