// The loop records every part of the page shares: the range the player repeats, and the timeline's
// loop, which is kept (and drawn) while switched off.

/** A played range in song seconds, `start` < `end`. */
export interface LoopRange {
  readonly start: number;
  readonly end: number;
}

/** The timeline's loop: a range and whether it is switched on. */
export interface LoopSetting extends LoopRange {
  readonly enabled: boolean;
}
