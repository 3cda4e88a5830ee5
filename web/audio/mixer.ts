// The mixer record behind the three track strips and the seven channel gains it makes.

export type Strip = "backing" | "bass" | "input";

export interface MixerState {
  readonly backing: boolean;
  readonly bass: boolean;
  readonly input: boolean;
  readonly backingReduced: boolean;
  readonly kickMuted: boolean;
  readonly kickTrim: number;
  readonly backingTrim: number;
  readonly bassTrim: number;
  readonly inputTrim: number;
  readonly solo?: Strip;
}

export const defaultMixer: MixerState = Object.freeze({
  backing: false, bass: false, input: true, backingReduced: false, kickMuted: true,
  kickTrim: 0, backingTrim: 0, bassTrim: 0, inputTrim: 0,
});

export const stemKinds = ["full", "fullKick", "reduced", "reducedKick", "kickBody", "bass", "bassKick"] as const;
export type StemKind = (typeof stemKinds)[number];

export function dbToGain(db: number): number {
  return 10 ** (db / 20);
}

/** Solo overrides mute for the soloed strip and silences the others. */
export function audible(state: MixerState, strip: Strip): boolean {
  return state.solo ? state.solo === strip : !state[strip];
}

export interface MixSources {
  readonly full?: { readonly kick?: { readonly pattern?: unknown } };
  readonly separate?: unknown;
  readonly subtract: boolean;
}

export function mixTargets(state: MixerState, sources: MixSources, bassKickReduction: boolean): Record<StemKind, number> {
  const backing = audible(state, "backing");
  const bass = audible(state, "bass");
  const fullOn = backing && !!sources.full && !state.backingReduced;
  const reducedOn = backing && !fullOn;
  const gB = dbToGain(state.backingTrim);
  const gK = state.kickMuted ? 0 : dbToGain(state.kickTrim);
  const eqOnly = !sources.separate && !sources.subtract;
  const gKP = sources.full?.kick?.pattern ? Math.max(0, gK - 0.08) : gK;
  const gS = bass ? dbToGain(state.bassTrim) : 0;
  return {
    full: fullOn ? gB : 0,
    fullKick: fullOn ? gK - gB : 0,
    reduced: reducedOn ? gB : 0,
    reducedKick: reducedOn ? (eqOnly ? gKP : gK - gB) : 0,
    kickBody: backing ? gK : 0,
    bass: gS,
    bassKick: bassKickReduction ? -gS : 0,
  };
}

/** How far apart a full mix and a bass stem may be in length for the stem to be subtracted from the mix. */
export const subtractBassTolerance = 0.12;

/** Whether the bass stem lines up with the full mix closely enough to subtract it (a true backing). */
export function canSubtractBass(mix: { readonly duration: number } | undefined, bassStem: { readonly duration: number } | undefined): boolean {
  return !!mix && !!bassStem && Math.abs(mix.duration - bassStem.duration) <= subtractBassTolerance;
}
