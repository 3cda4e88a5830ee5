// The input probe, on the audio rendering thread of the input's own context: averages the input into
// about 4 kHz, keeps the last 80 ms of each channel in two rings, and 25 times a second posts the louder
// ring, unrolled oldest first, in a fresh buffer that is transferred. Constant work per sample; the only
// allocation is that one buffer (and its message) per report, never per audio quantum.

import { probeName, type ProbeReport } from "./probe-report";

// The worklet scope's globals, which the page's DOM typings do not describe.
declare const sampleRate: number;
declare const currentFrame: number;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}
declare function registerProcessor(name: string, processor: new () => AudioWorkletProcessor): void;

const targetRate = 4000;
const windowSeconds = 0.08;
const reportsPerSecond = 25;

export class InputProbe extends AudioWorkletProcessor {
  readonly stride = Math.max(1, Math.round(sampleRate / targetRate));
  readonly rate = sampleRate / this.stride;
  readonly left = new Float32Array(Math.round(this.rate * windowSeconds));
  readonly right = new Float32Array(this.left.length);
  leftSum = 0;
  rightSum = 0;
  grouped = 0;
  index = 0;
  primed = false;
  lastReport = 0;

  process(inputs: Float32Array[][]): boolean {
    const input = inputs[0];
    const leftIn = input?.[0];
    if (!leftIn || leftIn.length === 0) return true;
    const rightIn = input.length > 1 ? input[1] : undefined;
    const n = leftIn.length;
    const stride = this.stride;
    const length = this.left.length;
    for (let i = 0; i < n; i++) {
      this.leftSum += leftIn[i];
      if (rightIn) this.rightSum += rightIn[i];
      if (++this.grouped < stride) continue;
      this.left[this.index] = this.leftSum / stride;
      this.right[this.index] = this.rightSum / stride;
      this.index = (this.index + 1) % length;
      if (this.index === 0) this.primed = true;
      this.leftSum = 0;
      this.rightSum = 0;
      this.grouped = 0;
    }
    const end = currentFrame + n;
    if (this.primed && end - this.lastReport >= sampleRate / reportsPerSecond) {
      this.report(end, n);
      this.lastReport = end;
    }
    return true;
  }

  report(end: number, block: number): void {
    let el = 0;
    let er = 0;
    const length = this.left.length;
    for (let i = 0; i < length; i++) {
      el += this.left[i] * this.left[i];
      er += this.right[i] * this.right[i];
    }
    const ring = el >= er ? this.left : this.right;
    const samples = new Float32Array(length);
    samples.set(ring.subarray(this.index));
    samples.set(ring.subarray(0, this.index), length - this.index);
    const report: ProbeReport = {
      rms: Math.sqrt(Math.max(el, er) / length),
      endTime: end / sampleRate,
      blockTime: block / sampleRate,
      rate: this.rate,
      samples,
    };
    this.port.postMessage(report, [samples.buffer]);
  }
}

registerProcessor(probeName, InputProbe);
