// The stem builder alone: a 2-minute stereo 44.1 kHz song loaded and separated in Chromium against
// varnok-serve, then 20 blocks of 4 seconds built as playback builds them (separated kick, accent on).
// Two figures per block: the time until its stems are ready, and the page thread's busy share of it
// (the long-task-free time the page spends in its own work, measured by a probe that runs between
// tasks). Target: 10 ms per block (median).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { repeatWav } from "./bench-wav.mjs";
import { startStudio } from "./studio-launch.mjs";

const fixtures = process.env.VARNOK_FIXTURES ?? resolve("../shared/fixtures");
const folder = mkdtempSync(join(tmpdir(), "varnok-bench-stems-"));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
};
const ratio = (value, target) => `${(value / target).toFixed(2)} of ${target}`;

const songPath = repeatWav(join(fixtures, "song-acoustic-bass/mix.wav"), 120, join(folder, "song-2min.wav"));
const studio = await startStudio();
try {
  const page = await studio.newPage({ viewport: { width: 1280, height: 840 } });
  await fetch(new URL("/__varnok/dialog", studio.address), { method: "POST", body: JSON.stringify({ path: songPath }) });
  await page.click(".strip-title[data-file='mix-file']");
  await page.waitForFunction(() => !window.varnokStudio.busy && window.varnokStudio.tracks.mix !== null, undefined, { timeout: 120_000 });
  await page.click("#separate-bass");
  await page.waitForFunction(() => !window.varnokStudio.separation.running, undefined, { timeout: 240_000 });
  const times = [];
  const busy = [];
  let kinds = [];
  for (let index = 5; index < 25; index++) {
    const { ms, page: own, stems } = await page.evaluate(async (i) => {
      // Page-thread work is what delays a zero-delay message loop beyond its own cost.
      const channel = new MessageChannel();
      let stalled = 0;
      let last = performance.now();
      let running = true;
      channel.port1.onmessage = () => {
        const now = performance.now();
        if (now - last > 0.25) stalled += now - last;
        last = now;
        if (running) channel.port2.postMessage(0);
      };
      channel.port2.postMessage(0);
      const timed = await window.varnokStudio.timeBlockStems(i);
      running = false;
      const now = performance.now();
      if (now - last > 0.25) stalled += now - last;
      channel.port1.close();
      return { ms: timed.ms, page: stalled, stems: timed.stems };
    }, index);
    times.push(ms);
    busy.push(own);
    kinds = stems;
  }
  const mid = median(times);
  const own = median(busy);
  console.log(`Chromium: stem building per 4 s block with the separated kick and the accent (${kinds.join(", ")}), ${times.length} blocks` +
    `  median=${mid.toFixed(1)} ms (${ratio(mid, 10)} ms)  max=${Math.max(...times).toFixed(1)} ms` +
    `  page thread busy median=${own.toFixed(1)} ms (${ratio(own, 10)} ms)`);
} finally {
  await studio.close();
  rmSync(folder, { recursive: true, force: true });
}
