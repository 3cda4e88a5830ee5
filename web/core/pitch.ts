// The live detector's pitch analysis in core.wasm: one input probe report at a time. The window, the
// scratch and the answer live in one block of the module's memory that is kept between reports and
// made again only when the window length or the rate changes, so a report allocates nothing.
import { api, views } from "./core";

interface LiveExports {
  varnok_alloc(bytes: number): number;
  varnok_free(pointer: number): void;
  varnok_live_scratch(rate: number): number;
  varnok_live_pitch(samples: number, n: number, rate: number, scratch: number, scratchLength: number, frequency: number): number;
}

export interface LivePitch {
  /** The pitch in Hz of a probe window (its mean removed first), or undefined without a clear period. */
  detect(samples: Float32Array, rate: number): number | undefined;
  /** Returns the block to the module. */
  dispose(): void;
}

export function createLivePitch(): LivePitch {
  let block = 0;
  let length = -1;
  let blockRate = NaN;
  let scratchLength = 0;

  function release(): void {
    if (block) (api() as unknown as LiveExports).varnok_free(block);
    block = 0;
    length = -1;
  }

  function prepare(core: LiveExports, n: number, rate: number): boolean {
    if (block && n === length && rate === blockRate) return true;
    release();
    const scratch = core.varnok_live_scratch(rate);
    if (scratch < 0) return false;
    // Answer (8 bytes) first, so it stays 8-aligned; then the window, then the scratch.
    const pointer = core.varnok_alloc(8 + 4 * n + 4 * scratch);
    if (pointer === 0) throw new Error("core.wasm: out of memory");
    block = pointer;
    length = n;
    blockRate = rate;
    scratchLength = scratch;
    return true;
  }

  return {
    detect(samples, rate) {
      const core = api() as unknown as LiveExports;
      const n = samples.length;
      if (n === 0 || !prepare(core, n, rate)) return undefined;
      const answer = block;
      const window = block + 8;
      views().f32.set(samples, window / 4);
      const status = core.varnok_live_pitch(window, n, rate, window + 4 * n, scratchLength, answer);
      if (status !== 0) return undefined;
      const frequency = views().f64[answer / 8];
      return Number.isFinite(frequency) ? frequency : undefined;
    },
    dispose: release,
  };
}
