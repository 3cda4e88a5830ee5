// Separation from the studio, as a user clicks "Separate bass ↓" on a loaded 5-minute stereo song at
// 44.1 kHz: click to a playable separated song with its bass line, split by stage (decode, upload,
// engine run, read-back, WAV writing, transcription, loading the backing and kick with their kick
// inspection), in Chromium against varnok-serve and in the real window under Xvfb; the page's long
// tasks while it runs; and the stem builder's time per 4-second block with the separated kick and the
// accent. Targets: 5 s click to playable, transfer under a quarter of the engine run, no task over
// 50 ms, 10 ms per block (median).
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { repeatWav } from "./bench-wav.mjs";
import { openBarePage } from "./bare-chromium.mjs";
import { launchBrowser, startServe } from "./studio-launch.mjs";

const fixtures = process.env.VARNOK_FIXTURES ?? resolve("../shared/fixtures");
const folder = mkdtempSync(join(tmpdir(), "varnok-bench-separation-"));

const ms = (value) => `${value.toFixed(0)} ms`;
const ratio = (value, target) => `${(value / target).toFixed(2)} of ${target}`;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};

function stageLine(where, timings, total) {
  const transfer = timings.upload + timings.read;
  return `${where}: click to playable separated song, 5 min stereo 44.1 kHz  total=${ms(total)} (${ratio(total, 5000)} ms)` +
    `  decode=${ms(timings.decode)} upload=${ms(timings.upload)} engine run=${ms(timings.run)} read-back=${ms(timings.read)}` +
    ` WAV writing=${ms(timings.wav)} transcription=${ms(timings.transcription)} backing and kick with kick inspection=${ms(timings.tracks)}` +
    `  transfer/run=${(transfer / timings.run).toFixed(2)} (target below 0.25)`;
}

// Runs in the page: presses the button and measures until the run has ended, with the long tasks.
const measureSeparation = `new Promise((done) => {
  const tasks = [];
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) tasks.push(entry.duration);
  });
  observer.observe({ type: "longtask", buffered: false });
  const studio = window.varnokStudio;
  const click = performance.now();
  document.getElementById("separate-bass").click();
  const poll = () => {
    if (studio.separation.running) return requestAnimationFrame(poll);
    requestAnimationFrame(() => {
      const end = performance.now();
      observer.disconnect();
      done({ total: end - click, tasks, timings: studio.separation.timings, notes: studio.line.length,
        status: document.getElementById("separation-stage").textContent });
    });
  };
  requestAnimationFrame(poll);
})`;

function taskLine(where, tasks) {
  const longest = tasks.length ? Math.max(...tasks) : 0;
  return `${where}: main-thread tasks over 50 ms during the separation  count=${tasks.length}  longest=${ms(longest)} (${ratio(longest, 50)} ms)  all=[${tasks.map((t) => t.toFixed(0)).join(", ")}]`;
}

// VARNOK_BENCH_PARTS picks some of "chromium", "bare" and "window" (all three by default).
const parts = new Set((process.env.VARNOK_BENCH_PARTS ?? "chromium,bare,window").split(","));

const songPath = repeatWav(join(fixtures, "song-acoustic-bass/mix.wav"), 300, join(folder, "song-5min.wav"));

// 1. Chromium against varnok-serve.
if (parts.has("chromium")) {
  const serve = await startServe();
  const address = serve.address;
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 840 } });
    await page.goto(address);
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    await fetch(new URL("/__varnok/dialog", address), { method: "POST", body: JSON.stringify({ path: songPath }) });
    await page.click(".strip-title[data-file='mix-file']");
    await page.waitForFunction(() => !window.varnokStudio.busy && window.varnokStudio.tracks.mix !== null, undefined, { timeout: 120_000 });
    const run = await page.evaluate(measureSeparation);
    console.log(stageLine(`Chromium (${run.notes} notes, ${run.status})`, run.timings, run.total));
    console.log(taskLine("Chromium", run.tasks));

    // 2. The stem builder per 4-second block on the separated song (separated kick, accent on).
    const blocks = [];
    let kinds = [];
    for (let index = 5; index < 25; index++) {
      const { ms: time, stems } = await page.evaluate((i) => window.varnokStudio.timeBlockStems(i), index);
      blocks.push(time);
      kinds = stems;
    }
    const mid = median(blocks);
    console.log(`Chromium: stem building per 4 s block with the separated kick and the accent (${kinds.join(", ")}), ${blocks.length} blocks  median=${mid.toFixed(1)} ms (${ratio(mid, 10)} ms)  max=${Math.max(...blocks).toFixed(1)} ms`);
    await page.close();
  } finally {
    await browser.close();
    await serve.stop();
  }
}

// 2b. The same in Chromium driven without network tracking: Playwright turns on DevTools network
// tracking for every page and worker it drives, a player's browser runs without it.
if (parts.has("bare")) {
  const serve = await startServe();
  const page = await openBarePage(serve.address);
  try {
    await page.until(`document.documentElement.dataset.ready === "true"`);
    await fetch(new URL("/__varnok/dialog", serve.address), { method: "POST", body: JSON.stringify({ path: songPath }) });
    await page.evaluate(`document.querySelector(".strip-title[data-file='mix-file']").click()`);
    await page.until(`!window.varnokStudio.busy && window.varnokStudio.tracks.mix !== null`);
    const run = await page.evaluate(measureSeparation);
    console.log(stageLine(`Chromium without network tracking (${run.notes} notes, ${run.status})`, run.timings, run.total));
    console.log(taskLine("Chromium without network tracking", run.tasks));
  } finally {
    await page.close();
    await serve.stop();
  }
}

// 3. The real window under Xvfb: the smoke harness picks the song and presses the button.
if (parts.has("window")) {
  const smoke = resolve("build/cmake-native/native/host/varnok-smoke");
  const shot = join(folder, "window.png");
  const result = spawnSync("native/host/gtk/smoke_test.sh", [smoke, shot, "--separate", songPath], { encoding: "utf8", maxBuffer: 16 << 20 });
  const line = result.stdout.trim().split("\n").at(-1) ?? "";
  try {
    const report = JSON.parse(line).separate;
    if (!report?.timings) throw new Error(JSON.stringify(report));
    console.log(stageLine(`Window (${report.notes} notes, ${report.notice})`, report.timings, report.seconds * 1000));
  } catch (error) {
    console.log(`Window: the separation did not complete (${String(error).slice(0, 300)})`);
  }
}
rmSync(folder, { recursive: true, force: true });
