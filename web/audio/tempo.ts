// The tempo route: the player's sources run at the playback rate (speed and pitch together) and this
// stage transposes the mix back, so the song keeps its pitch at any tempo. Dry until first prepared.
import SignalsmithStretch, { type StretchNode } from "signalsmith-stretch";

const settle = 0.002;

export class TempoRoute {
  readonly input: GainNode;
  readonly dry: GainNode;
  readonly wet: GainNode;
  private engine: Promise<number> | undefined;
  private stretch: StretchNode | undefined;

  constructor(private readonly context: AudioContext, destination: AudioNode) {
    this.input = new GainNode(context, { gain: 1, channelCount: 2, channelCountMode: "explicit" });
    this.dry = new GainNode(context, { gain: 1 });
    this.wet = new GainNode(context, { gain: 0 });
    this.input.connect(this.dry).connect(destination);
    this.wet.connect(destination);
  }

  /** The stretcher's latency in seconds; made once, and a failure stays a failure. */
  prepare(): Promise<number> {
    this.engine ??= this.createEngine();
    return this.engine;
  }

  get ready(): boolean {
    return this.stretch !== undefined;
  }

  private async createEngine(): Promise<number> {
    if (!this.context.audioWorklet) throw new Error("AudioWorklet unavailable");
    const node = await SignalsmithStretch(this.context, { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2] });
    await node.configure({ blockMs: 96, intervalMs: 24, splitComputation: true });
    const latency = await node.latency();
    await node.schedule({ active: true });
    this.input.connect(node).connect(this.wet);
    this.stretch = node;
    this.dry.gain.value = 0;
    return latency;
  }

  /** Transposes by −12·log2(rate) semitones for the output from context time `time`. */
  pitch(rate: number, time: number): void {
    void this.stretch?.schedule({ active: true, semitones: -12 * Math.log2(rate), output: time });
  }

  /** Hides whatever is still inside the stretcher after a cut. */
  silence(): void {
    const now = this.context.currentTime;
    this.wet.gain.cancelScheduledValues(now);
    this.wet.gain.setTargetAtTime(0, now, settle);
  }

  open(time: number): void {
    this.wet.gain.setTargetAtTime(1, time, settle);
  }
}
