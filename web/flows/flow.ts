// What a flow module gives the controller. A flow owns one panel: its listeners (in the scope it is
// given), its asynchronous work (in the song session's scope, checked after every await) and the
// enabled and shown states of its controls, which it sets in `update`.
import type { Scope } from "../shell/scope";
import type { Studio } from "../studio/controller";

export interface StudioFlow {
  /** Shows the flow's controls for the current studio state; the controller calls it on every control refresh. */
  update(): void;
  /** A new song has opened (after `startSong`). */
  songStarted?(): void;
  /** Back to the demo: the flow clears what it shows of the old song. */
  reset?(): void;
}

/** Makes a flow; `scope` lives as long as the studio, the current song's work goes in `studio.session.scope`. */
export type FlowFactory = (studio: Studio, scope: Scope) => StudioFlow;
