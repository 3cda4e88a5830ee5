// The tracks panel: ruler, waveform, note and take lanes over a window of song time, the whole-song
// overview, zoom, pan, paging, scrubbing and the loop range. Per frame only the playhead, the overview
// slider and the `current` class change; the lanes are rebuilt when the window moves.
import { noteIndexAt, noteName, type Note } from "../model/note";
import { byId } from "../shell/dom";
import { formatDecimal, onLanguageChange, pickText } from "../shell/i18n";
import { Scope } from "../shell/scope";
import { formatClock } from "../studio/timing";
import { drawnRange, isValidLoop, moveEdge, windowLoop, type LoopSetting } from "./timeline-loop";
import {
  barCount, barPeaks, clampPage, densityCells, keepView, laneOf, pageFor, resetView, rulerTicks,
  timeAtFraction, visibleNotes, zoomView, type TimelineView,
} from "./timeline-model";

export { formatClock };
export type { LoopSetting, TimelineView };

export interface TimelineCallbacks {
  seek(t: number): void;
  scrub(t: number): void;
  press(t: number): void;
  release(): void;
}

export interface Take {
  readonly midi: number;
  readonly cents: number;
  readonly expected?: number;
  readonly time?: number;
  readonly result?: "match" | "miss" | "unscored";
}

export interface TimelineClock {
  now(): number;
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
}

export interface Timeline {
  setTimelineNotes(notes: readonly Note[], duration: number, label: (index: number) => string, reset: boolean): void;
  updateTimeline(t: number, current: number, selected: number, follow: boolean): void;
  setWaveform(peaks: ArrayLike<number> | undefined, duration: number, bassPeaks: ArrayLike<number> | undefined): void;
  addTake(take: Take): void;
  clearTakes(): void;
  cancelFollowHold(): void;
  currentLoop(): LoopSetting | undefined;
  commitLoop(range: LoopSetting | undefined): void;
  /** Drops the loop without telling the listener (a new song; the controller clears the player itself). */
  clearLoop(): void;
  isLoopDragging(): boolean;
  setLoopListener(listener: (loop: LoopSetting | undefined) => void): void;
  zoomTo(span: number, anchor?: number): void;
  readonly view: Readonly<TimelineView>;
  dispose(): void;
}

const followHoldMs = 850;
const dragThreshold = 4;
const maxTakes = 160;
const pct = (value: number) => `${+value.toFixed(4)}%`;

/** A note as a button: the lane's blocks and the note list share it. */
export function noteButton(note: Note, index: number, selected: number): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.dataset.note = String(index);
  const name = noteName(note.midi);
  button.textContent = name;
  button.setAttribute("aria-label", `${name}, start ${note.start.toFixed(3)} s`);
  button.setAttribute("aria-pressed", index === selected ? "true" : "false");
  return button;
}

function takeResult(take: Take): string {
  if (take.result) return take.result;
  if (take.expected === undefined) return "unscored";
  return take.expected === take.midi ? "match" : "miss";
}

const waveformColours = {
  normal: { main: "#d4a278", mainUnder: "#9b7256", mainBass: "#ef8552", over: "#a26848", overUnder: "#734b36", overBass: "#d97244" },
  contrast: { main: "#6f7e91", mainUnder: "#6f7e91", mainBass: "#ffe081", over: "#535f70", overUnder: "#535f70", overBass: "#ffe081" },
};

/** The page's clock: frames requested through the timeline's scope, so disposing it cancels them. */
function scopeClock(scope: Scope): TimelineClock {
  const pending = new Map<number, () => void>();
  let counter = 0;
  return {
    now: () => performance.now(),
    requestFrame: (callback) => {
      const handle = ++counter;
      pending.set(handle, scope.frame(() => {
        pending.delete(handle);
        callback();
      }));
      return handle;
    },
    cancelFrame: (handle) => {
      pending.get(handle)?.();
      pending.delete(handle);
    },
  };
}

export function createTimeline(callbacks: TimelineCallbacks, clock?: TimelineClock, scope = new Scope()): Timeline {
  const frames = clock ?? scopeClock(scope);
  const panel = document.querySelector<HTMLElement>("section.timeline");
  const grid = document.querySelector<HTMLElement>(".track-grid");
  const scale = byId("timeline-scale");
  const waveTrack = byId("waveform-track");
  const noteTrack = document.querySelector<HTMLElement>(".timeline-track");
  const takeTrack = byId("take-track");
  const lanes = [scale, waveTrack, noteTrack, takeTrack].filter((lane): lane is HTMLElement => !!lane);
  const notesBox = byId("timeline-notes");
  const takeNotes = byId("take-notes");
  const takeMessage = byId("take-message");
  const playhead = byId("playhead");
  const loopRegion = byId("loop-region");
  const startHandle = byId<HTMLButtonElement>("loop-start");
  const endHandle = byId<HTMLButtonElement>("loop-end");
  const overviewNotes = byId("overview-notes");
  const overviewWindow = byId("overview-window");
  const overviewLoop = byId("overview-loop");
  const overviewSeek = byId<HTMLInputElement>("overview-seek");
  const zoomOut = byId<HTMLButtonElement>("zoom-out");
  const zoomIn = byId<HTMLButtonElement>("zoom-in");
  const zoomAll = byId<HTMLButtonElement>("zoom-all");
  const loopToggle = byId<HTMLButtonElement>("loop-toggle");
  const loopSelect = byId<HTMLButtonElement>("loop-select");
  const waveCanvas = byId<HTMLCanvasElement>("waveform");
  const waveEmpty = byId("waveform-empty");
  const overviewCanvas = byId<HTMLCanvasElement>("overview-waveform");

  const listen = (target: HTMLElement | Window | null, type: string, handler: (event: Event) => void, options?: AddEventListenerOptions) => {
    if (target) scope.listen(target, type, handler, options);
  };

  const view: TimelineView = { page: 0, span: 8, duration: 0 };
  let notes: readonly Note[] = [];
  let label: (index: number) => string = () => "";
  let shown = 0;
  let current = -1;
  let selected = -1;
  let tabStop: HTMLElement | undefined;
  let drawnPage = -1;
  let drawnSpan = -1;
  let followHoldUntil = 0;
  let scrubbing = false;
  let loopDragging = false;
  let selectMode = false;
  let loop: LoopSetting | undefined;
  let preview: { start: number; end: number } | undefined;
  let loopListener: (loop: LoopSetting | undefined) => void = () => undefined;
  let peaks: ArrayLike<number> | undefined;
  let bassPeaks: ArrayLike<number> | undefined;
  let peaksDuration = 0;
  let takes: Take[] = [];
  const blocks = new Map<number, HTMLButtonElement>();
  let playheadX = Number.NaN;
  let playheadHidden: boolean | undefined;
  let seekText = "";
  let redrawFrame = 0;

  // Ruler labels, made once.
  const ticks = [0, 1, 2, 3, 4].map((k) => {
    const tick = document.createElement("span");
    tick.className = "scale-label";
    tick.dataset.tick = String(k);
    tick.style.setProperty("--x", pct(k * 25));
    return tick;
  });
  scale?.prepend(...ticks);

  // ---- Drawing ----

  function drawPlayhead(): void {
    const hidden = view.span <= 0 || shown < view.page || shown > view.page + view.span;
    if (hidden !== playheadHidden && playhead) {
      playheadHidden = hidden;
      playhead.hidden = hidden;
    }
    if (hidden || !playhead) return;
    // Compared as the rounded number, so a frame that does not move the playhead makes no string.
    const x = Math.round(((shown - view.page) / view.span) * 1e6) / 1e4;
    if (x !== playheadX) {
      playheadX = x;
      playhead.style.transform = `translateX(${x}%)`;
    }
  }

  // The lane's blocks are made once and kept: a page turn moves them to their new notes and writes
  // only what changed, so turning a page while playing makes no elements and little garbage.
  interface Block {
    readonly button: HTMLButtonElement;
    readonly inner: HTMLSpanElement;
    index: number;
    lane: string;
    x: string;
    w: string;
  }
  const pool: Block[] = [];
  let attached = 0;  // pool[0 .. attached-1] are in the lane, in note order
  // Per line: each note's name, accessible label and title, made the first time the note is shown.
  let ariaLabels: (string | undefined)[] = [];
  let titles: (string | undefined)[] = [];
  const names: string[] = [];
  const nameOf = (midi: number) => (names[midi] ??= noteName(midi));

  function setAttribute(element: Element, name: string, value: string): void {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }

  function blockAt(slot: number): Block {
    let block = pool[slot];
    if (!block) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "timeline-note";
      const inner = document.createElement("span");
      button.append(inner);
      block = { button, inner, index: -1, lane: "", x: "", w: "" };
      pool[slot] = block;
    }
    return block;
  }

  function rebuildNotes(): void {
    const e = view.page + view.span;
    const { shown: indices, lo, hi } = visibleNotes(notes, view, current, selected);
    blocks.clear();
    let slot = 0;
    for (const i of indices) {
      const note = notes[i];
      const block = blockAt(slot);
      const { button } = block;
      const name = nameOf(note.midi);
      if (block.index !== i) {
        block.index = i;
        button.dataset.note = String(i);
      }
      if (block.inner.textContent !== name) block.inner.textContent = name;
      setAttribute(button, "aria-label", (ariaLabels[i] ??= `${name}, start ${note.start.toFixed(3)} s`));
      setAttribute(button, "aria-pressed", i === selected ? "true" : "false");
      const title = (titles[i] ??= `${name} · ${label(i)}`);
      if (button.title !== title) button.title = title;
      const left = Math.max(view.page, note.start);
      const lane = String(+laneOf(note.midi, lo, hi).toFixed(4));
      const x = pct(((left - view.page) / view.span) * 100);
      const w = pct(((Math.min(e, note.end) - left) / view.span) * 100);
      if (lane !== block.lane) button.style.setProperty("--lane", (block.lane = lane));
      if (x !== block.x) button.style.setProperty("--x", (block.x = x));
      if (w !== block.w) button.style.setProperty("--w", (block.w = w));
      button.classList.toggle("current", i === current);
      if (button.tabIndex !== -1) button.tabIndex = -1;
      if (slot >= attached) notesBox?.append(button);
      blocks.set(i, button);
      slot++;
    }
    for (let k = slot; k < attached; k++) pool[k].button.remove();
    attached = notesBox ? slot : 0;
    tabStop = undefined;
    moveTabStop();
  }

  // The note lane is one tab stop (the current note's block, else the first); arrows move inside it.
  function moveTabStop(): void {
    const next = blocks.get(current) ?? blocks.values().next().value;
    if (next === tabStop) return;
    if (tabStop) tabStop.tabIndex = -1;
    tabStop = next;
    if (next) next.tabIndex = 0;
  }

  function rebuildTakes(): void {
    const e = view.page + view.span;
    const inWindow = takes.filter((take) => take.time! >= view.page && take.time! < e).slice(-maxTakes);
    const fragment = document.createDocumentFragment();
    for (const take of inWindow) {
      const mark = document.createElement("span");
      mark.className = "take-note";
      mark.dataset.result = takeResult(take);
      const name = noteName(take.midi);
      mark.textContent = name;
      mark.title = `${name} · ${Math.round(take.cents)} ct`;
      mark.style.setProperty("--x", pct(((take.time! - view.page) / view.span) * 100));
      fragment.append(mark);
    }
    takeNotes?.replaceChildren(fragment);
    if (takeMessage) takeMessage.hidden = inWindow.length > 0;
  }

  function drawButtons(): void {
    const d = view.duration;
    if (zoomIn) zoomIn.disabled = view.span <= Math.min(0.25, d);
    if (zoomOut) zoomOut.disabled = view.span >= d;
    if (zoomAll) zoomAll.disabled = view.span >= d;
    const tooShort = d < 0.1;
    if (loopToggle) loopToggle.disabled = tooShort;
    if (loopSelect) loopSelect.disabled = tooShort;
  }

  function secondsText(time: number): string {
    return formatDecimal(time, 3);
  }

  function drawHandle(handle: HTMLButtonElement | null, time: number | undefined, edge: "start" | "end", enabled: boolean): void {
    if (!handle) return;
    const inside = time !== undefined && time >= view.page && time <= view.page + view.span && view.span > 0;
    handle.hidden = !inside;
    if (!inside) return;
    const at = ((time - view.page) / view.span) * 100;
    handle.style.setProperty("--x", pct(at));
    handle.toggleAttribute("data-enabled", enabled);
    handle.toggleAttribute("data-edge", edge === "start" ? at < 7 : at > 93);
    const name = edge === "start" ? pickText("Początek pętli", "Loop start") : pickText("Koniec pętli", "Loop end");
    const text = `${name} · ${secondsText(time)} s`;
    handle.title = text;
    handle.setAttribute("aria-label", text);
  }

  function drawLoop(): void {
    const region = preview ?? loop;
    const enabled = !!preview || !!loop?.enabled;
    loopToggle?.setAttribute("aria-pressed", String(!!loop?.enabled));
    loopSelect?.setAttribute("aria-pressed", String(selectMode));
    panel?.toggleAttribute("data-loop-select", selectMode);
    const e = view.page + view.span;
    if (loopRegion) {
      const left = region ? Math.max(region.start, view.page) : 0;
      const right = region ? Math.min(region.end, e) : 0;
      loopRegion.hidden = !region || right <= left || view.span <= 0;
      if (!loopRegion.hidden) {
        loopRegion.style.left = pct(((left - view.page) / view.span) * 100);
        loopRegion.style.width = pct(((right - left) / view.span) * 100);
        loopRegion.toggleAttribute("data-enabled", enabled);
      }
    }
    if (overviewLoop) {
      overviewLoop.hidden = !region || view.duration <= 0;
      if (region && view.duration > 0) {
        overviewLoop.style.left = pct((region.start / view.duration) * 100);
        overviewLoop.style.width = pct(((region.end - region.start) / view.duration) * 100);
        overviewLoop.toggleAttribute("data-enabled", enabled);
      }
    }
    drawHandle(startHandle, region?.start, "start", enabled);
    drawHandle(endHandle, region?.end, "end", enabled);
  }

  // Canvas sizes come from a resize observer, so drawing never forces a layout inside a frame.
  const canvasSize = new Map<HTMLCanvasElement, { width: number; height: number }>();

  function drawCanvas(canvas: HTMLCanvasElement | null, from: number, to: number, main: boolean): void {
    if (!canvas) return;
    const size = canvasSize.get(canvas);
    const ratio = Math.min(2, globalThis.devicePixelRatio || 1);
    const cssWidth = size?.width ?? 0;
    const cssHeight = size?.height ?? 0;
    const width = Math.max(1, Math.round(cssWidth * ratio));
    const height = Math.max(1, Math.round(cssHeight * ratio));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const context = canvas.getContext?.("2d");
    if (!context) return;
    context.clearRect(0, 0, width, height);
    if (!peaks || peaks.length === 0 || cssWidth <= 0 || to <= from) return;
    const contrast = document.documentElement.hasAttribute("data-high-contrast");
    const palette = contrast ? waveformColours.contrast : waveformColours.normal;
    const withBass = !!bassPeaks && bassPeaks.length > 0;
    const colour = main ? (withBass ? palette.mainUnder : palette.main) : (withBass ? palette.overUnder : palette.over);
    const bars = barCount(cssWidth);
    const pitch = width / bars;
    const barWidth = Math.max(1, pitch - ratio);
    const paint = (list: ArrayLike<number>, fill: string, threshold: number) => {
      const values = barPeaks(list, peaksDuration, from, to, bars);
      context.fillStyle = fill;
      for (let i = 0; i < bars; i++) {
        const peak = values[i];
        if (peak < threshold) continue;
        const h = Math.max(1, Math.min(1, Math.sqrt(peak)) * (height - 3));
        context.fillRect(i * pitch, (height - h) / 2, barWidth, h);
      }
    };
    paint(peaks, colour, 0);
    if (withBass) paint(bassPeaks!, main ? palette.mainBass : palette.overBass, 0.012);
  }

  function drawMainWaveform(): void {
    drawCanvas(waveCanvas, Math.max(0, view.page), view.page + view.span, true);
  }

  function drawOverviewWaveform(): void {
    drawCanvas(overviewCanvas, 0, view.duration, false);
  }

  function rebuild(): void {
    drawnPage = view.page;
    drawnSpan = view.span;
    rebuildNotes();
    const round = rulerTicks(view);
    ticks.forEach((tick, k) => {
      const at = round[k];
      tick.hidden = !at;
      if (!at) return;
      if (tick.textContent !== at.text) tick.textContent = at.text;
      tick.style.setProperty("--x", pct(at.fraction * 100));
      tick.toggleAttribute("data-end", at.fraction > 0.9);
    });
    if (overviewWindow) {
      const d = view.duration > 0 ? view.duration : 1;
      overviewWindow.style.left = pct((view.page / d) * 100);
      overviewWindow.style.width = pct((Math.min(view.span, d) / d) * 100);
    }
    drawButtons();
    drawLoop();
    drawMainWaveform();
    rebuildTakes();
    drawPlayhead();
  }

  function requestRedraw(): void {
    if (redrawFrame) return;
    redrawFrame = frames.requestFrame(() => {
      redrawFrame = 0;
      rebuild();
    });
  }
  scope.add(() => redrawFrame && frames.cancelFrame(redrawFrame));

  // ---- Operations ----

  function setTimelineNotes(list: readonly Note[], duration: number, labelOf: (index: number) => string, reset: boolean): void {
    notes = list;
    label = labelOf;
    ariaLabels = [];
    titles = [];
    const durationChanged = duration !== view.duration;
    if (reset) {
      resetView(view, list, duration);
      followHoldUntil = 0;
    } else {
      keepView(view, duration);
    }
    drawnPage = -1;
    if (overviewSeek) overviewSeek.max = String(duration);
    if (overviewNotes) {
      const fragment = document.createDocumentFragment();
      for (const cell of densityCells(list, duration)) {
        const mark = document.createElement("span");
        mark.className = "overview-note";
        mark.style.left = pct((cell / 128) * 100);
        fragment.append(mark);
      }
      overviewNotes.replaceChildren(fragment);
    }
    if (durationChanged) drawOverviewWaveform();
    if (loop && !isValidLoop(loop, duration)) drawLoop();
  }

  function updateTimeline(t: number, currentIndex: number, selectedIndex: number, follow: boolean): void {
    shown = t;
    const text = String(t);
    if (overviewSeek && text !== seekText) {
      seekText = text;
      overviewSeek.value = text;
    }
    if (follow && !scrubbing && !loopDragging && frames.now() >= followHoldUntil) {
      const page = pageFor(view, t);
      if (page !== undefined) view.page = page;
    }
    const previous = current;
    const selectionChanged = selectedIndex !== selected;
    current = currentIndex;
    selected = selectedIndex;
    const moved = view.page !== drawnPage || view.span !== drawnSpan;
    const note = notes[currentIndex];
    const hiddenCurrent = currentIndex !== previous && !!note && !blocks.has(currentIndex) &&
      note.end > view.page && note.start < view.page + view.span;
    if (moved || hiddenCurrent || selectionChanged) {
      rebuild();
      return;
    }
    if (currentIndex !== previous) {
      blocks.get(previous)?.classList.remove("current");
      blocks.get(currentIndex)?.classList.add("current");
      if (!notesBox?.contains(document.activeElement)) moveTabStop();
    }
    drawPlayhead();
  }

  function setWaveform(list: ArrayLike<number> | undefined, duration: number, bass: ArrayLike<number> | undefined): void {
    if (list === peaks && duration === peaksDuration && bass === bassPeaks) return;
    peaks = list && list.length ? list : undefined;
    bassPeaks = bass && bass.length ? bass : undefined;
    peaksDuration = duration;
    if (waveEmpty) waveEmpty.hidden = !!peaks;
    waveCanvas?.toggleAttribute("data-loaded", !!peaks);
    drawMainWaveform();
    drawOverviewWaveform();
  }

  function addTake(take: Take): void {
    if (typeof take.time !== "number" || !Number.isFinite(take.time)) return;
    takes.push(take);
    if (take.time >= view.page && take.time < view.page + view.span) rebuildTakes();
  }

  function clearTakes(): void {
    takes = [];
    rebuildTakes();
  }

  function commitLoop(range: LoopSetting | undefined): void {
    loop = range && isValidLoop(range, view.duration) ? { start: range.start, end: range.end, enabled: range.enabled } : undefined;
    preview = undefined;
    selectMode = false;
    drawLoop();
    loopListener(loop);
  }

  function zoomTo(span: number, anchor?: number): void {
    const inside = shown >= view.page && shown <= view.page + view.span && view.span > 0;
    const fraction = anchor ?? (inside ? (shown - view.page) / view.span : 0.5);
    zoomView(view, span, fraction);
    followHoldUntil = 0;
    requestRedraw();
  }

  // ---- Buttons ----

  listen(zoomOut, "click", () => zoomTo(view.span * 2));
  listen(zoomIn, "click", () => zoomTo(view.span / 2));
  listen(zoomAll, "click", () => zoomTo(view.duration));
  listen(loopToggle, "click", () => {
    if (loop) commitLoop({ ...loop, enabled: !loop.enabled });
    else commitLoop(windowLoop(view.page, view.span, view.duration));
  });
  listen(loopSelect, "click", () => {
    selectMode = !selectMode;
    drawLoop();
  });
  listen(panel, "keydown", (event) => {
    if ((event as KeyboardEvent).key === "Escape" && selectMode) {
      selectMode = false;
      drawLoop();
    }
  });

  // Arrow keys step from the focused note to its neighbour and seek there, as the wheel steps.
  const noteSteps: Record<string, number> = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 };
  listen(notesBox, "keydown", (event) => {
    const key = event as KeyboardEvent;
    const block = key.target instanceof Element ? key.target.closest<HTMLElement>(".timeline-note") : null;
    const step = key.key === "Home" ? -Infinity : key.key === "End" ? Infinity : noteSteps[key.key];
    if (!block || step === undefined || key.altKey || key.ctrlKey || key.metaKey || !sliderEnabled()) return;
    key.preventDefault();
    const target = Math.max(0, Math.min(notes.length - 1, Number(block.dataset.note) + step));
    const note = notes[target];
    if (!note) return;
    callbacks.seek(note.start);
    const landed = blocks.get(target) ?? tabStop;
    if (landed && landed !== tabStop) {
      if (tabStop) tabStop.tabIndex = -1;
      tabStop = landed;
      landed.tabIndex = 0;
    }
    landed?.focus();
  });

  // ---- Pointer and wheel on the lanes ----

  const laneOf_ = (target: EventTarget | null) => (target instanceof Element ? target.closest<HTMLElement>(".lane") : null);
  const onHandle = (target: EventTarget | null) => target instanceof Element && !!target.closest(".loop-handle");
  function fractionIn(lane: HTMLElement, clientX: number): number {
    const rect = lane.getBoundingClientRect();
    return rect.width > 0 ? (clientX - rect.left - lane.clientLeft) / rect.width : 0;
  }
  const timeIn = (lane: HTMLElement, clientX: number) => timeAtFraction(view, fractionIn(lane, clientX));
  function noteStartAt(target: EventTarget | null): number | undefined {
    const block = target instanceof Element ? target.closest<HTMLElement>(".timeline-note") : null;
    const note = block ? notes[Number(block.dataset.note)] : undefined;
    return note?.start;
  }
  const sliderEnabled = () => !!overviewSeek && !overviewSeek.disabled;

  // Loop drawing runs in the capture phase on the grid, ahead of the lanes' scrub handling.
  let loopAnchor = 0;
  let loopLane: HTMLElement | null = null;
  let swallowClick = false;
  listen(grid, "pointerdown", (event) => {
    const pointer = event as PointerEvent;
    const lane = laneOf_(pointer.target);
    if (!lane || onHandle(pointer.target) || !pointer.isPrimary || pointer.button !== 0) return;
    if (!(selectMode || pointer.shiftKey) || !loopToggle || loopToggle.disabled) return;
    if (lane.getBoundingClientRect().width <= 0) return;
    pointer.stopPropagation();
    pointer.preventDefault();
    lane.setPointerCapture?.(pointer.pointerId);
    loopDragging = true;
    loopLane = lane;
    loopAnchor = timeIn(lane, pointer.clientX);
    preview = drawnRange(loopAnchor, loopAnchor, view.page, view.span, view.duration);
    drawLoop();
  }, { capture: true });
  listen(grid, "pointermove", (event) => {
    if (!loopDragging || !loopLane || handleDrag) return;
    const pointer = event as PointerEvent;
    preview = drawnRange(loopAnchor, timeIn(loopLane, pointer.clientX), view.page, view.span, view.duration);
    drawLoop();
  });
  function endLoopDraw(commit: boolean): void {
    if (!loopDragging || handleDrag) return;
    loopDragging = false;
    loopLane = null;
    const range = preview;
    preview = undefined;
    // Only a release is followed by a click; a cancelled draw has none to swallow.
    swallowClick = commit;
    if (commit && range && isValidLoop({ ...range, enabled: true }, view.duration)) commitLoop({ ...range, enabled: true });
    else drawLoop();
  }
  listen(grid, "pointerup", () => endLoopDraw(true));
  listen(grid, "pointercancel", () => endLoopDraw(false));
  listen(grid, "lostpointercapture", () => endLoopDraw(false));

  // Scrubbing: press auditions, a drag scrubs once per frame, release ends the audition.
  interface Gesture { lane: HTMLElement; id: number; mouse: boolean; x: number; dragging: boolean; lastSent?: number; pending?: number }
  let gesture: Gesture | undefined;
  let scrubFrame = 0;
  let clickHandled = false;
  function endGesture(finalX: number | undefined): void {
    const active = gesture;
    if (!active) return;
    gesture = undefined;
    if (scrubFrame) frames.cancelFrame(scrubFrame);
    scrubFrame = 0;
    if (active.dragging && finalX !== undefined) callbacks.scrub(timeIn(active.lane, finalX));
    // A release is followed by a click, which the press or drag has handled; a cancel or blur is not.
    if (finalX === undefined) clickHandled = false;
    else if (active.dragging) clickHandled = true;
    if (active.mouse) {
      scrubbing = false;
      callbacks.release();
    }
  }
  for (const lane of lanes) {
    listen(lane, "pointerdown", (event) => {
      const pointer = event as PointerEvent;
      if (onHandle(pointer.target) || !pointer.isPrimary || pointer.button !== 0 || !sliderEnabled()) return;
      const mouse = pointer.pointerType === "mouse";
      gesture = { lane, id: pointer.pointerId, mouse, x: pointer.clientX, dragging: false };
      clickHandled = mouse;
      if (mouse) {
        // From the press on, so a release anywhere (even off the lane) ends the audition.
        capture(lane, pointer.pointerId);
        scrubbing = true;
        callbacks.press(noteStartAt(pointer.target) ?? timeIn(lane, pointer.clientX));
      }
    });
    listen(lane, "pointermove", (event) => {
      const pointer = event as PointerEvent;
      const active = gesture;
      if (!active || active.lane !== lane || pointer.pointerId !== active.id || !(pointer.buttons & 1)) return;
      if (!active.dragging) {
        if (Math.abs(pointer.clientX - active.x) < dragThreshold) return;
        active.dragging = true;
        capture(lane, pointer.pointerId);
      }
      active.pending = pointer.clientX;
      if (scrubFrame) return;
      scrubFrame = frames.requestFrame(() => {
        scrubFrame = 0;
        if (gesture !== active || active.pending === undefined) return;
        const t = timeIn(lane, active.pending);
        if (t !== active.lastSent) {
          active.lastSent = t;
          callbacks.scrub(t);
        }
      });
    });
    listen(lane, "pointerup", (event) => {
      if (gesture?.lane === lane) endGesture((event as PointerEvent).clientX);
    });
    listen(lane, "pointercancel", () => {
      if (gesture?.lane === lane) endGesture(undefined);
    });
    listen(lane, "click", (event) => {
      const click = event as MouseEvent;
      if (onHandle(click.target)) return;
      if (swallowClick) {
        swallowClick = false;
        return;
      }
      if (clickHandled) {
        clickHandled = false;
        return;
      }
      if (!sliderEnabled()) return;
      callbacks.scrub(noteStartAt(click.target) ?? timeIn(lane, click.clientX));
    });
    listen(lane, "wheel", (event) => onWheel(lane, event as WheelEvent), { passive: false });
  }
  listen(window, "blur", () => endGesture(undefined));

  function capture(lane: HTMLElement, pointerId: number): void {
    try {
      lane.setPointerCapture?.(pointerId);
    } catch {
      // The pointer is already gone (released before this ran): its release has been seen.
    }
  }

  function onWheel(lane: HTMLElement, wheel: WheelEvent): void {
    if (!sliderEnabled() || view.duration <= 0 || (wheel.deltaX === 0 && wheel.deltaY === 0)) return;
    wheel.preventDefault();
    const width = lane.getBoundingClientRect().width;
    const unit = wheel.deltaMode === 1 ? 16 : wheel.deltaMode === 2 ? width : 1;
    const dx = wheel.deltaX * unit;
    const dy = wheel.deltaY * unit;
    if (wheel.ctrlKey || wheel.metaKey) {
      const delta = dy !== 0 ? dy : dx;
      zoomTo(view.span * Math.exp(Math.min(1, Math.max(-1, delta * 0.004))), Math.min(1, Math.max(0, fractionIn(lane, wheel.clientX))));
      return;
    }
    if (dx !== 0 && Math.abs(dx) >= Math.abs(dy)) {
      if (width <= 0) return;
      view.page = clampPage(view.page + (dx / width) * view.span, view.span, view.duration);
      followHoldUntil = frames.now() + followHoldMs;
      requestRedraw();
      return;
    }
    const at = shown + 0.001;
    const n = noteIndexAt(notes, at);
    const target = dy < 0 ? n - 1 : notes[n] && notes[n].start <= at ? n + 1 : n;
    const note = notes[target];
    if (target >= 0 && note) callbacks.seek(note.start);
  }

  // ---- Loop handles ----

  let handleDrag: { edge: "start" | "end"; x: number; width: number; from: LoopSetting; id: number } | undefined;
  for (const [handle, edge] of [[startHandle, "start"], [endHandle, "end"]] as const) {
    if (!handle) continue;
    listen(handle, "pointerdown", (event) => {
      const pointer = event as PointerEvent;
      if (!loop || !pointer.isPrimary || pointer.button !== 0 || !scale) return;
      pointer.stopPropagation();
      pointer.preventDefault();
      handle.setPointerCapture?.(pointer.pointerId);
      handleDrag = { edge, x: pointer.clientX, width: scale.getBoundingClientRect().width, from: loop, id: pointer.pointerId };
      loopDragging = true;
    });
    listen(handle, "pointermove", (event) => {
      const pointer = event as PointerEvent;
      if (!handleDrag || handleDrag.edge !== edge || handleDrag.width <= 0) return;
      const offset = ((pointer.clientX - handleDrag.x) / handleDrag.width) * view.span;
      const moved = moveEdge(handleDrag.from, edge, handleDrag.from[edge] + offset, view.duration);
      preview = { start: moved.start, end: moved.end };
      drawLoop();
    });
    const finish = (commit: boolean) => {
      if (!handleDrag || handleDrag.edge !== edge) return;
      const range = preview;
      const from = handleDrag.from;
      handleDrag = undefined;
      loopDragging = false;
      preview = undefined;
      if (commit && range && isValidLoop({ ...range, enabled: from.enabled }, view.duration)) {
        commitLoop({ ...range, enabled: from.enabled });
      } else drawLoop();
    };
    listen(handle, "pointerup", () => finish(true));
    listen(handle, "pointercancel", () => finish(false));
    listen(handle, "lostpointercapture", () => finish(false));
    listen(handle, "click", (event) => event.stopPropagation());
    listen(handle, "keydown", (event) => {
      const key = event as KeyboardEvent;
      if (!loop || (key.key !== "ArrowLeft" && key.key !== "ArrowRight")) return;
      key.preventDefault();
      const step = (key.shiftKey ? 0.5 : 0.05) * (key.key === "ArrowLeft" ? -1 : 1);
      commitLoop(moveEdge(loop, edge, loop[edge] + step, view.duration));
      // A handle nudged out of the window would be hidden and lose the keyboard: bring it into view.
      const at = loop?.[edge];
      if (at !== undefined && (at < view.page || at > view.page + view.span)) {
        view.page = clampPage(at - view.span / 2, view.span, view.duration);
        followHoldUntil = frames.now() + followHoldMs;
        rebuild();
        drawLoop();
      }
      handle.focus();
    });
  }

  // ---- Observers ----

  if (typeof ResizeObserver === "function") {
    const observer = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const canvas = entry.target as HTMLCanvasElement;
        canvasSize.set(canvas, { width: entry.contentRect.width, height: entry.contentRect.height });
        if (canvas === waveCanvas) drawMainWaveform();
        else drawOverviewWaveform();
      }
    });
    for (const canvas of [waveCanvas, overviewCanvas]) if (canvas) observer.observe(canvas);
    scope.observe(observer);
  }
  if (typeof MutationObserver === "function") {
    const contrast = new MutationObserver(() => {
      drawMainWaveform();
      drawOverviewWaveform();
    });
    contrast.observe(document.documentElement, { attributes: true, attributeFilter: ["data-high-contrast"] });
    scope.observe(contrast);
  }
  onLanguageChange(drawLoop, scope);

  rebuild();

  return {
    setTimelineNotes, updateTimeline, setWaveform, addTake, clearTakes,
    cancelFollowHold: () => {
      followHoldUntil = 0;
    },
    currentLoop: () => loop,
    commitLoop,
    clearLoop: () => {
      loop = undefined;
      preview = undefined;
      drawLoop();
    },
    isLoopDragging: () => loopDragging,
    setLoopListener: (listener) => {
      loopListener = listener;
    },
    zoomTo,
    view,
    dispose: () => scope.dispose(),
  };
}
