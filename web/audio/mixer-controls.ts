// The track strips' mixer controls: solo and mute per strip, the backing's bass and kick buttons,
// #mix-status and the four gain knobs. Every change goes through applyMixer, which forces the input
// muted while its monitor is not live, then applies the state to the player and the input monitor.
import { noteName } from "../model/note";
import { onLanguageChange, pickText, setBilingualText, type BilingualPair } from "../shell/i18n";
import { Scope, type ListenTarget } from "../shell/scope";
import { setStatus } from "../shell/status";
import { byId } from "../shell/dom";
import { attachKnobDrag } from "./knob";
import { audible, canSubtractBass, type MixerState, type Strip } from "./mixer";

const minGain = -24;
const maxGain = 9;

interface KickLike {
  readonly levelDb?: number;
  readonly kickMidi?: number;
}
interface TrackLike {
  readonly duration: number;
  readonly kick?: KickLike | null;
}

/** The part of the studio state the controls read; the controller's state fits it. */
export interface MixerStudioState {
  mixer: MixerState;
  readonly busy: boolean;
  readonly mixTrack?: TrackLike;
  readonly backingTrack?: TrackLike;
  readonly separatedKick?: TrackLike;
  readonly bassGuide?: { readonly analysis?: unknown };
  readonly bassStem?: { readonly duration: number };
}

export interface MixerHost {
  /** Absent while the studio is still being built. */
  state(): MixerStudioState | undefined;
  mix(state: MixerState, bassKickReduction: boolean): void;
  inputLive(): boolean;
  setInputMonitor(audible: boolean, trim: number): void;
  /** The controller's control refresh (which calls `update` back). */
  refresh(): void;
}

export interface MixerControls {
  applyMixer(change: (state: MixerState) => MixerState, refresh?: boolean): void;
  update(): void;
  dispose(): void;
}

export type KnobUpdater = (value: number, busy: boolean, unavailable?: boolean, reference?: number | null) => void;

export function clampGain(value: number): number {
  return Math.min(maxGain, Math.max(minGain, Math.round(value)));
}

export function gainText(value: number): string {
  return `${value > 0 ? "+" : ""}${value} dB`;
}

/** Both ends sit 145° from the centre: −24 dB on the left, +9 dB on the right. */
export function gainTurn(value: number): number {
  return value < 0 ? (value / 24) * 145 : (value / 9) * 145;
}

/** The strip solo and mute rules as state changes. */
export function soloChange(strip: Strip): (state: MixerState) => MixerState {
  return (state) => withSolo(state, state.solo === strip ? undefined : strip);
}

export function muteChange(strip: Strip): (state: MixerState) => MixerState {
  return (state) => strip === "input" && state.solo === "input"
    ? { ...withSolo(state, undefined), input: true }
    : { ...state, [strip]: !state[strip] };
}

function withSolo(state: MixerState, solo: Strip | undefined): MixerState {
  const { solo: _dropped, ...rest } = state;
  return solo ? { ...rest, solo } : rest;
}

/** Without a live input monitor the input is muted and cannot stay soloed. */
export function forceInput(state: MixerState, live: boolean): MixerState {
  if (live) return state;
  return { ...withSolo(state, state.solo === "input" ? undefined : state.solo), input: true };
}

const kickLevel = (kick: KickLike | null | undefined) => kick?.levelDb;

/** The round gain knob on a range input inside a `.kick-knob` wrapper. */
export function gainKnob(
  input: HTMLInputElement, onChange: (value: number) => void, kick = false, scope = new Scope(),
): { update: KnobUpdater; dispose: () => void } {
  const wrapper = input.closest<HTMLElement>(".kick-knob") ?? input;
  let dragging = false;
  let reference: number | null | undefined = kick ? null : undefined;
  const read = () => Number(input.value);
  const show = () => {
    const value = read();
    wrapper.style.setProperty("--turn", `${+gainTurn(value).toFixed(3)}deg`);
    let text = gainText(value);
    if (kick && typeof reference === "number") {
      text += ` · ${pickText("Automatyczne odniesienie", "Measured reference")}: ${Math.round(reference)} dBFS`;
    } else if (kick && reference == null) {
      text = pickText("Poziom stopy niedostępny", "Kick level unavailable");
    }
    input.setAttribute("aria-valuetext", text);
    wrapper.title = `${input.getAttribute("aria-label") ?? ""} · ${text}`;
    // A visible short name, and the value the style sheet shows while the knob is focused or dragged.
    wrapper.dataset.label = kick ? pickText("Stopa", "Kick") : "Gain";
    wrapper.dataset.value = gainText(value);
  };
  const write = (value: number) => {
    input.value = String(clampGain(value));
    show();
    onChange(read());
  };
  attachKnobDrag(scope, wrapper, input, {
    perPixel: 0.25, settle: clampGain, read, write, onDragChange: (on) => wrapper.toggleAttribute("data-dragging", (dragging = on)),
  });
  scope.listen(input, "input", () => write(read()));
  scope.listen(wrapper, "dblclick", () => {
    if (!input.disabled && read() !== 0) write(0);
  });
  scope.listen(wrapper, "wheel", (wheel) => {
    if (input.disabled || wheel.ctrlKey || wheel.metaKey || wheel.deltaY === 0) return;
    wheel.preventDefault();
    wheel.stopPropagation();
    const next = clampGain(read() + (wheel.deltaY < 0 ? 1 : -1));
    if (next !== read()) write(next);
  }, { passive: false });
  const update: KnobUpdater = (value, busy, unavailable = false, measured) => {
    input.disabled = busy || unavailable;
    if (kick) reference = measured ?? null;
    if (!busy && !dragging) input.value = String(clampGain(value));
    show();
  };
  show();
  return { update, dispose: () => scope.dispose() };
}

export function createMixerControls(host: MixerHost, scope = new Scope()): MixerControls {
  const listen = (target: ListenTarget | null, type: string, handler: () => void) => {
    if (target) scope.listen(target, type, handler);
  };
  const strips: Strip[] = ["backing", "bass", "input"];
  const bassToggle = byId<HTMLButtonElement>("bass-toggle");
  const backingKick = byId<HTMLButtonElement>("backing-kick");
  const mixStatus = byId("mix-status");

  function applyMixer(change: (state: MixerState) => MixerState, refresh = true): void {
    const state = host.state();
    if (!state || state.busy) return;
    const next = forceInput(change({ ...state.mixer }), host.inputLive());
    state.mixer = next;
    host.mix(next, byId("kick-toggle")?.getAttribute("aria-pressed") === "true");
    host.setInputMonitor(audible(next, "input"), next.inputTrim);
    if (refresh) host.refresh();
  }

  for (const strip of strips) {
    listen(byId(`${strip}-solo`), "click", () => applyMixer(soloChange(strip)));
    listen(byId(`${strip}-mute`), "click", () => applyMixer(muteChange(strip)));
  }
  listen(bassToggle, "click", () => applyMixer((state) => ({ ...state, backingReduced: !state.backingReduced })));
  listen(backingKick, "click", () => applyMixer((state) => ({ ...state, kickMuted: !state.kickMuted })));
  listen(document, "var-nok-input", () => applyMixer((state) => state));

  type Trim = "kickTrim" | "backingTrim" | "bassTrim" | "inputTrim";
  const knob = (id: string, trim: Trim, kick = false) => {
    const input = byId<HTMLInputElement>(id);
    if (!input) return undefined;
    const made = gainKnob(input, (value) => {
      const state = host.state();
      if (!state || state.mixer[trim] === value) return;
      applyMixer((mixer) => ({ ...mixer, [trim]: value }), false);
    }, kick, scope.child());
    return made.update;
  };
  const knobs = {
    kick: knob("kick-level", "kickTrim", true),
    backing: knob("backing-gain", "backingTrim"),
    bass: knob("bass-gain", "bassTrim"),
    input: knob("input-gain", "inputTrim"),
  };

  function update(): void {
    const state = host.state();
    if (!state) return;
    const { mixer, busy } = state;
    const full = state.mixTrack;
    const backing = state.backingTrack;
    const available: Record<Strip, boolean> = { backing: !!full || !!backing, bass: !!state.bassGuide, input: host.inputLive() };
    for (const strip of strips) {
      const solo = byId<HTMLButtonElement>(`${strip}-solo`);
      const mute = byId<HTMLButtonElement>(`${strip}-mute`);
      for (const button of [solo, mute]) if (button) button.disabled = busy || !available[strip];
      solo?.setAttribute("aria-pressed", String(mixer.solo === strip));
      mute?.setAttribute("aria-pressed", String(mixer[strip]));
      byId(`${strip}-strip`)?.toggleAttribute("data-silent", !audible(mixer, strip));
    }

    const subtract = canSubtractBass(full, state.bassStem);
    const trueBacking = !full || !!backing || subtract;
    if (bassToggle) {
      bassToggle.disabled = busy || !full;
      bassToggle.setAttribute("aria-pressed", String(mixer.backingReduced));
      const [pl, en]: BilingualPair = trueBacking ? ["Wycisz bas", "Mute bass"] : ["Wytłum dół", "Reduce low end"];
      setBilingualText(bassToggle, pl, en);
      bassToggle.setAttribute("aria-label", pickText(pl, en));
      bassToggle.title = pickText(pl, en);
      bassToggle.dataset.compact = trueBacking ? pickText("Bas ↓", "Bass ↓") : pickText("Dół", "Lows");
    }
    if (backingKick) {
      backingKick.disabled = busy || !(full || backing);
      backingKick.setAttribute("aria-pressed", String(!mixer.kickMuted));
      if (mixer.kickMuted) setBilingualText(backingKick, "Stopa ×", "Kick ×");
      else setBilingualText(backingKick, "Stopa ✓", "Kick ✓");
      const action = mixer.kickMuted
        ? pickText("Włącz stopę w podkładzie", "Enable kick in backing")
        : pickText("Wyłącz stopę w podkładzie", "Disable kick in backing");
      backingKick.setAttribute("aria-label", action);
      const analysis = state.bassGuide?.analysis as { kickMidi?: number } | undefined;
      const pitch = [analysis?.kickMidi, state.separatedKick?.kick?.kickMidi, full?.kick?.kickMidi, backing?.kick?.kickMidi]
        .find((midi): midi is number => typeof midi === "number" && Number.isFinite(midi));
      backingKick.title = pitch === undefined ? action : `${action} (${pickText("nuta stopy", "kick pitch")}: ~${noteName(Math.round(pitch))})`;
    }
    if (mixStatus) {
      const [pl, en]: BilingualPair = trueBacking
        ? mixer.backingReduced
          ? ["Bas wyciszony w podkładzie.", "Bass removed from the backing."]
          : ["Podkład i bas można odsłuchiwać osobno.", "Backing and bass can be auditioned separately."]
        : mixer.backingReduced
          ? ["Dół miksu wytłumiony.", "Low end of the mix reduced."]
          : ["Korektor wytłumi dół miksu. Aby wyciszyć sam bas, dodaj podkład lub zgodny WAV z basem.",
            "EQ reduces the low end of the mix. To mute bass alone, add a backing or an aligned bass WAV."];
      setStatus(mixStatus, [pl, en]);
    }

    // The kick's reference: the separated kick's level, else the level of the track whose waveform shows.
    const shown = mixer.backingReduced && backing ? backing : full ?? backing;
    const reference = kickLevel(state.separatedKick?.kick) ?? kickLevel(shown?.kick);
    const kickUnavailable = !state.separatedKick && reference === undefined;
    knobs.kick?.(mixer.kickTrim, busy, kickUnavailable, reference ?? null);
    knobs.backing?.(mixer.backingTrim, busy, !(full || backing));
    knobs.bass?.(mixer.bassTrim, busy, !state.bassGuide);
    knobs.input?.(mixer.inputTrim, busy, false);
  }

  onLanguageChange(update, scope);
  return { applyMixer, update, dispose: () => scope.dispose() };
}
