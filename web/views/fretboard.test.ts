// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import type { FingerPosition } from "../core/core";
import type { Note } from "../model/note";
import { fretMiddle, fretX, markerPoint, orientationFactors, placePosition, stringAcross } from "./fretboard-geometry";
import { buildFretboard, positionText, type FretboardView } from "./fretboard";

const pos = (string: number, fret: number, anchor: number, finger: number): FingerPosition => ({ string, fret, anchor, finger });
const note = (midi: number, start: number, end: number): Note => ({ midi, start, end });

describe("geometry", () => {
  it("spans the nut to fret 21 and fans the strings", () => {
    expect(fretX(0)).toBe(9);
    expect(fretX(21)).toBeCloseTo(97.5, 10);
    expect(fretX(12)).toBeCloseTo(9 + (88.5 * 432) / (864 * (1 - 2 ** (-21 / 12))), 10);
    expect(fretMiddle(0)).toBe(5.5);
    expect(fretMiddle(1)).toBeCloseTo((fretX(0) + fretX(1)) / 2, 10);
    expect(stringAcross(0, 9) - stringAcross(1, 9)).toBeCloseTo(13.5, 10);
    expect(stringAcross(0, 97.5) - stringAcross(1, 97.5)).toBeCloseTo(18.5, 10);
    expect(markerPoint(0, 0).along).toBe(5.5);
    expect(markerPoint(0, 0).across).toBeGreaterThan(50);
    expect(markerPoint(3, 0).across).toBeLessThan(50);
    expect(markerPoint(1, 5).along).toBeCloseTo(0.65 * fretMiddle(5) + 0.35 * fretX(5), 10);
  });

  it.each([
    ["horizontal", false, false, 1, 1],
    ["horizontal", false, true, -1, 1],
    ["horizontal", true, false, 1, -1],
    ["horizontal", true, true, -1, -1],
    ["vertical", false, false, 1, 1],
    ["vertical", false, true, 1, -1],
    ["vertical", true, false, 1, -1],
    ["vertical", true, true, 1, 1],
  ] as const)("%s, reversed %s, left-handed %s gives along %i across %i", (orientation, invertStrings, leftHanded, along, across) => {
    expect(orientationFactors({ orientation, invertStrings, leftHanded })).toEqual({ along, across });
  });

  it("mirrors the drawn neck as a player expects", () => {
    const leftHorizontal = { orientation: "horizontal", invertStrings: false, leftHanded: true } as const;
    expect(placePosition(0, 1, leftHorizontal).x).toBeGreaterThan(placePosition(0, 2, leftHorizontal).x);
    const leftVertical = { orientation: "vertical", invertStrings: false, leftHanded: true } as const;
    expect(placePosition(0, 3, leftVertical).x).toBeGreaterThan(placePosition(3, 3, leftVertical).x);
    const both = { ...leftVertical, invertStrings: true };
    expect(placePosition(0, 3, both).x).toBeLessThan(placePosition(3, 3, both).x);
    const plain = { orientation: "vertical", invertStrings: false, leftHanded: false } as const;
    expect(placePosition(0, 1, plain).y).toBeLessThan(placePosition(0, 2, plain).y);
  });
});

describe("fretboard view", () => {
  let view: FretboardView;
  let reduced = false;
  const $ = (selector: string) => document.querySelector(selector) as HTMLElement;

  beforeEach(() => {
    reduced = false;
    document.body.innerHTML = `<div class="next-card"></div><b id="cn"></b><b id="cp"></b><b id="nn"></b><b id="np"></b><p id="shift"></p>
      <div id="fretboard"><div class="forecast-layer"></div></div>`;
    view = buildFretboard($("#fretboard"), {
      currentNote: $("#cn"), currentPosition: $("#cp"), nextNote: $("#nn"), nextPosition: $("#np"), shift: $("#shift"),
      nextCard: $(".next-card"),
    }, () => reduced);
  });

  it("builds the neck in the documented order", () => {
    const board = $("#fretboard");
    const kinds = [...board.children].map((c) => c.getAttribute("class"));
    expect(kinds.slice(0, 4)).toEqual(["forecast-layer", "neck-backdrop", "neck-outline", "neck-outline"]);
    expect(kinds.slice(-4)).toEqual(["place note-aura", "fret-handoff", "place marker", "place marker"]);
    expect(board.querySelectorAll(".fret-wire")).toHaveLength(22);
    expect(board.querySelectorAll(".fret-label[data-landmark]")).toHaveLength(9);
    expect(board.querySelectorAll('.fret-dot[data-fret="12"]')).toHaveLength(2);
    expect(board.querySelectorAll(".fret-dot")).toHaveLength(10);
    expect([...board.querySelectorAll(".neck-string")].map((s) => (s as HTMLElement).dataset.string)).toEqual(["E", "A", "D", "G"]);
    expect(board.querySelectorAll(".string-pluck")).toHaveLength(2);
    expect((board.lastElementChild as HTMLElement).dataset.kind).toBe("current");
  });

  it("marks an open string left of the nut and lights the nut", () => {
    view.showNotes(note(28, 0, 1), note(31, 1.1, 2), pos(0, 0, 1, 0), pos(0, 3, 1, 4), undefined);
    const current = $('.marker[data-kind="current"]');
    expect(current.hidden).toBe(false);
    expect(current.textContent).toBe("0");
    expect(current.style.getPropertyValue("--along")).toBe("5.5%");
    expect($('.fret-wire[data-fret="0"]').classList.contains("active-fret")).toBe(true);
    expect($('.neck-string[data-string="E"]').classList.contains("active-string")).toBe(true);
    expect([$("#cn").textContent, $("#cp").textContent, $("#nn").textContent, $("#np").textContent]).toEqual([
      "E1", "Open E string", "G1", "E string · fret 3 · finger 4",
    ]);
    view.showNotes(undefined, undefined, undefined, undefined, undefined);
    expect(document.querySelectorAll(".active-fret, .active-string")).toHaveLength(0);
    expect([$("#cn").textContent, $("#nn").textContent]).toEqual(["Rest", "—"]);
    expect(current.hidden && $('.marker[data-kind="next"]').hidden && $(".note-aura").hidden).toBe(true);
  });

  it("marks the same spot played again as coincident without a hand-off dot", () => {
    const spot = pos(1, 2, 1, 2);
    view.showNotes(note(35, 0, 1), note(35, 1.2, 2), spot, spot, undefined);
    expect($('.marker[data-kind="next"]').hasAttribute("data-coincident")).toBe(true);
    view.animateFrame(1.1, note(35, 0, 1), 1.2, 1);
    expect($(".fret-handoff").style.getPropertyValue("--handoff-opacity")).toBe("0");
  });

  it.each([
    [1, 5, "Shift toward the body"],
    [5, 1, "Shift toward the headstock"],
    [3, 3, ""],
  ])("a move from position %i to %i reads %j while the note sounds", (from, to, text) => {
    view.showNotes(note(40, 0, 1), note(45, 1.2, 2), pos(2, 2, from, 2), pos(3, 2, to, 1), undefined);
    view.animateFrame(0.5, note(40, 0, 1), 1.2, 1);
    expect($("#shift").textContent).toBe(text);
  });

  it("counts down through a rest in real seconds and prepares from 2.5 s", () => {
    view.showNotes(undefined, note(40, 10, 11), undefined, pos(2, 2, 1, 2), pos(1, 0, 1, 0));
    const next = $('.marker[data-kind="next"]');
    view.animateFrame(6.6, undefined, 10, 1);
    expect($("#shift").textContent).toBe("In 3.4 s");
    expect(next.hasAttribute("data-prepare")).toBe(false);
    view.animateFrame(7.6, undefined, 10, 1);
    expect(next.hasAttribute("data-prepare")).toBe(true);
    expect($(".next-card").hasAttribute("data-prepare")).toBe(true);
    // Half tempo: 1.2 song seconds are 2.4 real ones.
    view.animateFrame(8.8, undefined, 10, 0.5);
    expect($("#shift").textContent).toBe("In 2.4 s");
    // The dot glides from the last spot toward the next one.
    expect(Number($(".fret-handoff").style.getPropertyValue("--handoff-opacity"))).toBeGreaterThan(0);
    view.animateFrame(9.95, undefined, 10, 1);
    expect(next.hasAttribute("data-imminent")).toBe(true);
    expect(Number(next.style.getPropertyValue("--beat"))).toBeCloseTo(1 - 0.05 / 0.36, 4);
  });

  it("pulses for 0.24 s of real time at any tempo", () => {
    const sounding = note(40, 1, 2);
    view.showNotes(sounding, undefined, pos(2, 2, 1, 2), undefined, undefined);
    const current = $('.marker[data-kind="current"]');
    const pluck = document.querySelector(".string-pluck")!;
    view.animateFrame(1.06, sounding, undefined, 0.5); // 0.12 real seconds at half tempo: half way
    expect(Number(current.style.getPropertyValue("--pulse-alpha"))).toBeCloseTo(0.44, 4);
    expect(Number(pluck.getAttribute("opacity"))).toBeCloseTo(0.425, 4);
    view.animateFrame(1.12, sounding, undefined, 0.5); // 0.24 real seconds: over
    expect(current.style.getPropertyValue("--pulse-alpha")).toBe("0");
    view.animateFrame(1.12, sounding, undefined, 1);
    expect(Number(current.style.getPropertyValue("--pulse-alpha"))).toBeCloseTo(0.44, 4);
    view.animateFrame(1.3, sounding, undefined, 1);
    expect(current.style.getPropertyValue("--pulse-alpha")).toBe("0");
    expect(pluck.getAttribute("opacity")).toBe("0");
  });

  it("keeps cards and texts but animates nothing with reduced motion", () => {
    reduced = true;
    const sounding = note(40, 1, 2);
    view.showNotes(undefined, sounding, undefined, pos(2, 2, 1, 2), undefined);
    view.animateFrame(0.5, undefined, 1, 1);
    expect($("#shift").textContent).toBe("In 0.5 s");
    expect($('.marker[data-kind="next"]').hasAttribute("data-prepare")).toBe(true);
    expect($('.marker[data-kind="next"]').style.getPropertyValue("--beat")).toBe("");
    expect($(".fret-handoff").style.getPropertyValue("--handoff-opacity")).toBe("");
  });

  it("names open strings", () => {
    expect(positionText(pos(3, 0, 1, 0))).toBe("Open G string");
  });
});
