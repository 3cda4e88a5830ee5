// The separation flow: the separate and cancel buttons, the fallback and settings openers, the mode
// select and the separation panel with its status.
import { byId } from "../shell/dom";
import { pickText } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import type { Studio } from "../studio/controller";
import type { StudioFlow } from "./flow";

export function createSeparationFlow(studio: Studio, _scope: Scope): StudioFlow {
  function update(): void {
    const state = studio.state;
    const separating = !!state.separationRun;
    const blocked = state.busy || separating;
    const separate = byId<HTMLButtonElement>("separate-bass");
    const fallback = byId<HTMLButtonElement>("separation-fallback");
    for (const button of [separate, fallback]) if (button) button.disabled = blocked || !state.mixTrack;
    const settings = byId("open-separation-settings");
    if (settings) settings.hidden = blocked || !(fallback?.hidden ?? true);
    if (separate) {
      separate.hidden = separating;
      separate.title = state.mixTrack
        ? pickText("Oddziel bas z gotowego utworu", "Separate bass from the full song")
        : pickText("Najpierw wczytaj pełny utwór", "Load a full song first");
    }
    const cancel = byId("cancel-separation");
    if (cancel) cancel.hidden = !separating;
    const mode = byId<HTMLSelectElement>("separation-mode");
    if (mode) mode.disabled = blocked;
  }

  /** The run itself is aborted by the controller; here the panel forgets it. */
  function reset(): void {
    const panel = byId("separation-panel");
    if (panel) panel.hidden = true;
    const status = byId("separation-status");
    if (status) setStatus(status, "");
    const fallback = byId("separation-fallback");
    if (fallback) fallback.hidden = true;
  }

  return { update, reset };
}
