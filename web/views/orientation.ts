// How the neck's canonical coordinates map to the screen for each orientation and mirroring.

export type NeckOrientation = "horizontal" | "vertical";

export interface OrientationSettings {
  readonly orientation: NeckOrientation;
  readonly invertStrings: boolean;
  readonly leftHanded: boolean;
}

export interface OrientationFactors {
  /** +1 or −1 along the neck. */
  readonly along: number;
  /** +1 or −1 across the strings. */
  readonly across: number;
}

export function orientationFactors(settings: OrientationSettings): OrientationFactors {
  const vertical = settings.orientation === "vertical";
  return {
    // A vertical neck keeps its headstock at the top: left-handed mode flips the strings instead.
    along: !vertical && settings.leftHanded ? -1 : 1,
    across: settings.invertStrings === (vertical && settings.leftHanded) ? 1 : -1,
  };
}
