// Separation from the studio, as a user clicks "Separate bass ↓" on a loaded 5-minute stereo song at
// 44.1 kHz: click to a playable separated song with its bass line, split by stage (decode, upload,
// engine run, read-back, WAV writing, transcription, loading the backing and kick with their kick
// inspection), in Chromium against varnok-serve and in the real window under Xvfb; the page's long
// tasks while it runs; and the stem builder's time per 4-second block with the separated kick and the
// accent. Targets: 5 s click to playable, transfer under a quarter of the engine run, no task over
// 50 ms, 10 ms per block (median).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const fixtures = process.env.VARNOK_FIXTURES ?? resolve("../shared/fixtures");
const folder = mkdtempSync(join(tmpdir(), "varnok-bench-separation-"));

/** A 44.1 kHz stereo 16-bit WAV of `seconds`, the fixture's frames repeated. */
function repeatWav(source, seconds, name) {
  const bytes = readFileSync(source);
  const channels = bytes.readUInt16LE(22);
  let data = 12;
  while (bytes.toString("ascii", data, data + 4) !== "data") data += 8 + bytes.readUInt32LE(data + 4);
  const pcm = bytes.subarray(data + 8, data + 8 + bytes.readUInt32LE(data + 4));
  const sourceFrames = pcm.length / (2 * channels);
  const frames = Math.round(seconds * 44100);
  const out = Buffer.alloc(44 + frames * 4);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + frames * 4, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(2, 22);
  out.writeUInt32LE(44100, 24);
  out.writeUInt32LE(44100 * 4, 28);
  out.writeUInt16LE(4, 32);
  out.writeUInt16LE(16, 34);
  out.write("data", 36);
  out.writeUInt32LE(frames * 4, 40);
  for (let i = 0; i < frames; i++) {
    const at = (i % sourceFrames) * 2 * channels;
    out.writeInt16LE(pcm.readInt16LE(at), 44 + i * 4);
    out.writeInt16LE(channels === 2 ? pcm.readInt16LE(at + 2) : pcm.readInt16LE(at), 46 + i * 4);
  }
  const path = join(folder, name);
  writeFileSync(path, out);
  return path;
}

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

const songPath = repeatWav(join(fixtures, "song-acoustic-bass/mix.wav"), 300, "song-5min.wav");

// 1. Chromium against varnok-serve.
const server = spawn("build/native/varnok-serve", ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
const address = await new Promise((done, fail) => {
  createInterface({ input: server.stdout }).on("line", (line) => {
    const match = /https?:\/\/\S+/.exec(line);
    if (match) done(match[0]);
  });
  server.once("exit", (code) => fail(new Error(`varnok-serve exited with ${code}`)));
});
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--autoplay-policy=no-user-gesture-required"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 840 } });
  await page.goto(address);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  await fetch(new URL("/__varnok/dialog", address), { method: "POST", body: JSON.stringify({ path: songPath }) });
  await page.click(".strip-title[data-file='mix-file']");
  await page.waitForFunction(() => !window.varnokStudio.busy && window.varnokStudio.tracks.mix !== null, undefined, { timeout: 120_000 });
  const run = await page.evaluate(() => new Promise((done) => {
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
  }));
  console.log(stageLine(`Chromium (${run.notes} notes, ${run.status})`, run.timings, run.total));
  const longest = run.tasks.length ? Math.max(...run.tasks) : 0;
  console.log(`Chromium: main-thread tasks over 50 ms during the separation  count=${run.tasks.length}  longest=${ms(longest)} (${ratio(longest, 50)} ms)  all=[${run.tasks.map((t) => t.toFixed(0)).join(", ")}]`);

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
  server.kill();
}

// 3. The real window under Xvfb: the smoke harness picks the song and presses the button.
{
  const smoke = resolve("build/cmake-native/native/host/varnok-smoke");
  const shot = join(folder, "window.png");
  const result = spawnSync("native/host/gtk/smoke_test.sh", [smoke, shot, "--separate", songPath], { encoding: "utf8", maxBuffer: 16 << 20 });
  const line = result.stdout.trim().split("\n").at(-1) ?? "";
  try {
    // Steps the run did not take print as <discarded>; only the separation's part is read.
    const report = JSON.parse(line.replaceAll("<discarded>", "null")).separate;
    if (!report?.timings) throw new Error(JSON.stringify(report));
    console.log(stageLine(`Window (${report.notes} notes, ${report.notice})`, report.timings, report.seconds * 1000));
  } catch (error) {
    console.log(`Window: the separation did not complete (${String(error).slice(0, 300)})`);
  }
}
rmSync(folder, { recursive: true, force: true });
