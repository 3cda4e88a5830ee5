// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import type { FingerPosition } from "../core/core";
import type { Note } from "../model/note";
import { initLanguage } from "../shell/i18n";
import { fretX, placePosition } from "./fretboard-geometry";
import { handBand, initLookAhead, storedWindow, upcomingPositions, type LookAhead } from "./lookahead";

const page = readFileSync(resolve(process.cwd(), "web/index.html"), "utf8");
const body = /<body[^>]*>([\s\S]*)<\/body>/.exec(page)![1];
const note = (midi: number, start: number, end: number): Note => ({ midi, start, end });
const pos = (string: number, fret: number, anchor = Math.max(1, fret), finger = 1): FingerPosition => ({ string, fret, anchor, finger });

describe("upcoming positions", () => {
  const line = [note(40, 0, 0.5), note(41, 1, 1.2), note(42, 1.3, 1.4), note(43, 1.5, 1.6)];
  const fingering = [pos(0, 12), pos(1, 8), pos(1, 9), pos(1, 10)];

  it("looks tempo × window ahead: a note 1.0 s ahead is hidden at 100 % and shown at 125 %", () => {
    expect(upcomingPositions(line, fingering, 0, 0.9 * 1, undefined)).toEqual([]);
    expect(upcomingPositions(line, fingering, 0, 0.9 * 1.25, undefined)).toEqual([{ position: fingering[1], delay: 1 }]);
  });

  it("never counts the note starting exactly now, and shows a repeated spot once with its nearest delay", () => {
    const same = [note(40, 1, 1.1), note(40, 1.2, 1.3), note(40, 1.4, 1.5), note(40, 1.6, 1.7)];
    const spots = [pos(2, 5), pos(2, 5), pos(2, 5), pos(3, 7)];
    expect(upcomingPositions(same, spots, 1, 0.9, undefined)).toEqual([
      { position: spots[1], delay: expect.closeTo(0.2, 9) },
      { position: spots[3], delay: expect.closeTo(0.6, 9) },
    ]);
    expect(upcomingPositions(same, spots, 0.5, 0.9, undefined)).toEqual([{ position: spots[0], delay: 0.5 }]);
  });

  it("continues across an enabled loop that ends inside the window, with delays through the wrap", () => {
    // Loop 1 … 2, now at 1.7: the loop end is 0.3 s ahead, so 0.6 s of the loop start are looked at too.
    const loopLine = [note(40, 1, 1.1), note(41, 1.4, 1.5), note(42, 1.8, 1.9), note(43, 2.2, 2.3)];
    const spots = [pos(0, 1), pos(0, 2), pos(0, 3), pos(0, 4)];
    const loop = { start: 1, end: 2, enabled: true };
    expect(upcomingPositions(loopLine, spots, 1.7, 0.9, loop)).toEqual([
      { position: spots[2], delay: expect.closeTo(0.1, 9) },
      { position: spots[0], delay: expect.closeTo(0.3, 9) },
      { position: spots[1], delay: expect.closeTo(0.7, 9) },
    ]);
    const straight = [{ position: spots[2], delay: expect.closeTo(0.1, 9) }, { position: spots[3], delay: expect.closeTo(0.5, 9) }];
    expect(upcomingPositions(loopLine, spots, 1.7, 0.9, { ...loop, enabled: false })).toEqual(straight);
    expect(upcomingPositions(loopLine, spots, 0.5, 0.9, loop)).toEqual([{ position: spots[0], delay: 0.5 }, { position: spots[1], delay: expect.closeTo(0.9, 9) }]);
  });

  it("stops at five distinct spots", () => {
    const many = Array.from({ length: 9 }, (_, i) => note(40, 0.1 * (i + 1), 0.1 * (i + 1) + 0.05));
    expect(upcomingPositions(many, many.map((_, i) => pos(i % 4, i)), 0, 2, undefined)).toHaveLength(5);
  });

  it("bands the four frets of the first fretted position and never an open string", () => {
    expect(handBand([{ position: pos(0, 0, 1), delay: 0.1 }, { position: pos(1, 7, 5), delay: 0.2 }])).toEqual({
      start: fretX(4), length: fretX(8) - fretX(4), fretted: true,
    });
    expect(handBand([{ position: pos(1, 19, 19), delay: 0.1 }]).length).toBeCloseTo(fretX(21) - fretX(18), 9);
    expect(handBand([{ position: pos(0, 0, 1), delay: 0.1 }, { position: pos(3, 0, 1), delay: 0.2 }])).toEqual({ start: 0, length: 0, fretted: false });
  });

  it.each([["1.4", 1.4], ["0.5", 0.5], ["2", 2], ["3", undefined], ["abc", undefined], ["", undefined], [null, undefined]])(
    "stored window %j reads as %s", (text, value) => {
      expect(storedWindow(text)).toBe(value);
    });
});

describe("the layer and its controls", () => {
  let redraws: number;
  let view: LookAhead;
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
  const spots = () => [...document.querySelectorAll<HTMLElement>(".forecast-spot")];

  function start(stored: Record<string, string> = {}) {
    document.body.innerHTML = body;
    localStorage.clear();
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    initLanguage();
    redraws = 0;
    view = initLookAhead(() => redraws++);
  }
  beforeEach(() => start());

  it("builds the layer with two drawings and five hidden spots", () => {
    const layer = $("fretboard").firstElementChild as HTMLElement;
    expect(layer.className).toBe("forecast-layer");
    expect(layer.getAttribute("aria-hidden")).toBe("true");
    expect([...layer.querySelectorAll("svg")].map((svg) => svg.getAttribute("data-axis"))).toEqual(["horizontal", "vertical"]);
    expect(spots().map((spot) => spot.hidden)).toEqual([true, true, true, true, true]);
    expect($<HTMLOutputElement>("forecast-seconds").value).toBe("0.9 s");
  });

  it("places spots in the canonical frame, growing as their notes approach, and draws the path once per change", () => {
    const line = [note(40, 0, 0.2), note(45, 0.45, 0.6), note(47, 0.9, 1)];
    const fingering = [pos(0, 12, 12), pos(1, 0, 1), pos(1, 2, 1)];
    view.drawLookAhead(line, fingering, 0, 1, fingering[0], undefined);
    const [first, second, third] = spots();
    expect([first.hidden, second.hidden, third.hidden]).toEqual([false, false, true]);
    const point = placePosition(1, 0, { orientation: "horizontal", invertStrings: false, leftHanded: false });
    expect(parseFloat(first.style.getPropertyValue("--along"))).toBeCloseTo(point.x, 3);
    expect(parseFloat(first.style.getPropertyValue("--across"))).toBeCloseTo(point.y, 3);
    expect(Number(first.style.opacity)).toBeCloseTo(0.14 + 0.51 * 0.5, 4);
    expect(Number(second.style.getPropertyValue("--ghost-size"))).toBeCloseTo(0.62, 4);
    const polyline = document.querySelector(".forecast-trajectory[data-axis='horizontal'] polyline")!;
    expect(polyline.getAttribute("points")!.split(" ")).toHaveLength(3);
    const rect = document.querySelector(".forecast-trajectory[data-axis='vertical'] rect")!;
    expect([rect.getAttribute("x"), rect.getAttribute("width")]).toEqual(["14", "72"]);
    polyline.setAttribute("points", "marker");
    view.drawLookAhead(line, fingering, 0.01, 1, fingering[0], undefined);
    expect(polyline.getAttribute("points")).toBe("marker"); // unchanged key: nothing rewritten
  });

  it("turns off at once, stores both keys and redraws on every change", () => {
    const toggle = $<HTMLInputElement>("forecast-toggle");
    toggle.checked = false;
    toggle.dispatchEvent(new Event("change"));
    expect(document.querySelector<HTMLElement>(".forecast-layer")!.hidden).toBe(true);
    expect($<HTMLInputElement>("forecast-window").disabled).toBe(true);
    expect([localStorage.getItem("var-nok-forecast"), localStorage.getItem("var-nok-forecast-seconds")]).toEqual(["off", "0.9"]);
    toggle.checked = true;
    toggle.dispatchEvent(new Event("change"));
    const range = $<HTMLInputElement>("forecast-window");
    range.value = "2";
    range.dispatchEvent(new Event("input"));
    expect(redraws).toBe(3);
    expect(localStorage.getItem("var-nok-forecast-seconds")).toBe("2");
    expect(range.closest<HTMLElement>(".kick-knob")!.style.getPropertyValue("--turn")).toBe("140deg");
  });

  it("restores a stored off and window, ignores a window of 3, and drags the knob in tenths", () => {
    start({ "var-nok-forecast": "off", "var-nok-forecast-seconds": "1.4" });
    expect($<HTMLInputElement>("forecast-toggle").checked).toBe(false);
    expect($<HTMLInputElement>("forecast-window").value).toBe("1.4");
    start({ "var-nok-forecast-seconds": "3" });
    expect($<HTMLInputElement>("forecast-toggle").checked).toBe(true);
    const range = $<HTMLInputElement>("forecast-window");
    expect(range.value).toBe("0.9");
    const knob = range.closest<HTMLElement>(".kick-knob")!;
    const press = (type: string, x: number) => {
      const event = new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: 0 });
      Object.assign(event, { pointerId: 1, isPrimary: true });
      knob.dispatchEvent(event);
    };
    press("pointerdown", 0);
    press("pointermove", 26); // +0.52 s → 1.4 s
    press("pointerup", 26);
    expect(range.value).toBe("1.4");
    expect($<HTMLOutputElement>("forecast-seconds").value).toBe("1.4 s");
    expect(redraws).toBe(1);
  });
});
