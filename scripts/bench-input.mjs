// The instrument input's figures: onset-to-logged-note latency on the recorded bass line played by
// Chromium's fake microphone (median and 90th percentile, with where the time goes), the page-thread
// work per probe report (median and 99th percentile), and the probe worklet's cost per sample and its
// allocations, run under Node from the built page's worklet file.
import { readdirSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { analysePass, fakeCaptureArgs, quantile, readTruth, recordPass } from "./fake-bass.mjs";
import { startStudio } from "./studio-launch.mjs";

const targets = { median: 0.12, p90: 0.16, workMedian: 0.5, workP99: 2 };
const ms = (s) => `${(s * 1000).toFixed(1)} ms`;

async function pageFigures() {
  const bench = await startStudio(fakeCaptureArgs());
  try {
    const page = await bench.newPage();
    const truth = readTruth();
    const pass = await recordPass(page, truth.duration);
    const timings = await page.evaluate(() => window.varnokStudio.input.timings());
    const result = analysePass(pass, truth);

    // Where the time goes: the onset to the first report that reads the note, then the two more
    // readings the tracker waits for, then the report's delivery to the page.
    const firstReading = [];
    const confirm = [];
    const delivery = pass.reports.map((r) => r.at - r.endTime);
    for (const found of result.notes) {
      if (found.latency === undefined || found.onset === undefined) continue;
      const onset = found.onset;
      const first = pass.reports.find((r) => r.endTime >= onset && r.note === found.midi);
      if (!first) continue;
      firstReading.push(first.endTime - onset);
      confirm.push(onset + found.latency - first.endTime);
    }
    const line = (name, values) => `  ${name.padEnd(34)} median ${ms(quantile(values, 0.5))}, p90 ${ms(quantile(values, 0.9))}`;
    console.log(`input: ${result.found}/${truth.notes.length} notes of the fixture line confirmed, ${result.extra} extra, input at ${pass.rate} Hz`);
    console.log(`input: onset to logged note: median ${ms(result.latency.median)} (${(result.latency.median / targets.median).toFixed(2)} of 120 ms), ` +
      `p90 ${ms(result.latency.p90)} (${(result.latency.p90 / targets.p90).toFixed(2)} of 160 ms), max ${ms(result.latency.max)}`);
    console.log(line("onset to first reading of the note", firstReading));
    console.log(line("first reading to logged note", confirm));
    console.log(line("report delivery (in the above)", delivery));
    const workMedian = quantile(timings, 0.5);
    const workP99 = quantile(timings, 0.99);
    console.log(`input: page work per report over ${timings.length} reports: median ${workMedian.toFixed(3)} ms ` +
      `(${(workMedian / targets.workMedian).toFixed(2)} of 0.5 ms), p99 ${workP99.toFixed(3)} ms (${(workP99 / targets.workP99).toFixed(2)} of 2 ms)`);
    console.log(`input: steady readings ${result.cents.readings}, |cents| median ${result.cents.medianAbs}, max ${result.cents.maxAbs}`);
  } finally {
    await bench.close();
  }
}

async function workletFigures() {
  const assets = new URL("../build/web/assets/", import.meta.url);
  const file = readdirSync(assets).find((name) => name.startsWith("probe.worklet") && name.endsWith(".js"));
  if (!file) throw new Error("the built probe worklet is missing; run make build");
  let frame = 0;
  let Probe;
  Object.assign(globalThis, {
    sampleRate: 48000,
    AudioWorkletProcessor: class {
      port = { postMessage: () => undefined };
    },
    registerProcessor: (_name, processor) => (Probe = processor),
  });
  Object.defineProperty(globalThis, "currentFrame", { get: () => frame });
  await import(pathToFileURL(new URL(file, assets).pathname).href);
  const Original = Float32Array;
  let made = 0;
  const probe = new Probe();
  let reports = 0;
  probe.port.postMessage = () => (reports += 1);
  const left = new Original(128).map((_, i) => Math.sin(i / 5));
  const right = new Original(128).map((_, i) => Math.cos(i / 7));
  const quanta = 375 * 120; // two minutes of 48 kHz stereo
  globalThis.Float32Array = new Proxy(Original, { construct: (target, args) => ((made += 1), Reflect.construct(target, args)) });
  const begin = process.hrtime.bigint();
  for (let q = 0; q < quanta; q++) {
    probe.process([[left, right]]);
    frame += 128;
  }
  const elapsed = Number(process.hrtime.bigint() - begin);
  globalThis.Float32Array = Original;
  console.log(`input: probe worklet ${(elapsed / (quanta * 128)).toFixed(2)} ns per stereo sample, ` +
    `${(elapsed / quanta / 1000).toFixed(2)} µs per 128-frame quantum; ${made} typed arrays made in ${quanta} quanta ` +
    `for ${reports} reports (one per report, none per quantum)`);
}

await workletFigures();
await pageFigures();
