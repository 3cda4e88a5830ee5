// The projects flow: the save and open buttons and the project status line.
import { byId } from "../shell/dom";
import { pickText } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import { setStatus } from "../shell/status";
import type { Studio } from "../studio/controller";
import type { StudioFlow } from "./flow";

export function createProjectsFlow(studio: Studio, _scope: Scope): StudioFlow {
  function update(): void {
    const state = studio.state;
    const blocked = state.busy || !!state.separationRun;
    const open = byId<HTMLButtonElement>("load-project");
    if (open) open.disabled = blocked;
    const save = byId<HTMLButtonElement>("save-project");
    if (save) {
      save.disabled = blocked || state.synthetic || state.saving;
      save.title = pickText("Zapisz projekt ćwiczeń do pliku .varnok", "Save practice project to a .varnok file");
    }
  }

  /** A new song is not the saved project any more. */
  function songStarted(): void {
    studio.state.projectName = "";
    const status = byId("project-status");
    if (status) {
      status.removeAttribute("title");
      setStatus(status, "");
    }
  }

  return { update, songStarted };
}
