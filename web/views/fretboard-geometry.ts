// The neck's canonical frame: every coordinate is a percentage of the #fretboard box, "along" from the
// headstock (0) to the body (100), "across" from top (0) to bottom (100), G string on top, E at the bottom.
import type { FingerPosition } from "../core/core";
import { fretCount } from "../model/note";

const scaleLength = 864;

/** Millimetres from the nut to fret n on an 864 mm scale in equal temperament. */
export function fretDistance(n: number): number {
  return scaleLength * (1 - 2 ** (-n / 12));
}

const lastFret = fretDistance(fretCount);

export function fretX(n: number): number {
  return 9 + (88.5 * fretDistance(n)) / lastFret;
}

/** Where a fret's number and dots sit; left of the nut for the open strings. */
export function fretMiddle(n: number): number {
  return n === 0 ? 5.5 : (fretX(n - 1) + fretX(n)) / 2;
}

/** Strings fan out from 13.5 apart at the nut to 18.5 at fret 21; string 0 (E) below the centre line. */
export function stringAcross(string: number, along: number): number {
  return 50 + (1.5 - string) * (13.5 + (5 * (along - 9)) / 88.5);
}

export interface Point {
  readonly along: number;
  readonly across: number;
}

/** The pressed spot: 35 % of the way from the middle of the fret space toward the fret wire. */
export function markerPoint(string: number, fret: number): Point {
  const along = fret === 0 ? 5.5 : 0.65 * fretMiddle(fret) + 0.35 * fretX(fret);
  return { along, across: stringAcross(string, along) };
}

export const landmarkFrets: readonly number[] = Object.freeze([3, 5, 7, 9, 12, 15, 17, 19, 21]);

export type NeckOrientation = "horizontal" | "vertical";

export interface OrientationSettings {
  readonly orientation: NeckOrientation;
  readonly invertStrings: boolean;
  readonly leftHanded: boolean;
}

export interface OrientationFactors {
  readonly along: 1 | -1;
  readonly across: 1 | -1;
}

export function orientationFactors(settings: OrientationSettings): OrientationFactors {
  const vertical = settings.orientation === "vertical";
  return {
    along: !vertical && settings.leftHanded ? -1 : 1,
    across: settings.invertStrings === (vertical && settings.leftHanded) ? 1 : -1,
  };
}

/** The displayed point of a position in percent of the box, as the style sheet places it. */
export function placePosition(string: number, fret: number, settings: OrientationSettings): { x: number; y: number } {
  const point = markerPoint(string, fret);
  const factors = orientationFactors(settings);
  const along = 50 + (point.along - 50) * factors.along;
  const across = 50 + (point.across - 50) * factors.across;
  return settings.orientation === "vertical" ? { x: 100 - across, y: along } : { x: along, y: across };
}

export function samePlace(a: FingerPosition | undefined, b: FingerPosition | undefined): boolean {
  return !!a && !!b && a.fret === b.fret && a.string === b.string;
}
