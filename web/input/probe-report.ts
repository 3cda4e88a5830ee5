// What the input probe posts to the page, shared by the worklet and the input flow.

export const probeName = "input-probe";

/** One report: the last 80 ms of the louder channel at about 4 kHz; `samples`' buffer is transferred. */
export interface ProbeReport {
  rms: number;
  /** Seconds on the input context's clock at the end of the block that triggered the report. */
  endTime: number;
  blockTime: number;
  rate: number;
  samples: Float32Array;
}
