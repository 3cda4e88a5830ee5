// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { initLanguage } from "../shell/i18n";
import { audible, defaultMixer, type MixerState } from "./mixer";
import {
  createMixerControls, forceInput, gainKnob, gainText, gainTurn, muteChange, soloChange, type MixerControls, type MixerStudioState,
} from "./mixer-controls";

const page = readFileSync(resolve(process.cwd(), "web/index.html"), "utf8");
const body = /<body[^>]*>([\s\S]*)<\/body>/.exec(page)![1];
const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

function pointer(target: Element, type: string, init: Record<string, unknown> = {}) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init });
  Object.assign(event, { pointerId: 1, isPrimary: true, pointerType: "mouse", ...init });
  target.dispatchEvent(event);
}

describe("mixer rules", () => {
  it("solo bass silences the others even with bass muted; muting a soloed input clears the solo", () => {
    const soloed = soloChange("bass")({ ...defaultMixer, bass: true, input: false });
    expect([audible(soloed, "backing"), audible(soloed, "bass"), audible(soloed, "input")]).toEqual([false, true, false]);
    expect(soloChange("bass")(soloed).solo).toBeUndefined();
    const inputSolo: MixerState = { ...defaultMixer, input: false, solo: "input" };
    const muted = muteChange("input")(inputSolo);
    expect(muted.solo).toBeUndefined();
    expect(muted.input).toBe(true);
    expect(muteChange("input")({ ...defaultMixer, input: false }).input).toBe(true);
    expect(muteChange("backing")(defaultMixer)).toEqual({ ...defaultMixer, backing: true });
  });

  it("keeps the input muted and unsoloed while its monitor is not live", () => {
    expect(forceInput({ ...defaultMixer, input: false, solo: "input" }, false)).toEqual({ ...defaultMixer, input: true });
    expect(forceInput({ ...defaultMixer, solo: "bass", input: false }, false)).toEqual({ ...defaultMixer, solo: "bass", input: true });
    expect(forceInput({ ...defaultMixer, input: false, solo: "input" }, true).solo).toBe("input");
  });

  it.each([[0, "0 dB", 0], [9, "+9 dB", 145], [-24, "-24 dB", -145], [-12, "-12 dB", -72.5], [3, "+3 dB", 145 / 3]])(
    "%s dB reads %s at %s°", (value, text, turn) => {
      expect(gainText(value)).toBe(text);
      expect(gainTurn(value)).toBeCloseTo(turn, 9);
    });
});

describe("the gain knob", () => {
  let input: HTMLInputElement;
  let wrapper: HTMLElement;
  let changes: number[];
  beforeEach(() => {
    document.body.innerHTML = body;
    initLanguage();
    input = $<HTMLInputElement>("bass-gain");
    wrapper = input.closest<HTMLElement>(".kick-knob")!;
    changes = [];
  });

  it("drags up 40 px from 0 to +9 dB, and a lost capture restores the start", () => {
    const knob = gainKnob(input, (v) => changes.push(v));
    knob.update(0, false);
    pointer(wrapper, "pointerdown", { clientX: 10, clientY: 100 });
    pointer(wrapper, "pointermove", { clientX: 10, clientY: 80 });
    pointer(wrapper, "pointermove", { clientX: 10, clientY: 60 });
    pointer(wrapper, "pointerup", { clientX: 10, clientY: 60 });
    expect(input.value).toBe("9");
    expect(changes).toEqual([5, 9]);
    expect(wrapper.style.getPropertyValue("--turn")).toBe("145deg");
    expect(input.getAttribute("aria-valuetext")).toBe("+9 dB");
    expect(wrapper.title).toBe("Bass gain · +9 dB");

    pointer(wrapper, "pointerdown", { clientX: 10, clientY: 100 });
    pointer(wrapper, "pointermove", { clientX: -30, clientY: 100 }); // left 40 px: −10 dB
    knob.update(3, false); // the controller's refresh does not move a knob being dragged
    expect(input.value).toBe("-1");
    pointer(wrapper, "lostpointercapture");
    expect(input.value).toBe("9");
    expect(changes).toEqual([5, 9, -1, 9]);
  });

  it("resets on double click, steps on the wheel, and stays put while disabled", () => {
    const knob = gainKnob(input, (v) => changes.push(v));
    knob.update(-5, false);
    wrapper.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    wrapper.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    wrapper.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, bubbles: true, cancelable: true }));
    wrapper.dispatchEvent(new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true }));
    wrapper.dispatchEvent(new WheelEvent("wheel", { deltaY: 100, bubbles: true, cancelable: true }));
    expect(changes).toEqual([0, 1, 0, -1]);
    knob.update(-1, false, true);
    expect(input.disabled).toBe(true);
    pointer(wrapper, "pointerdown", { clientX: 0, clientY: 0 });
    pointer(wrapper, "pointermove", { clientX: 0, clientY: -40 });
    wrapper.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    expect(changes).toEqual([0, 1, 0, -1]);
  });

  it("shows the kick reference or that the kick level is unavailable", () => {
    const kickInput = $<HTMLInputElement>("kick-level");
    const knob = gainKnob(kickInput, () => undefined, true);
    knob.update(-3, false, false, -17.6);
    expect(kickInput.getAttribute("aria-valuetext")).toBe("-3 dB · Measured reference: -18 dBFS");
    knob.update(0, false, true, null);
    expect(kickInput.getAttribute("aria-valuetext")).toBe("Kick level unavailable");
    expect(kickInput.disabled).toBe(true);
  });
});

describe("the strips", () => {
  let state: MixerStudioState;
  let mixed: [MixerState, boolean][];
  let monitor: [boolean, number][];
  let live: boolean;
  let controls: MixerControls;
  const full = { duration: 100, kick: { levelDb: -20, kickMidi: 28 } };

  beforeEach(() => {
    document.body.innerHTML = body;
    initLanguage();
    mixed = [];
    monitor = [];
    live = false;
    state = { mixer: defaultMixer, busy: false, bassGuide: {} };
    controls = createMixerControls({
      state: () => state,
      mix: (s, reduction) => mixed.push([s, reduction]),
      inputLive: () => live,
      setInputMonitor: (on, trim) => monitor.push([on, trim]),
      refresh: () => controls.update(),
    });
    controls.update();
  });

  it("applies solo and mute through the player and the input monitor, and marks silent strips", () => {
    $("bass-solo").click();
    expect(state.mixer.solo).toBe("bass");
    expect(mixed.at(-1)).toEqual([state.mixer, false]);
    expect(monitor.at(-1)).toEqual([false, 0]);
    expect($("bass-solo").getAttribute("aria-pressed")).toBe("true");
    expect($("backing-strip").hasAttribute("data-silent")).toBe(true);
    expect($("bass-strip").hasAttribute("data-silent")).toBe(false);
    $("bass-mute").click();
    expect($("bass-mute").getAttribute("aria-pressed")).toBe("true");
    expect($("bass-strip").hasAttribute("data-silent")).toBe(false); // solo wins over mute
    expect($<HTMLButtonElement>("backing-solo").disabled).toBe(true); // no backing loaded
    expect($<HTMLButtonElement>("input-solo").disabled).toBe(true); // monitor not live
  });

  it("keeps the input muted while the monitor is off and lets it play once live", () => {
    controls.applyMixer((s) => ({ ...s, input: false, solo: "input" }));
    expect(state.mixer).toEqual(defaultMixer);
    live = true;
    controls.applyMixer((s) => ({ ...s, input: false, inputTrim: -6 }));
    expect(monitor.at(-1)).toEqual([true, -6]);
    live = false;
    document.dispatchEvent(new Event("var-nok-input"));
    expect(state.mixer.input).toBe(true);
    expect(monitor.at(-1)).toEqual([false, -6]);
  });

  it("ignores every change while busy", () => {
    state = { ...state, busy: true };
    $("bass-mute").click();
    controls.applyMixer((s) => ({ ...s, bassTrim: 5 }));
    expect(mixed).toEqual([]);
    expect(state.mixer).toBe(defaultMixer);
  });

  it("labels the backing buttons by what the backing can do and names the kick pitch", () => {
    state = { ...state, mixTrack: full };
    controls.update();
    expect([$("bass-toggle").textContent, $("bass-toggle").dataset.compact]).toEqual(["Reduce low end", "Lows"]);
    expect($("mix-status").textContent).toMatch(/^EQ reduces the low end of the mix/);
    expect($("backing-kick").title).toBe("Enable kick in backing (kick pitch: ~E1)");
    $("bass-toggle").click();
    $("backing-kick").click();
    expect($("mix-status").textContent).toBe("Low end of the mix reduced.");
    expect([$("backing-kick").textContent, $("backing-kick").getAttribute("aria-pressed")]).toEqual(["Kick ✓", "true"]);
    state = { ...state, backingTrack: { duration: 100 } };
    controls.update();
    expect([$("bass-toggle").textContent, $("bass-toggle").getAttribute("aria-label")]).toEqual(["Mute bass", "Mute bass"]);
    expect($("mix-status").textContent).toBe("Bass removed from the backing.");
  });

  it("disables the kick knob without a kick track or level, and writes knob trims without a refresh", () => {
    state = { ...state, mixTrack: { duration: 100, kick: null } };
    controls.update();
    expect($<HTMLInputElement>("kick-level").disabled).toBe(true);
    expect($("kick-level").getAttribute("aria-valuetext")).toBe("Kick level unavailable");
    state = { ...state, separatedKick: { duration: 100, kick: { levelDb: -12.2 } } };
    controls.update();
    expect($<HTMLInputElement>("kick-level").disabled).toBe(false);
    expect($("kick-level").getAttribute("aria-valuetext")).toBe("0 dB · Measured reference: -12 dBFS");
    const bass = $<HTMLInputElement>("bass-gain");
    bass.value = "4";
    bass.dispatchEvent(new Event("input"));
    expect(state.mixer.bassTrim).toBe(4);
    expect(mixed.at(-1)![0].bassTrim).toBe(4);
  });
});
