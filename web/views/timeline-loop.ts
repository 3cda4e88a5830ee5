// The loop range record and the pure rules around it: validity, the toggle's default range, handle moves.

import type { LoopSetting } from "../model/loop";

export type { LoopSetting };

export const minLoopLength = 0.1;
// Handle clamps keep exactly 0.1 s, which floating point may show as a hair less.
const minLoopTolerance = 0.099999999;

export function isValidLoop(range: unknown, duration: number): range is LoopSetting {
  if (!range || typeof range !== "object") return false;
  const { start, end, enabled } = range as Record<string, unknown>;
  return typeof enabled === "boolean" && typeof start === "number" && typeof end === "number" &&
    Number.isFinite(start) && Number.isFinite(end) && start >= 0 && end <= duration && end - start >= minLoopTolerance;
}

/** Without a loop the toggle loops the visible window. */
export function windowLoop(page: number, span: number, duration: number): LoopSetting {
  return { start: Math.max(0, Math.min(page, duration - minLoopLength)), end: Math.min(duration, page + span), enabled: true };
}

/** Moves one edge to `value` under the handle clamps; the other edge and `enabled` stay. */
export function moveEdge(loop: LoopSetting, edge: "start" | "end", value: number, duration: number): LoopSetting {
  return edge === "start"
    ? { ...loop, start: Math.max(0, Math.min(loop.end - minLoopLength, value)) }
    : { ...loop, end: Math.min(duration, Math.max(loop.start + minLoopLength, value)) };
}

/** A drawn range from the anchor to the pointer, clamped to the visible window. */
export function drawnRange(anchor: number, at: number, page: number, span: number, duration: number): { start: number; end: number } {
  const right = Math.min(page + span, duration);
  return { start: Math.max(page, Math.min(anchor, at)), end: Math.min(right, Math.max(anchor, at)) };
}
