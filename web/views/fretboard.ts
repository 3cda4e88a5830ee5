// The fretboard: a neck built once from percentages of its box, two markers, an aura, the vibrating
// string and the hand-off dot. Orientation and mirroring are the style sheet's (through the layout's
// --fret-order, --string-order and data-neck), so nothing here is rebuilt when they change.
import type { FingerPosition } from "../core/core";
import { fretCount, noteName, tuning, type Note } from "../model/note";
import { formatOneDecimal, pickText } from "../shell/i18n";
import {
  fretMiddle, fretX, landmarkFrets, markerPoint, samePlace, stringAcross, type Point,
} from "./fretboard-geometry";

const svgNamespace = "http://www.w3.org/2000/svg";
const prepareWindow = 2.5;
const beatWindow = 0.36;
const pulseSeconds = 0.24;

export function positionText(position: FingerPosition): string {
  const name = tuning[position.string].name;
  if (position.fret === 0) return pickText(`Pusta struna ${name}`, `Open ${name} string`);
  return pickText(
    `Struna ${name} · próg ${position.fret} · palec ${position.finger}`,
    `${name} string · fret ${position.fret} · finger ${position.finger}`,
  );
}

export interface FretboardCards {
  readonly currentNote: Element;
  readonly currentPosition: Element;
  readonly nextNote: Element;
  readonly nextPosition: Element;
  readonly shift: Element;
  /** Highlighted while the next note is being prepared. */
  readonly nextCard: Element | null;
}

export interface FretboardView {
  showNotes(
    current: Note | undefined,
    next: Note | undefined,
    currentPosition: FingerPosition | undefined,
    nextPosition: FingerPosition | undefined,
    lastPosition: FingerPosition | undefined,
  ): void;
  animateFrame(t: number, current: Note | undefined, nextOnset: number | undefined, tempo: number): void;
}

const pct = (value: number) => `${+value.toFixed(3)}%`;

function place(element: HTMLElement | SVGElement, point: Point): void {
  element.style.setProperty("--along", pct(point.along));
  element.style.setProperty("--across", pct(point.across));
}

function div(className: string, parent: Element): HTMLDivElement {
  const element = document.createElement("div");
  element.className = className;
  parent.append(element);
  return element;
}

function svgChild<K extends keyof SVGElementTagNameMap>(parent: Element, tag: K, attributes: Record<string, string>) {
  const element = document.createElementNS(svgNamespace, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  parent.append(element);
  return element;
}

/** A horizontal point list "x,y …" turned for the vertical neck: (x, y) → (100 − y, x). */
function outline(root: Element, axis: "horizontal" | "vertical"): SVGLineElement {
  const svg = svgChild(root, "svg", {
    class: "neck-outline", "data-axis": axis, viewBox: "0 0 100 100", preserveAspectRatio: "none", "aria-hidden": "true",
  });
  const vertical = axis === "vertical";
  svgChild(svg, "polygon", {
    class: "neck-headstock", points: vertical ? "78.4,0.8 81,9 19,9 21.6,0.8" : "0.8,21.6 9,19 9,81 0.8,78.4",
  });
  svgChild(svg, "polygon", {
    class: "neck-binding", points: vertical ? "81,9 90.2,99 9.8,99 19,9" : "9,19 99,9.8 99,90.2 9,81",
  });
  svgChild(svg, "polyline", { class: "neck-bevel", points: vertical ? "19,9 9.8,99" : "9,19 99,9.8" });
  return svgChild(svg, "line", { class: "string-pluck", x1: "0", y1: "0", x2: "0", y2: "0", opacity: "0" });
}

// The text each position card shows, so a note change that keeps it writes nothing.
const shownPositions = new WeakMap<Element, string>();

/** A card's position text, each " · " part unbreakable, so a narrow card wraps between parts ("finger 2" stays whole). */
function writePosition(element: Element, position: FingerPosition | undefined): void {
  const text = position ? positionText(position) : "";
  if (shownPositions.get(element) === text) return;
  shownPositions.set(element, text);
  const parts = text ? text.split(" · ") : [];
  const spans = element.children;
  // The same number of parts: the spans stay and only their texts change.
  if (spans.length === parts.length && element.childNodes.length === Math.max(0, 2 * parts.length - 1)) {
    parts.forEach((part, i) => {
      if (spans[i].textContent !== part) spans[i].textContent = part;
    });
    return;
  }
  element.replaceChildren(...parts.flatMap((part, i) => {
    const span = document.createElement("span");
    span.textContent = part;
    return i === 0 ? [span] : [" · ", span];
  }));
}

/** Writes custom properties and attributes only when their text changes: per-frame work stays tiny. */
class Writer {
  private readonly last = new Map<string, string>();
  private readonly numbers = new Map<string, number>();
  constructor(private readonly element: HTMLElement | SVGElement) {}
  property(name: string, value: string): void {
    if (this.last.get(name) === value) return;
    this.last.set(name, value);
    this.element.style.setProperty(name, value);
  }
  attribute(name: string, value: string): void {
    if (this.last.get(name) === value) return;
    this.last.set(name, value);
    this.element.setAttribute(name, value);
  }
  /** A number rounded to four places; compared as a number, so an unchanged frame makes no string. */
  numberProperty(name: string, value: number): void {
    const rounded = Math.round(value * 1e4) / 1e4;
    if (this.numbers.get(name) === rounded) return;
    this.numbers.set(name, rounded);
    this.property(name, String(rounded));
  }
  flag(name: string, on: boolean): void {
    const value = on ? "1" : "";
    if (this.last.get(name) === value) return;
    this.last.set(name, value);
    this.element.toggleAttribute(name, on);
  }
}

const round = (value: number, digits = 4) => String(+value.toFixed(digits));

export function buildFretboard(root: HTMLElement, cards: FretboardCards, reducedMotion: () => boolean): FretboardView {
  const backdrop = div("neck-backdrop", root);
  div("neck-surface", backdrop);
  const plucks = [outline(root, "horizontal"), outline(root, "vertical")].map((line) => new Writer(line));

  const wires: HTMLElement[] = [];
  const edgeSpan = fretX(fretCount) - fretX(0);
  for (let n = 0; n <= fretCount; n++) {
    const wire = div("fret-wire", root);
    wire.dataset.fret = String(n);
    wire.style.setProperty("--along", pct(fretX(n)));
    wire.style.setProperty("--edge", pct(19 - (9 * (fretX(n) - fretX(0))) / edgeSpan));
    wires.push(wire);
    if (n === 0) continue;
    const landmark = landmarkFrets.includes(n);
    const label = div("place fret-label", root);
    label.dataset.fret = String(n);
    label.textContent = String(n);
    label.toggleAttribute("data-landmark", landmark);
    place(label, { along: fretMiddle(n), across: 95.8 });
    if (!landmark) continue;
    for (const across of n === 12 ? [32, 68] : [50]) {
      const dot = div("place fret-dot", root);
      dot.dataset.fret = String(n);
      place(dot, { along: fretMiddle(n), across });
    }
  }

  const strings: HTMLElement[] = [];
  tuning.forEach((entry, s) => {
    const r = stringAcross(s, 3);
    const q = stringAcross(s, 99);
    const h = 0.8 - 0.13 * s;
    const points: [number, number][] = [[3, r - h], [99, q - h], [99, q + h], [3, r + h]];
    const string = div("neck-string", root);
    string.dataset.string = entry.name;
    string.style.setProperty("--horizontal", points.map(([x, y]) => `${pct(x)} ${pct(y)}`).join(", "));
    string.style.setProperty("--vertical", points.map(([x, y]) => `${pct(100 - y)} ${pct(x)}`).join(", "));
    strings.push(string);
    const label = div("place string-label", root);
    label.dataset.string = entry.name;
    label.textContent = entry.name;
    place(label, { along: 1.8, across: r });
  });

  const aura = div("place note-aura", root);
  aura.hidden = true;
  const handoff = div("fret-handoff", root);
  const nextMarker = div("place marker", root);
  nextMarker.dataset.kind = "next";
  const currentMarker = div("place marker", root);
  currentMarker.dataset.kind = "current";
  for (const marker of [nextMarker, currentMarker]) marker.hidden = true;

  const currentWriter = new Writer(currentMarker);
  const nextWriter = new Writer(nextMarker);
  const auraWriter = new Writer(aura);
  const handoffWriter = new Writer(handoff);
  const nextCardWriter = cards.nextCard instanceof HTMLElement ? new Writer(cards.nextCard) : null;

  let kept: FingerPosition | undefined;
  let path: readonly [Point, Point] | null = null;
  let shiftText = "";
  let shownShift: string | null = null;
  let litWire: HTMLElement | undefined;
  let litString: HTMLElement | undefined;

  // A marker's state as last written: a note change that keeps a marker where it is touches nothing.
  const markerShown = new Map<HTMLElement, { finger: number; fret: number; string: number } | null>();

  function showMarker(marker: HTMLElement, writer: Writer, position: FingerPosition | undefined): void {
    const shown = markerShown.get(marker);
    if (!position) {
      if (shown !== null) marker.hidden = true;
      markerShown.set(marker, null);
      return;
    }
    if (shown === null || shown === undefined) marker.hidden = false;
    if (shown?.finger !== position.finger) marker.textContent = String(position.finger);
    if (shown?.fret !== position.fret) marker.dataset.fret = String(position.fret);
    if (shown?.fret !== position.fret || shown?.string !== position.string) {
      const point = markerPoint(position.string, position.fret);
      writer.property("--along", pct(point.along));
      writer.property("--across", pct(point.across));
    }
    markerShown.set(marker, { finger: position.finger, fret: position.fret, string: position.string });
  }

  function showNotes(
    current: Note | undefined,
    next: Note | undefined,
    currentPosition: FingerPosition | undefined,
    nextPosition: FingerPosition | undefined,
    lastPosition: FingerPosition | undefined,
  ): void {
    kept = currentPosition;
    showMarker(currentMarker, currentWriter, currentPosition);
    showMarker(nextMarker, nextWriter, nextPosition);
    if (aura.hidden !== !currentPosition) aura.hidden = !currentPosition;
    if (currentPosition) {
      const point = markerPoint(currentPosition.string, currentPosition.fret);
      auraWriter.property("--along", pct(point.along));
      auraWriter.property("--across", pct(point.across));
    }
    nextWriter.flag("data-coincident", samePlace(currentPosition, nextPosition));

    const wire = currentPosition ? wires[currentPosition.fret] : undefined;
    const string = currentPosition ? strings[currentPosition.string] : undefined;
    if (wire !== litWire) {
      litWire?.classList.remove("active-fret");
      wire?.classList.add("active-fret");
      litWire = wire;
    }
    if (string !== litString) {
      litString?.classList.remove("active-string");
      string?.classList.add("active-string");
      litString = string;
    }

    const from = currentPosition ?? lastPosition;
    const moves = !!from && !!nextPosition && !samePlace(from, nextPosition);
    path = moves ? [markerPoint(from.string, from.fret), markerPoint(nextPosition.string, nextPosition.fret)] : null;

    const currentName = current ? noteName(current.midi) : pickText("Pauza", "Rest");
    const nextName = next ? noteName(next.midi) : "—";
    if (cards.currentNote.textContent !== currentName) cards.currentNote.textContent = currentName;
    if (cards.nextNote.textContent !== nextName) cards.nextNote.textContent = nextName;
    writePosition(cards.currentPosition, currentPosition);
    writePosition(cards.nextPosition, nextPosition);

    const d = from && nextPosition ? nextPosition.anchor - from.anchor : 0;
    shiftText = d > 0
      ? pickText("Dłoń w stronę korpusu", "Shift toward the body")
      : d < 0 ? pickText("Dłoń w stronę główki", "Shift toward the headstock") : "";
    shownShift = null;
  }

  function animateFrame(t: number, current: Note | undefined, nextOnset: number | undefined, tempo: number): void {
    const hasNext = nextOnset !== undefined;
    const wait = hasNext ? Math.max(0, (nextOnset - t) / tempo) : 0;
    const preparing = !current && hasNext && wait <= prepareWindow;
    const beat = hasNext ? Math.max(0, 1 - wait / beatWindow) : 0;
    nextWriter.flag("data-prepare", preparing);
    nextWriter.flag("data-imminent", beat >= 0.75);
    nextCardWriter?.flag("data-prepare", preparing);

    const text = !current && hasNext ? pickText(`Za ${formatOneDecimal(wait)} s`, `In ${formatOneDecimal(wait)} s`) : shiftText;
    if (text !== shownShift) {
      shownShift = text;
      cards.shift.textContent = text;
    }
    if (reducedMotion()) return;

    const u = current ? Math.min(1, Math.max(0, (t - current.start) / (pulseSeconds * tempo))) : 1;
    const eased = 1 - (1 - u) ** 3;
    currentWriter.numberProperty("--pulse-scale", 1 + 1.1 * eased);
    currentWriter.numberProperty("--pulse-alpha", 0.88 * (1 - u));
    auraWriter.numberProperty("--aura-opacity", current ? 0.34 + 0.56 * (1 - u) : 0);
    auraWriter.numberProperty("--aura-scale", 0.88 + 0.52 * eased);
    nextWriter.numberProperty("--beat", beat);

    if (current && kept && u < 1) {
      const x0 = fretX(kept.fret);
      const y0 = stringAcross(kept.string, x0) + Math.sin(6 * Math.PI * u) * (1 - u) ** 2 * 1.15;
      const y1 = stringAcross(kept.string, 99);
      const opacity = round(0.85 * (1 - u));
      const [horizontal, vertical] = plucks;
      horizontal.attribute("x1", round(x0)); horizontal.attribute("y1", round(y0));
      horizontal.attribute("x2", "99"); horizontal.attribute("y2", round(y1));
      vertical.attribute("x1", round(100 - y0)); vertical.attribute("y1", round(x0));
      vertical.attribute("x2", round(100 - y1)); vertical.attribute("y2", "99");
      for (const line of plucks) line.attribute("opacity", opacity);
    } else {
      for (const line of plucks) line.attribute("opacity", "0");
    }

    const f = preparing ? 1 - wait / prepareWindow : beat;
    if (path && f > 0) {
      const p = f * f * (3 - 2 * f);
      const [from, to] = path;
      handoffWriter.property("--along", pct(from.along + (to.along - from.along) * p));
      handoffWriter.property("--across", pct(from.across + (to.across - from.across) * p));
      handoffWriter.property("--handoff-opacity", round(0.85 * Math.sin(Math.PI * f)));
    } else {
      handoffWriter.property("--handoff-opacity", "0");
    }
  }

  return { showNotes, animateFrame };
}
