// Transcription and kick inspection of 5-minute recordings at 8000 Hz in core.wasm under Node, on the
// same generated material as the native analysis benchmark.
import { readFileSync } from "node:fs";

const bytes = readFileSync(new URL("../build/wasm/core.wasm", import.meta.url));
const { instance } = await WebAssembly.instantiate(bytes, {});
const core = instance.exports;
core._initialize();

const rate = 8000;
const seconds = 300;

function addPluck(x, midi, start, end) {
  const f = 440 * 2 ** ((midi - 69) / 12);
  const first = Math.round(start * rate);
  const last = Math.min(x.length, Math.round(end * rate));
  for (let i = first; i < last; i++) {
    const t = (i - first) / rate;
    const left = (last - i) / rate;
    const envelope = Math.min(1, t / 0.004, left / 0.01) * Math.exp(-t * 1.5);
    let v = 0;
    for (let h = 1; h <= 4; h++) v += Math.sin(2 * Math.PI * f * h * t) / h;
    x[i] += 0.4 * envelope * v * 0.6;
  }
}

function addKick(x, start, amplitude) {
  const first = Math.round(start * rate);
  let phase = 0;
  for (let j = 0; j < 0.2 * rate && first + j < x.length; j++) {
    const t = j / rate;
    phase += (2 * Math.PI * (t < 0.025 ? 140 - 90 * (t / 0.025) : 50)) / rate;
    x[first + j] += amplitude * Math.min(1, t / 0.002) * Math.exp(-t / 0.035) * Math.sin(phase);
  }
}

function addClick(x, start, amplitude) {
  const first = Math.round(start * rate);
  let seed = (Math.imul(first, 2654435761) + 1) >>> 0;
  for (let j = 0; j < 0.03 * rate && first + j < x.length; j++) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const noise = (seed >>> 8) / 8388608 - 1;
    x[first + j] += amplitude * noise * Math.exp(-j / (0.005 * rate));
  }
}

function bassLine() {
  const x = new Float32Array(seconds * rate);
  let seed = 12345;
  for (let t = 0.1; t + 0.3 < seconds; t += 0.3) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    addPluck(x, 28 + ((seed >>> 16) % 30), t, t + 0.28);
  }
  return x;
}

function mixChannel(salt) {
  const x = bassLine();
  for (let t = 0.25; t < seconds - 0.3; t += 0.5) addKick(x, t, 0.6);
  for (let t = 0.5 + salt * 0.01; t < seconds - 0.3; t += 0.25) addClick(x, t, 0.2);
  return x;
}

// CPU time of this process, so other work on a shared machine does not inflate the figure.
function time(label, rounds, run) {
  run();
  const begin = process.cpuUsage();
  for (let i = 0; i < rounds; i++) run();
  const used = process.cpuUsage(begin);
  const ms = (used.user + used.system) / 1000 / rounds;
  console.log(`${label}  ${ms.toFixed(0)} ms CPU  realtime_x=${((seconds * 1000) / ms).toFixed(0)}`);
}

const line = bassLine();
const n = line.length;
const at = core.varnok_alloc(8 + n * 4);
time("BM_Transcribe5Minutes_wasm", 3, () => {
  new Float32Array(core.memory.buffer, at + 8, n).set(line); // the job overwrites its input
  const status = core.varnok_transcribe(at + 8, 1, n, rate, 0, 0, 0, 0, at);
  if (status !== 0) throw new Error(`status ${status}`);
  core.varnok_free(new Uint32Array(core.memory.buffer, at, 1)[0]);
});
core.varnok_free(at);

const mix = [mixChannel(0), mixChannel(1)];
const bins = seconds * 400;
const mixAt = core.varnok_alloc(8 + 2 * n * 4 + bins * 4);
new Float32Array(core.memory.buffer, mixAt + 8, n).set(mix[0]);
new Float32Array(core.memory.buffer, mixAt + 8 + n * 4, n).set(mix[1]);
time("BM_KickInspection5MinuteMix_wasm", 3, () => {
  const status = core.varnok_inspect_kick(mixAt + 8, 2, n, rate, bins, mixAt + 8 + 2 * n * 4, mixAt);
  if (status !== 0) throw new Error(`status ${status}`);
  core.varnok_free(new Uint32Array(core.memory.buffer, mixAt, 1)[0]);
});
core.varnok_free(mixAt);
