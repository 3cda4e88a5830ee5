import { describe, expect, it } from "vitest";
import { drawnRange, isValidLoop, moveEdge, windowLoop } from "./timeline-loop";

describe("loop rules", () => {
  it.each([
    [{ start: 1, end: 1.1, enabled: true }, true],
    [{ start: 1, end: 1.05, enabled: true }, false],
    [{ start: -0.1, end: 1, enabled: true }, false],
    [{ start: 1, end: 8.5, enabled: false }, false],
    [{ start: 1, end: 2, enabled: "yes" }, false],
    [{ start: "1", end: 2, enabled: true }, false],
    [undefined, false],
  ])("%j valid in an 8 s song: %s", (range, valid) => {
    expect(isValidLoop(range, 8)).toBe(valid);
  });

  it("clamps handle moves 0.1 s from the other edge and to the song", () => {
    const loop = { start: 2, end: 3, enabled: false };
    expect(moveEdge(loop, "start", 3.5, 8)).toEqual({ start: 2.9, end: 3, enabled: false });
    expect(moveEdge(loop, "start", -1, 8)).toEqual({ start: 0, end: 3, enabled: false });
    expect(moveEdge(loop, "end", 1, 8).end).toBeCloseTo(2.1, 12);
    expect(moveEdge(loop, "end", 9, 8).end).toBe(8);
    expect(isValidLoop(moveEdge(loop, "start", 3.5, 8), 8)).toBe(true);
  });

  it("defaults the toggle to the visible window and clamps drawn ranges to it", () => {
    expect(windowLoop(4, 8, 10)).toEqual({ start: 4, end: 10, enabled: true });
    expect(windowLoop(0, 8, 8)).toEqual({ start: 0, end: 8, enabled: true });
    expect(drawnRange(5, 1, 2, 4, 20)).toEqual({ start: 2, end: 5 });
    expect(drawnRange(5, 9, 2, 4, 20)).toEqual({ start: 5, end: 6 });
    expect(drawnRange(5, 9, 2, 4, 5.5)).toEqual({ start: 5, end: 5.5 });
  });
});
