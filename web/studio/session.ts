// A song session: what belongs to the song on show. Opening the next one ends this one: its signal
// aborts (so fetches, decodes and jobs that take a signal stop) and its scope is disposed (so its
// listeners, timers, frames, workers and streams go). Asynchronous work checks after every await that
// its session is still the studio's current one.
import type { Scope } from "../shell/scope";

export interface SongSession {
  /** Counts up from 1 with every session of a studio. */
  readonly generation: number;
  readonly signal: AbortSignal;
  /** A child of the studio's scope, disposed when the session ends. */
  readonly scope: Scope;
  /** Aborts the signal and disposes the scope; a second call does nothing. */
  end(): void;
}

export function openSongSession(parent: Scope, previous: SongSession | undefined): SongSession {
  previous?.end();
  const abort = new AbortController();
  const scope = parent.child();
  return {
    generation: (previous?.generation ?? 0) + 1,
    signal: abort.signal,
    scope,
    end() {
      if (!abort.signal.aborted) abort.abort();
      scope.dispose();
    },
  };
}
