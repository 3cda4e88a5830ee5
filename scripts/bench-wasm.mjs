// computeFingering of core.wasm under Node on the same 10,000-note line as the native benchmark.
import { readFileSync } from "node:fs";

const bytes = readFileSync(new URL("../build/wasm/core.wasm", import.meta.url));
const { instance } = await WebAssembly.instantiate(bytes, {});
const core = instance.exports;
core._initialize();

function walkingLine(count) {
  const line = [];
  let seed = 12345;
  let t = 0;
  for (let i = 0; i < count; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    const midi = 28 + ((seed >>> 16) % 37);
    const length = 0.1 + ((seed >>> 8) % 40) / 100;
    const gap = ((seed >>> 4) % 3) * 0.05;
    line.push([midi, t, t + length]);
    t += length + gap;
  }
  return line;
}

const n = 10000;
const line = walkingLine(n);
const notesAt = core.varnok_alloc(n * 24 + 8 + n);
new Float64Array(core.memory.buffer, notesAt, n * 3).set(line.flat());
const run = () => {
  const status = core.varnok_compute_fingering(notesAt, n, notesAt + n * 24 + 8, notesAt + n * 24);
  if (status !== 0) throw new Error(`status ${status}`);
};
for (let i = 0; i < 20; i++) run();
const rounds = 200;
const begin = process.hrtime.bigint();
for (let i = 0; i < rounds; i++) run();
const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
const perNote = (seconds / rounds / n) * 1e6;
console.log(`BM_ComputeFingering_wasm/${n}  ${((seconds / rounds) * 1e6).toFixed(0)} us  time_per_note=${perNote.toFixed(3)}us`);
