// Transcription and kick inspection of 5-minute recordings in Chromium's transcription worker: the
// analysis client bundled like the page, timed around runAnalysisJob (transfer, copy into core.wasm,
// the job, the reply) on the same generated material as the native benchmark.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { buildAnalysisHarness } from "../tests/e2e/analysis-page/build.mjs";
import { launchBrowser } from "./studio-launch.mjs";

const outDir = mkdtempSync(join(tmpdir(), "varnok-analysis-bench-"));
await buildAnalysisHarness(outDir);
const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
const server = createServer((request, response) => {
  const path = (request.url ?? "/").split("?")[0];
  const file = join(outDir, path === "/" ? "index.html" : path);
  if (!file.startsWith(outDir)) return void response.writeHead(404).end();
  try {
    const body = readFileSync(file);
    response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  const figures = await page.evaluate(async () => {
    const rate = 8000;
    const seconds = 300;
    const pluck = (x, midi, start, end) => {
      const f = 440 * 2 ** ((midi - 69) / 12);
      const first = Math.round(start * rate);
      const last = Math.min(x.length, Math.round(end * rate));
      for (let i = first; i < last; i++) {
        const t = (i - first) / rate;
        const envelope = Math.min(1, t / 0.004, (last - i) / rate / 0.01) * Math.exp(-t * 1.5);
        let v = 0;
        for (let h = 1; h <= 4; h++) v += Math.sin(2 * Math.PI * f * h * t) / h;
        x[i] += 0.24 * envelope * v;
      }
    };
    const line = () => {
      const x = new Float32Array(seconds * rate);
      let seed = 12345;
      for (let t = 0.1; t + 0.3 < seconds; t += 0.3) {
        seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
        pluck(x, 28 + ((seed >>> 16) % 30), t, t + 0.28);
      }
      return x;
    };
    const kicked = (x) => {
      for (let s = 0.25; s < seconds - 0.3; s += 0.5) {
        let phase = 0;
        const first = Math.round(s * rate);
        for (let j = 0; j < 0.2 * rate; j++) {
          const t = j / rate;
          phase += (2 * Math.PI * (t < 0.025 ? 140 - 90 * (t / 0.025) : 50)) / rate;
          x[first + j] += 0.6 * Math.min(1, t / 0.002) * Math.exp(-t / 0.035) * Math.sin(phase);
        }
      }
      return x;
    };
    const client = window.varnokAnalysis;
    const bass = line();
    const mix = [kicked(line()), kicked(line())];
    const timeJob = async (make, rounds) => {
      await client.runAnalysisJob(make()); // warm-up: instantiates core.wasm in the worker
      let total = 0;
      for (let i = 0; i < rounds; i++) {
        const job = make();
        const begin = performance.now();
        await client.runAnalysisJob(job);
        total += performance.now() - begin;
      }
      return total / rounds;
    };
    return {
      transcribe: await timeJob(() => ({ channels: [bass.slice()], sampleRate: rate }), 3),
      inspect: await timeJob(() => ({ channels: mix.map((c) => c.slice()), sampleRate: rate, inspectKick: true, peakBins: seconds * 400 }), 3),
    };
  });
  console.log(`BM_Transcribe5Minutes_chromium_worker  ${figures.transcribe.toFixed(0)} ms wall`);
  console.log(`BM_KickInspection5MinuteMix_chromium_worker  ${figures.inspect.toFixed(0)} ms wall`);
} finally {
  await browser.close();
  server.close();
  rmSync(outDir, { recursive: true, force: true });
}
