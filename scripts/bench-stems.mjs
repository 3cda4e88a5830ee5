// The stem builder alone: a 2-minute stereo 44.1 kHz song loaded and separated in Chromium against
// varnok-serve, then 20 blocks of 4 seconds built as playback builds them (separated kick, accent on),
// and 20 more wanted as seeks want them.
// Two figures per block: the time until its stems are ready, and the page thread's busy share of it
// (the main thread's task time as the browser counts it, which includes the test call's own small
// round trip). Target: 10 ms per block (median).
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
  // The renderer's main-thread task time, as the browser counts it, around each block.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const taskTime = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value * 1000;
  // Blocks one after another, as playback wants them (each also reads the next ahead), then every
  // third block, as seeks want them, which the read-ahead cannot have prepared.
  for (const [label, step] of [["in order", 1], ["every third block, as after seeks", 3]]) {
    const times = [];
    const busy = [];
    let kinds = [];
    // The 2-minute song has 30 blocks: the seeks wrap around inside it.
    for (let k = 0; k < 20; k++) {
      const index = step === 1 ? 5 + k : 1 + ((step * k) % 29);
      const before = await taskTime();
      const { ms, stems } = await page.evaluate((i) => window.varnokStudio.timeBlockStems(i), index);
      busy.push((await taskTime()) - before);
      times.push(ms);
      kinds = stems;
    }
    const mid = median(times);
    const own = median(busy);
    console.log(`Chromium: stem building per 4 s block with the separated kick and the accent (${kinds.join(", ")}), ${times.length} blocks ${label}` +
      `  median=${mid.toFixed(1)} ms (${ratio(mid, 10)} ms)  max=${Math.max(...times).toFixed(1)} ms` +
      `  page thread busy median=${own.toFixed(1)} ms (${ratio(own, 10)} ms)`);
  }
} finally {
  await studio.close();
  rmSync(folder, { recursive: true, force: true });
}
