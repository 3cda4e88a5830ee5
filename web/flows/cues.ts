// Spoken cues: with the layout option on, a polite live region reads the next note with its string,
// fret and finger once per change, at most twice a second; the fretboard and the note cards carry the
// same words as their accessible names whether the option is on or not.
import type { FingerPosition } from "../core/core";
import { noteName, tuning, type Note } from "../model/note";
import { onLanguageChange, pickText, type BilingualPair } from "../shell/i18n";
import type { Scope } from "../shell/scope";
import { readSetting, writeSetting } from "../shell/storage";

export const announceKey = "var-nok-announce-note";
/** Shortest time between two announcements. */
export const cueGapMs = 500;

export function cueText(note: Note, position: FingerPosition): BilingualPair {
  const name = noteName(note.midi);
  const string = tuning[position.string].name;
  if (position.fret === 0) return [`${name} · struna ${string} · pusta`, `${name} · ${string} string · open`];
  return [
    `${name} · struna ${string} · ${position.fret}. próg · palec ${position.finger}`,
    `${name} · ${string} string · fret ${position.fret} · finger ${position.finger}`,
  ];
}

export interface CueClock {
  now(): number;
  /** Runs `callback` after `ms`; the returned function cancels it. */
  later(callback: () => void, ms: number): () => void;
}

/** Writes cues into `region`, never two within `cueGapMs`: a cue that comes too early waits, and a newer one replaces it. */
export class CueAnnouncer {
  #last = -Infinity;
  #pending: BilingualPair | undefined;
  #cancel: (() => void) | undefined;

  constructor(private readonly region: Element, private readonly clock: CueClock) {}

  announce(cue: BilingualPair): void {
    const wait = this.#last + cueGapMs - this.clock.now();
    if (wait <= 0 && !this.#cancel) {
      this.#write(cue);
      return;
    }
    this.#pending = cue;
    this.#cancel ??= this.clock.later(() => {
      this.#cancel = undefined;
      const pending = this.#pending;
      this.#pending = undefined;
      if (pending) this.#write(pending);
    }, Math.max(0, wait));
  }

  /** Drops a waiting cue (the option was switched off, or playback moved elsewhere). */
  clear(): void {
    this.#cancel?.();
    this.#cancel = undefined;
    this.#pending = undefined;
  }

  #write(cue: BilingualPair): void {
    this.#last = this.clock.now();
    this.region.textContent = pickText(...cue);
  }
}

export interface CueStudio {
  readonly state: { readonly notes: readonly Note[]; readonly fingering: readonly FingerPosition[] };
  readonly player: EventTarget & { readonly paused: boolean };
}

export interface CueFlow {
  /** The controller's hand-over of the current and next note indices (−1 for none). */
  shown(current: number, next: number): void;
  readonly enabled: boolean;
}

export function createCueFlow(studio: () => CueStudio | undefined, scope: Scope): CueFlow {
  const region = document.getElementById("note-cue");
  const option = document.getElementById("layout-announce") as HTMLInputElement | null;
  const fretboard = document.getElementById("fretboard");
  const currentCard = document.querySelector(".current-card");
  const nextCard = document.querySelector(".next-card");
  const announcer = region
    ? new CueAnnouncer(region, {
      now: () => performance.now(),
      later: (callback, ms) => scope.timeout(callback, ms),
    })
    : undefined;
  let enabled = readSetting(announceKey) === "true";
  if (option) option.checked = enabled;
  let shownNext = -1;
  let shownCurrent = -1;

  const cueOf = (index: number): BilingualPair | undefined => {
    const s = studio();
    const note = s?.state.notes[index];
    const position = s?.state.fingering[index];
    return note && position ? cueText(note, position) : undefined;
  };

  function label(): void {
    const current = cueOf(shownCurrent);
    const next = cueOf(shownNext);
    const now = current ? pickText(...current) : pickText("Pauza", "Rest");
    const then = next ? pickText(...next) : "—";
    fretboard?.setAttribute("aria-label", pickText(`Gryf · ${now}`, `Fretboard · ${now}`));
    currentCard?.setAttribute("aria-label", pickText(`Teraz · ${now}`, `Now · ${now}`));
    nextCard?.setAttribute("aria-label", pickText(`Następna · ${then}`, `Next · ${then}`));
  }

  function speakNext(): void {
    const cue = cueOf(shownNext);
    if (enabled && cue && announcer && !studio()?.player.paused) announcer.announce(cue);
  }

  function shown(current: number, next: number): void {
    const changed = next !== shownNext;
    shownCurrent = current;
    shownNext = next;
    label();
    if (changed) speakNext();
  }

  if (option) {
    scope.listen(option, "change", () => {
      enabled = option.checked;
      writeSetting(announceKey, String(enabled));
      if (!enabled) announcer?.clear();
    });
  }
  const player = studio()?.player;
  if (player) {
    // Starting playback names the note that is coming even though it was already shown while paused.
    scope.listen(player, "play", speakNext);
    scope.listen(player, "pause", () => announcer?.clear());
  }
  scope.add(onLanguageChange(label));
  return {
    shown,
    get enabled() {
      return enabled;
    },
  };
}
