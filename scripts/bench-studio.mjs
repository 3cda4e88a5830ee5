// Per-frame and block-read costs of the studio page in Chromium against varnok-serve:
// renderFrame on a 1,000-note line while playing (median, 99th percentile, forced layouts), and one
// 4-second block with its margins read from a 5-minute 48 kHz stereo WAV through the slice reader.
// VARNOK_BENCH_PARTS picks some of "frames" and "wav" (both by default).
import { startStudio } from "./studio-launch.mjs";

const parts = new Set((process.env.VARNOK_BENCH_PARTS ?? "frames,wav").split(","));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const bench = await startStudio();
try {
  const page = await bench.newPage({ viewport: { width: 1280, height: 840 } });
  if (parts.has("frames")) {

  // A walking 1,000-note line over 250 s, playing from a point with notes on both sides.
  await page.evaluate(() => {
    const studio = window.varnokStudio;
    const line = [];
    let seed = 12345;
    let t = 0;
    for (let i = 0; i < 1000; i++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const length = 0.08 + ((seed >>> 8) % 30) / 100;
      line.push({ midi: 28 + ((seed >>> 16) % 37), start: t, end: t + length });
      t += length + ((seed >>> 4) % 3) * 0.02;
    }
    studio.startSong("Bench", line, Math.ceil(t) + 1, true);
    studio.loadPlayer();
    studio.seekTo(60);
  });
  await page.click("#play");
  await page.waitForFunction(() => window.varnokStudio.currentTime > 60.2);

  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const finished = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", {
    categories: "devtools.timeline,disabled-by-default-devtools.timeline",
    transferMode: "ReportEvents",
  });
  const frames = await page.evaluate(() => new Promise((resolve) => {
    const studio = window.varnokStudio;
    const times = [];
    const tick = () => {
      const begin = performance.now();
      studio.renderFrame();
      times.push(performance.now() - begin);
      if (times.length < 600) requestAnimationFrame(tick);
      else resolve(times);
    };
    requestAnimationFrame(tick);
  }));
  await cdp.send("Tracing.end");
  await finished;

  // A layout inside an animation-frame callback is a forced (synchronous) one.
  const callbacks = events.filter((e) => e.name === "FireAnimationFrame" && e.ph === "X");
  const layouts = events.filter((e) => e.name === "Layout" && (e.ph === "X" || e.ph === "B"));
  const forced = layouts.filter((layout) => callbacks.some((c) => c.tid === layout.tid && layout.ts >= c.ts && layout.ts <= c.ts + c.dur)).length;

  const mean = frames.reduce((sum, t) => sum + t, 0) / frames.length;
  frames.sort((a, b) => a - b);
  const at = (q) => frames[Math.min(frames.length - 1, Math.floor(q * frames.length))];
  const median = at(0.5);
  const p99 = at(0.99);
  console.log(`renderFrame/1000 notes  frames=${frames.length}  median=${median.toFixed(3)} ms (${(median / 0.5).toFixed(2)} of 0.5 ms; timer resolution 0.1 ms)  mean=${mean.toFixed(3)} ms  p99=${p99.toFixed(3)} ms (${(p99 / 2).toFixed(2)} of 2 ms)  max=${frames[frames.length - 1].toFixed(3)} ms  forced layouts=${forced} of ${layouts.length} layouts in ${callbacks.length} frame callbacks`);
  await page.click("#play");
  }

  if (parts.has("wav")) {
  // The case (a 48 kHz file) and a file at the player's own rate, which skips resampling.
  const contextRate = await page.evaluate(() => window.varnokStudio.contextRate);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const taskTime = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value * 1000;
  for (const fileRate of [...new Set([48000, contextRate])]) {
    await page.evaluate(async (rate) => {
      const studio = window.varnokStudio;
      const frames = rate * 300;
      const bytes = new Uint8Array(44 + frames * 4);
      const view = new DataView(bytes.buffer);
      const ascii = (at, text) => [...text].forEach((c, i) => (bytes[at + i] = c.charCodeAt(0)));
      ascii(0, "RIFF"); view.setUint32(4, bytes.length - 8, true); ascii(8, "WAVEfmt "); view.setUint32(16, 16, true);
      view.setUint16(20, 1, true); view.setUint16(22, 2, true); view.setUint32(24, rate, true);
      view.setUint32(28, rate * 4, true); view.setUint16(32, 4, true); view.setUint16(34, 16, true);
      ascii(36, "data"); view.setUint32(40, frames * 4, true);
      const samples = new Int16Array(bytes.buffer, 44, frames * 2);
      for (let i = 0; i < samples.length; i++) samples[i] = Math.round(8000 * Math.sin(i * 0.01));
      window.benchClip = await studio.playClip(new Blob([bytes], { type: "audio/wav" }));
      // The first read starts the block worker; the figures are for the running page.
      await window.benchClip.read(0, 1);
      const started = Date.now();
      while (!studio.wavBlockWorker && Date.now() - started < 30_000) await new Promise((done) => setTimeout(done, 20));
    }, fileRate);
    // Each read alone: its wall time and the page thread's task time around it. `read` gives a new
    // audio buffer; `planes` is what the player's stem builder uses (it copies into buffers it reuses).
    for (const how of ["read", "planes"]) {
      const walls = [];
      const busy = [];
      for (let k = 1; k <= 30; k++) {
        const before = await taskTime();
        walls.push(await page.evaluate(async ([way, start]) => {
          const begin = performance.now();
          await window.benchClip[way](start - 1, start + 5);
          return performance.now() - begin;
        }, [how, k * 8]));
        busy.push((await taskTime()) - before);
      }
      const wall = median(walls);
      const own = median(busy);
      console.log(`WAV slice ${how}/4 s block + margins, 5 min ${fileRate / 1000} kHz stereo, player at ${contextRate / 1000} kHz  reads=${walls.length}` +
        `  median=${wall.toFixed(2)} ms (${(wall / 15).toFixed(2)} of 15 ms)  max=${Math.max(...walls).toFixed(2)} ms` +
        `  page thread busy median=${own.toFixed(2)} ms (${(own / 8).toFixed(2)} of 8 ms)`);
    }
  }
  }
} finally {
  await bench.close();
}
