// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Note } from "../model/note";
import { createTimeline, noteButton, type Timeline, type TimelineCallbacks } from "./timeline";

const page = readFileSync(resolve(process.cwd(), "web/index.html"), "utf8");
const body = /<body[^>]*>([\s\S]*)<\/body>/.exec(page)![1];
const note = (midi: number, start: number, end: number): Note => ({ midi, start, end });

describe("the panel", () => {
  let frames: (() => void)[];
  let now: number;
  let calls: string[];
  let timeline: Timeline;

  const runFrames = () => frames.splice(0).forEach((frame) => frame());
  const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
  const blocks = () => [...document.querySelectorAll<HTMLElement>(".timeline-note")];
  const labelOf = (i: number) => `position ${i}`;

  function lanesAt(left: number, width: number) {
    for (const lane of document.querySelectorAll<HTMLElement>(".lane")) {
      lane.getBoundingClientRect = () => ({ left, width, top: 0, height: 40, right: left + width, bottom: 40, x: left, y: 0 }) as DOMRect;
    }
  }
  // happy-dom's WheelEvent keeps only the deltas; the modifiers and position are laid on by hand.
  function wheel(target: Element, init: Record<string, number | boolean>) {
    const event = new WheelEvent("wheel", { bubbles: true, cancelable: true, ...init });
    for (const [key, value] of Object.entries(init)) Object.defineProperty(event, key, { value });
    target.dispatchEvent(event);
  }
  function pointer(target: Element, type: string, init: Record<string, unknown> = {}) {
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: 1, ...init });
    Object.assign(event, { pointerId: 1, isPrimary: true, pointerType: "mouse", ...init });
    target.dispatchEvent(event);
  }

  beforeEach(() => {
    document.body.innerHTML = body;
    frames = [];
    now = 1000;
    calls = [];
    const callbacks: TimelineCallbacks = {
      seek: (t) => calls.push(`seek ${t}`),
      scrub: (t) => calls.push(`scrub ${t}`),
      press: (t) => calls.push(`press ${t}`),
      release: () => calls.push("release"),
    };
    timeline = createTimeline(callbacks, {
      now: () => now,
      requestFrame: (callback) => frames.push(callback),
      cancelFrame: () => undefined,
    });
    $<HTMLInputElement>("overview-seek").disabled = false;
    lanesAt(100, 800);
  });

  const line = (count: number, step: number) => Array.from({ length: count }, (_, i) => note(40 + (i % 5), i * step, i * step + step * 0.8));

  it("opens a new song at up to 8 s, paged to the first note, and stops zooming in at 0.25 s", () => {
    timeline.setTimelineNotes([note(40, 9.5, 10)], 20, labelOf, true);
    expect(timeline.view).toEqual({ page: 8, span: 8, duration: 20 });
    timeline.setTimelineNotes([note(40, 0.5, 1)], 3, labelOf, true);
    timeline.updateTimeline(0, -1, -1, false);
    expect(timeline.view).toEqual({ page: 0, span: 3, duration: 3 });
    expect($<HTMLButtonElement>("zoom-out").disabled).toBe(true);
    for (let i = 0; i < 6; i++) {
      $("zoom-in").click();
      runFrames();
    }
    expect(timeline.view.span).toBe(0.25);
    expect($<HTMLButtonElement>("zoom-in").disabled).toBe(true);
    expect($("overview-seek").getAttribute("max")).toBe("3");
  });

  it("draws blocks with pitch placement, labels and the current class, moving it without a rebuild", () => {
    timeline.setTimelineNotes([note(40, 0, 1), note(52, 1, 2), note(46, 2, 9)], 10, labelOf, true);
    timeline.updateTimeline(0.5, 0, -1, false);
    const [low, high, mid] = blocks();
    expect(low.style.getPropertyValue("--lane")).toBe("0.86");
    expect(high.style.getPropertyValue("--lane")).toBe("0.14");
    expect(Number(mid.style.getPropertyValue("--lane"))).toBeCloseTo(0.5, 4);
    expect(mid.style.getPropertyValue("--w")).toBe("75%"); // cut at the window end
    expect(low.title).toBe("E2 · position 0");
    expect(low.getAttribute("aria-label")).toBe("E2, start 0.000 s");
    expect(low.classList.contains("current")).toBe(true);
    timeline.updateTimeline(1.5, 1, -1, false);
    expect(blocks()[0]).toBe(low); // same elements: the class moved
    expect(low.classList.contains("current")).toBe(false);
    expect(high.classList.contains("current")).toBe(true);
    expect([...document.querySelectorAll(".scale-label")].map((l) => l.textContent)).toEqual(
      ["0:00.00", "0:02.00", "0:04.00", "0:06.00", "0:08.00"]);
  });

  it("keeps the current note among at most about 200 blocks of a dense window", () => {
    const dense = line(1000, 0.008);
    timeline.setTimelineNotes(dense, 8, labelOf, true);
    timeline.updateTimeline(0, -1, -1, false);
    expect(blocks().length).toBeLessThanOrEqual(202);
    timeline.updateTimeline(dense[501].start + 0.001, 501, -1, false);
    expect(blocks().some((b) => b.dataset.note === "501" && b.classList.contains("current"))).toBe(true);
  });

  it("turns pages with the same block elements, each showing its new note, and keeps spares for fuller pages", () => {
    // Three notes a second on the first two pages, one on the last: 24, 24, then 4 blocks.
    const list = [...line(48, 1 / 3), ...[16.5, 17.5, 18.5, 19.5].map((t) => note(28, t, t + 0.5))];
    timeline.setTimelineNotes(list, 24, labelOf, true);
    timeline.updateTimeline(0, 0, -1, true);
    const first = blocks();
    expect(first.length).toBe(24);
    timeline.updateTimeline(8, 24, -1, true);
    const second = blocks();
    expect(second.every((block, k) => block === first[k])).toBe(true); // the same elements, in order
    second.forEach((block, k) => {
      const i = 24 + k;
      expect(block.dataset.note).toBe(String(i));
      expect(block.title).toBe(`${block.textContent} · position ${i}`);
      expect(block.getAttribute("aria-label")).toBe(`${block.textContent}, start ${list[i].start.toFixed(3)} s`);
      expect(block.classList.contains("current")).toBe(i === 24);
    });
    timeline.updateTimeline(16.6, 48, -1, true);
    const last = blocks();
    expect(last.map((b) => b.dataset.note)).toEqual(["48", "49", "50", "51"]);
    expect(last.every((b) => first.includes(b) && b.textContent === "E1")).toBe(true);
    expect(last[0].style.getPropertyValue("--lane")).toBe("0.86");
    timeline.updateTimeline(0.1, 0, 3, true);
    expect(blocks().every((block, k) => block === first[k])).toBe(true); // the spares come back, the selected note pressed
    expect(blocks()[3].getAttribute("aria-pressed")).toBe("true");
    expect(blocks()[0].getAttribute("aria-pressed")).toBe("false");
  });

  it("pages exactly when the playhead leaves the window, and a horizontal pan holds paging for 850 ms", () => {
    timeline.setTimelineNotes(line(20, 1), 20, labelOf, true);
    timeline.updateTimeline(7.99, 7, -1, true);
    expect(timeline.view.page).toBe(0);
    timeline.updateTimeline(8, 8, -1, true);
    expect(timeline.view.page).toBe(8);
    expect($("playhead").style.transform).toBe("translateX(0%)");
    timeline.updateTimeline(17, 17, -1, true);
    expect(timeline.view.page).toBe(12);
    timeline.updateTimeline(19.9, 19, -1, true);
    expect(timeline.view.page).toBe(12); // last page: no further paging

    timeline.updateTimeline(2, 2, -1, true);
    expect(timeline.view.page).toBe(0);
    wheel($("waveform-track"), { deltaX: 400, deltaY: 0 });
    runFrames();
    expect(timeline.view.page).toBe(4);
    timeline.updateTimeline(2.5, 2, -1, true);
    expect(timeline.view.page).toBe(4);
    now += 849;
    timeline.updateTimeline(2.6, 2, -1, true);
    expect(timeline.view.page).toBe(4);
    now += 1;
    timeline.updateTimeline(2.7, 2, -1, true);
    expect(timeline.view.page).toBe(0);
  });

  it("zooms with Ctrl + wheel at the pointer and steps notes with the plain wheel", () => {
    timeline.setTimelineNotes(line(20, 1), 20, labelOf, true);
    timeline.updateTimeline(2.5, 2, -1, false);
    const lane = document.querySelector(".timeline-track")!;
    wheel(lane, { deltaY: -1000, ctrlKey: true, clientX: 100 });
    runFrames();
    expect(timeline.view.span).toBeCloseTo(8 / Math.E, 9);
    expect(timeline.view.page).toBe(0);
    wheel(lane, { deltaY: 3 });
    wheel(lane, { deltaY: -3 });
    expect(calls).toEqual(["seek 3", "seek 1"]);
  });

  it("auditions on a mouse press, scrubs once per frame while dragging, and releases", () => {
    timeline.setTimelineNotes(line(20, 1), 20, labelOf, true);
    timeline.updateTimeline(0, -1, -1, false);
    const lane = $("waveform-track");
    pointer(lane, "pointerdown", { clientX: 300 });
    pointer(lane, "pointermove", { clientX: 302 });
    expect(frames.length).toBe(0); // under the 4 px threshold
    pointer(lane, "pointermove", { clientX: 500 });
    pointer(lane, "pointermove", { clientX: 600 });
    runFrames();
    pointer(lane, "pointerup", { clientX: 700 });
    lane.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 700 }));
    expect(calls).toEqual(["press 2", "scrub 5", "scrub 6", "release"]);
  });

  it("draws a loop with Shift only over 0.1 s, clamped to the window, and swallows the click", () => {
    const heard: unknown[] = [];
    timeline.setLoopListener((loop) => heard.push(loop));
    timeline.setTimelineNotes(line(20, 1), 20, labelOf, true);
    timeline.updateTimeline(0, -1, -1, false);
    const lane = document.querySelector(".timeline-track")!;
    pointer(lane, "pointerdown", { clientX: 300, shiftKey: true });
    pointer(lane, "pointermove", { clientX: 305 });
    pointer(lane, "pointerup", { clientX: 305 }); // 0.05 s
    expect(heard).toEqual([]);
    expect(timeline.currentLoop()).toBeUndefined();
    pointer(lane, "pointerdown", { clientX: 300, shiftKey: true });
    pointer(lane, "pointermove", { clientX: 1200 });
    expect($("loop-region").hidden).toBe(false);
    pointer(lane, "pointerup", { clientX: 1200 });
    lane.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 1200 }));
    // The pointer past the lane reads the window's last time, 1 ms before its end.
    expect(timeline.currentLoop()).toEqual({ start: 2, end: 7.999, enabled: true });
    expect(heard).toEqual([{ start: 2, end: 7.999, enabled: true }]);
    expect(calls).toEqual([]); // no audition, no scrub
    expect($("loop-toggle").getAttribute("aria-pressed")).toBe("true");
    expect($("loop-end").hasAttribute("data-edge")).toBe(true);
  });

  it("toggles the window loop, keeps a disabled loop drawn, and nudges the start handle", () => {
    timeline.setTimelineNotes(line(20, 1), 20, labelOf, true);
    timeline.updateTimeline(0, -1, -1, false);
    $("loop-toggle").click();
    expect(timeline.currentLoop()).toEqual({ start: 0, end: 8, enabled: true });
    $("loop-toggle").click();
    expect(timeline.currentLoop()?.enabled).toBe(false);
    expect($("loop-region").hidden).toBe(false);
    expect($("loop-region").hasAttribute("data-enabled")).toBe(false);
    timeline.commitLoop({ start: 7.6, end: 8, enabled: true });
    const start = $("loop-start");
    for (let i = 0; i < 2; i++) start.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", shiftKey: true, bubbles: true }));
    expect(timeline.currentLoop()!.start).toBeCloseTo(7.9, 12);
    expect(start.title).toBe("Loop start · 7.900 s");
  });

  it("shows a loop starting before the window from the left edge and hides its start handle", () => {
    timeline.setTimelineNotes(line(20, 1), 20, labelOf, true);
    timeline.commitLoop({ start: 6, end: 10, enabled: true });
    timeline.zoomTo(4, 0);
    timeline.updateTimeline(8.5, 8, -1, false);
    timeline.commitLoop(timeline.currentLoop());
    Object.assign(timeline.view, { page: 8 });
    timeline.updateTimeline(8.5, 8, -1, false);
    expect($("loop-region").style.left).toBe("0%");
    expect($("loop-region").style.width).toBe("50%");
    expect($("loop-start").hidden).toBe(true);
    expect($("loop-end").hidden).toBe(false);
  });

  it("disables both loop buttons for a song under 0.1 s", () => {
    timeline.setTimelineNotes([], 0.05, labelOf, true);
    timeline.updateTimeline(0, -1, -1, false);
    expect($<HTMLButtonElement>("loop-toggle").disabled).toBe(true);
    expect($<HTMLButtonElement>("loop-select").disabled).toBe(true);
  });

  it("shows the last 160 timed takes of the window with their results", () => {
    timeline.setTimelineNotes(line(20, 1), 20, labelOf, true);
    timeline.updateTimeline(0, -1, -1, false);
    timeline.addTake({ midi: 40, cents: 3.4, expected: 40, time: 1 });
    timeline.addTake({ midi: 41, cents: -12.6, expected: 40, time: 2 });
    timeline.addTake({ midi: 43, cents: 0 }); // no time: not kept
    timeline.addTake({ midi: 42, cents: 1, time: 3 });
    expect([...document.querySelectorAll<HTMLElement>(".take-note")].map((t) => [t.dataset.result, t.title])).toEqual([
      ["match", "E2 · 3 ct"], ["miss", "F2 · -13 ct"], ["unscored", "F♯2 · 1 ct"],
    ]);
    expect($("take-message").hidden).toBe(true);
    // Takes outside the window are kept but not drawn until the window gets there.
    for (let i = 0; i < 165; i++) timeline.addTake({ midi: 45, cents: 0, time: 9 + i * 0.01 });
    timeline.updateTimeline(9, 9, -1, true);
    const marks = [...document.querySelectorAll<HTMLElement>(".take-note")];
    expect(marks.length).toBe(160);
    expect(marks[0].style.getPropertyValue("--x")).toBe(`${(1.05 / 8) * 100}%`);
    timeline.clearTakes();
    expect(document.querySelectorAll(".take-note").length).toBe(0);
    expect($("take-message").hidden).toBe(false);
  });

  it("makes note buttons with the selected one pressed", () => {
    const button = noteButton(note(45, 1.23456, 2), 3, 3);
    expect([button.type, button.dataset.note, button.textContent, button.getAttribute("aria-pressed")]).toEqual(["button", "3", "A2", "true"]);
    expect(button.getAttribute("aria-label")).toBe("A2, start 1.235 s");
    expect(noteButton(note(45, 1, 2), 3, 4).getAttribute("aria-pressed")).toBe("false");
  });

  it("hides the empty message and marks the canvas once peaks arrive", () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    timeline.setWaveform([0.5, 0.2], 2, undefined);
    expect($("waveform-empty").hidden).toBe(true);
    expect($("waveform").hasAttribute("data-loaded")).toBe(true);
    timeline.setWaveform(undefined, 0, undefined);
    expect($("waveform-empty").hidden).toBe(false);
  });
});
