import { describe, expect, it } from "vitest";
import { demoPhrase } from "../model/note";
import { pitchSet, sourceDetails } from "./controller";

describe("line texts", () => {
  it.each([
    [1, true, "1 nuta · syntetyczny bas", "1 note · synth bass"],
    [3, false, "3 nuty · plik lokalny", "3 notes · local file"],
    [5, false, "5 nut · plik lokalny", "5 notes · local file"],
    [12, true, "12 nut · syntetyczny bas", "12 notes · synth bass"],
    [22, false, "22 nuty · plik lokalny", "22 notes · local file"],
  ])("%i notes, synthetic %s", (n, synthetic, pl, en) => {
    expect(sourceDetails(n, synthetic)).toEqual([pl, en]);
  });

  it("names the demo's pitch set in ascending order", () => {
    expect(pitchSet(demoPhrase)).toBe("E1 · G1 · A1 · B1 · D2 · E2 · G2");
    expect(pitchSet([])).toBe("");
  });
});
