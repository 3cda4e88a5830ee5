// The look-ahead layer on the fretboard: up to five ghost spots for the positions coming up within a
// short window, a dashed path through the next three and the hand band of the first fretted one.
// Spots sit in the canonical frame (the style sheet mirrors them); the path is drawn for both axes.
import { attachKnobDrag } from "../audio/knob";
import type { FingerPosition } from "../core/core";
import type { LoopSetting } from "../model/loop";
import { noteIndexAt, type Note } from "../model/note";
import { byId } from "../shell/dom";
import { formatOneDecimal, onLanguageChange } from "../shell/i18n";
import { Scope } from "../shell/scope";
import { readSetting, writeSetting } from "../shell/storage";
import { fretX, placePosition, type NeckOrientation } from "./fretboard-geometry";

export const forecastKey = "var-nok-forecast";
export const forecastSecondsKey = "var-nok-forecast-seconds";
const defaultWindow = 0.9;
const maxSpots = 5;
const microsecond = 1e-6;
const svgNamespace = "http://www.w3.org/2000/svg";

export interface UpcomingPosition {
  readonly position: FingerPosition;
  readonly delay: number;
}


/** Walks forward from `from` to `to`, adding distinct spots (string and fret) until the list holds five. */
export function collectUpcoming(
  notes: readonly Note[], fingering: readonly FingerPosition[], from: number, to: number, reference: number,
  into: UpcomingPosition[],
): void {
  for (let i = noteIndexAt(notes, from); i < notes.length && into.length < maxSpots; i++) {
    const note = notes[i];
    if (note.start > to) break;
    if (note.start < from) continue;
    const position = fingering[i];
    if (!position || into.some((entry) => entry.position.fret === position.fret && entry.position.string === position.string)) continue;
    into.push({ position, delay: note.start - reference });
  }
}

/** Upcoming positions for song time t with a window of W song seconds, continuing across a loop wrap. */
export function upcomingPositions(
  notes: readonly Note[], fingering: readonly FingerPosition[], t: number, span: number, loop: LoopSetting | undefined,
): UpcomingPosition[] {
  const horizon = t + span;
  const looping = !!loop && loop.enabled && loop.start <= t && t < loop.end;
  const list: UpcomingPosition[] = [];
  collectUpcoming(notes, fingering, t + microsecond, looping ? Math.min(horizon, loop!.end - microsecond) : horizon, t, list);
  if (looping && horizon >= loop!.end) {
    collectUpcoming(notes, fingering, loop!.start, Math.min(loop!.start + (horizon - loop!.end), loop!.end - microsecond),
      t - loop!.end + loop!.start, list);
  }
  return list;
}

/** The hand band of the first fretted position among the first three: four frets from its anchor. */
export function handBand(list: readonly UpcomingPosition[]): { start: number; length: number; fretted: boolean } {
  const fretted = list.slice(0, 3).find((entry) => entry.position.fret > 0)?.position;
  if (!fretted) return { start: 0, length: 0, fretted: false };
  const start = fretX(fretted.anchor - 1);
  return { start, length: fretX(Math.min(21, fretted.anchor + 3)) - start, fretted: true };
}

/** Parses a stored window: a number from 0.5 to 2 inclusive, otherwise nothing. */
export function storedWindow(text: string | null): number | undefined {
  if (text === null || text.trim() === "") return undefined;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0.5 && value <= 2 ? value : undefined;
}

export interface LookAhead {
  drawLookAhead(
    notes: readonly Note[], fingering: readonly FingerPosition[], t: number, tempo: number,
    current: FingerPosition | undefined, loop: LoopSetting | undefined,
  ): void;
  dispose(): void;
}

const canonical = (orientation: NeckOrientation) => ({ orientation, invertStrings: false, leftHanded: false });
const pct = (value: number) => `${+value.toFixed(3)}%`;

export function initLookAhead(redraw: () => void, scope = new Scope()): LookAhead {
  const board = byId("fretboard");
  const toggle = byId<HTMLInputElement>("forecast-toggle");
  const range = byId<HTMLInputElement>("forecast-window");
  const readout = byId<HTMLOutputElement>("forecast-seconds");
  const knob = range?.closest<HTMLElement>(".kick-knob") ?? null;

  // The layer: two trajectory drawings (one per neck axis) and five spots, hidden at first.
  const layer = document.createElement("div");
  layer.className = "forecast-layer";
  layer.setAttribute("aria-hidden", "true");
  const drawings = (["horizontal", "vertical"] as const).map((axis) => {
    const svg = document.createElementNS(svgNamespace, "svg");
    svg.setAttribute("class", "forecast-trajectory");
    svg.setAttribute("data-axis", axis);
    svg.setAttribute("viewBox", "0 0 100 100");
    svg.setAttribute("preserveAspectRatio", "none");
    const band = document.createElementNS(svgNamespace, "rect");
    const path = document.createElementNS(svgNamespace, "polyline");
    svg.append(band, path);
    layer.append(svg);
    return { axis, band, path };
  });
  const spots = Array.from({ length: maxSpots }, () => {
    const spot = document.createElement("span");
    spot.className = "place forecast-spot";
    spot.hidden = true;
    layer.append(spot);
    return spot;
  });
  board?.append(layer);
  scope.add(() => layer.remove());

  let seconds = defaultWindow;
  let lastKey = "";

  const on = () => toggle?.checked ?? true;

  function refreshControls(): void {
    const text = `${formatOneDecimal(seconds)} s`;
    if (readout) readout.value = text;
    range?.setAttribute("aria-valuetext", text);
    knob?.style.setProperty("--turn", `${+(-140 + ((seconds - 0.5) / 1.5) * 280).toFixed(3)}deg`);
    if (range) range.disabled = !on();
    layer.hidden = !on();
  }

  function store(): void {
    writeSetting(forecastKey, on() ? "on" : "off");
    if (range) writeSetting(forecastSecondsKey, range.value);
  }

  function changed(): void {
    if (range) seconds = Number(range.value);
    refreshControls();
    store();
    redraw();
  }

  // Restore both settings before wiring.
  if (toggle) toggle.checked = readSetting(forecastKey) !== "off";
  const restored = storedWindow(readSetting(forecastSecondsKey));
  if (restored !== undefined) seconds = restored;
  if (range) {
    range.value = String(seconds);
    seconds = Number(range.value);
  }
  refreshControls();

  if (toggle) scope.listen(toggle, "change", changed);
  if (range) scope.listen(range, "input", changed);
  if (knob && range) {
    attachKnobDrag(scope, knob, range, {
      perPixel: 0.02,
      settle: (value) => Math.min(2, Math.max(0.5, Math.round(value * 10) / 10)),
      read: () => Number(range.value),
      write: (value) => {
        range.value = String(value);
        changed();
      },
    });
  }
  onLanguageChange(refreshControls, scope);

  // What each spot shows, so a frame writes only what moved: a spot keeps its place while it nears.
  const spotShown = spots.map(() => ({ string: -1, fret: -1, opacity: "", size: "" }));

  function placeSpots(list: readonly UpcomingPosition[], span: number): void {
    for (let i = 0; i < maxSpots; i++) {
      const spot = spots[i];
      const entry = list[i];
      if (!entry) {
        if (!spot.hidden) spot.hidden = true;
        continue;
      }
      const shown = spotShown[i];
      const { string, fret } = entry.position;
      if (spot.hidden) spot.hidden = false;
      if (string !== shown.string || fret !== shown.fret) {
        const point = placePosition(string, fret, canonical("horizontal"));
        shown.string = string;
        shown.fret = fret;
        spot.dataset.string = String(string);
        spot.dataset.fret = String(fret);
        spot.style.setProperty("--along", pct(point.x));
        spot.style.setProperty("--across", pct(point.y));
      }
      const closeness = 1 - Math.min(1, entry.delay / span);
      const opacity = String(+(0.14 + 0.51 * closeness).toFixed(4));
      const size = String(+(0.62 + 0.38 * closeness).toFixed(4));
      if (opacity !== shown.opacity) spot.style.opacity = shown.opacity = opacity;
      if (size !== shown.size) spot.style.setProperty("--ghost-size", (shown.size = size));
    }
  }

  function drawTrajectory(list: readonly UpcomingPosition[], current: FingerPosition | undefined): void {
    const next = list.slice(0, 3).map((entry) => entry.position);
    const band = handBand(list);
    const points = current && next.length > 0 ? [current, ...next] : next;
    const key = points.map((p) => `${p.string}:${p.fret}`).join(" ") + `|${band.start}|${band.length}`;
    if (key === lastKey) return;
    lastKey = key;
    for (const { axis, band: rect, path } of drawings) {
      path.setAttribute("points", points.map((p) => {
        const { x, y } = placePosition(p.string, p.fret, canonical(axis));
        return `${+x.toFixed(3)},${+y.toFixed(3)}`;
      }).join(" "));
      const start = String(+band.start.toFixed(3));
      const length = String(+band.length.toFixed(3));
      const attributes = axis === "horizontal"
        ? { x: start, y: "16", width: length, height: "68", rx: "0.9", ry: "2.4" }
        : { x: "14", y: start, width: band.fretted ? "72" : "0", height: length, rx: "2.4", ry: "0.9" };
      for (const [name, value] of Object.entries(attributes)) rect.setAttribute(name, value);
    }
  }

  function drawLookAhead(
    notes: readonly Note[], fingering: readonly FingerPosition[], t: number, tempo: number,
    current: FingerPosition | undefined, loop: LoopSetting | undefined,
  ): void {
    if (!on()) return;
    const span = seconds * tempo;
    const list = upcomingPositions(notes, fingering, t, span, loop);
    placeSpots(list, span);
    drawTrajectory(list, current);
  }

  return { drawLookAhead, dispose: () => scope.dispose() };
}
