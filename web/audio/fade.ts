// The player's fade curve comes from the host's DSP engine; the two-point ramps stay if it fails.
import { invoke } from "../host/invoke";

const fadePoints = 33;

/** The 33-point fade-in curve, or null when the host cannot give it. */
export async function requestFadeCurve(): Promise<Float32Array | null> {
  try {
    const bytes = await invoke<ArrayBuffer>("dsp_fade");
    if (!(bytes instanceof ArrayBuffer) || bytes.byteLength !== fadePoints * 4) return null;
    const view = new DataView(bytes);
    return Float32Array.from({ length: fadePoints }, (_, i) => view.getFloat32(i * 4, true));
  } catch {
    return null;
  }
}
