// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { Scope } from "../shell/scope";
import { tempoReadout, wireTempoControl } from "./tempo-control";

describe("tempo readout", () => {
  it.each([
    [100, 120, "~120 BPM", "Song tempo: ~120 BPM · at 100%: 120 BPM", "100% · 120 BPM"],
    [85, 120, "102 BPM", "Song tempo: ~120 BPM · at 85%: 102 BPM", "85% · 102 BPM"],
    [85, 75, "64 BPM", "Song tempo: ~75 BPM · at 85%: 64 BPM", "85% · 64 BPM"],
  ])("BPM readout at %i %% of %i", (v, bpm, text, title, valueText) => {
    const shown = tempoReadout(v, bpm);
    expect(shown.bpm?.text).toBe(text);
    expect(shown.bpm?.title[1]).toBe(title);
    expect(shown.bpm?.title[0]).toBe(title.replace("Song tempo", "Tempo utworu").replace(" at ", " przy "));
    expect(shown.valueText).toBe(valueText);
    expect(shown.reset).toBe(`${v}%`);
  });

  it("hides the readout without a song tempo", () => {
    expect(tempoReadout(70, undefined)).toEqual({ reset: "70%", valueText: "70%" });
  });
});

describe("the tempo control's scope", () => {
  it("holds its listeners and a coalesced change, and lets go of both on dispose", async () => {
    document.body.innerHTML = `<input id="master-tempo" type="range" min="50" max="125" value="100">
      <button id="tempo-reset">100%</button><output id="tempo-bpm"></output><button data-tempo="70">70</button>`;
    const requested: number[] = [];
    const player = { tempo: 1, setTempo: async (factor: number) => void requested.push(factor) };
    const scope = new Scope();
    const control = wireTempoControl(document, player, { redraw: () => undefined, fail: () => undefined }, scope);
    const slider = document.querySelector<HTMLInputElement>("#master-tempo")!;
    slider.value = "80";
    slider.dispatchEvent(new Event("input"));
    expect(scope.counts()).toMatchObject({ listeners: 7, timeouts: 1 });
    document.querySelector<HTMLButtonElement>("[data-tempo]")!.click();
    await Promise.resolve();
    expect(requested).toEqual([0.7]);
    expect(scope.counts().timeouts).toBe(0); // the preset applied at once and dropped the waiting change
    control.dispose();
    expect(scope.disposed).toBe(true);
    document.querySelector<HTMLButtonElement>("[data-tempo]")!.click();
    slider.dispatchEvent(new Event("change"));
    await Promise.resolve();
    expect(requested).toEqual([0.7]);
  });
});
