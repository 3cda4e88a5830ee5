// The parts of the time-stretch package the tempo route uses.
declare module "signalsmith-stretch" {
  export interface StretchSchedule {
    active?: boolean;
    semitones?: number;
    output?: number;
  }
  export interface StretchNode extends AudioWorkletNode {
    configure(settings: { blockMs: number; intervalMs: number; splitComputation: boolean }): Promise<unknown>;
    latency(): Promise<number>;
    schedule(change: StretchSchedule): Promise<unknown>;
  }
  export default function SignalsmithStretch(
    context: BaseAudioContext,
    options?: AudioWorkletNodeOptions,
  ): Promise<StretchNode>;
}
