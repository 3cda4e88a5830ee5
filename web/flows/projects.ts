// The projects flow: the save and open buttons and the project status line.
import { byId } from "../shell/dom";
import { pickText, type BilingualPair } from "../shell/i18n";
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
      // A disabled Save says why in its tooltip.
      const why: BilingualPair = state.saving ? ["Trwa zapisywanie projektu", "The project is being saved"]
        : blocked ? ["Zapis będzie możliwy po zakończeniu bieżącej operacji", "Saving is possible once the current task finishes"]
          : state.synthetic ? ["Fraza demonstracyjna nie jest zapisywana: wczytaj własny utwór, aby zapisać projekt", "The demo phrase is not saved: load your own song to save a project"]
            : ["Zapisz projekt ćwiczeń do pliku .varnok", "Save practice project to a .varnok file"];
      save.title = pickText(...why);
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
