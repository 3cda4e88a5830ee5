// Projects in Chromium against varnok-serve. Saving: a 5-minute full song with its backing, bass and
// kick (about 200 MB) saved from the page through the save dialog, as a share of the plain write of
// the same bytes (target 0.7), with the page's JS heap and the renderer's RSS sampled during the
// save. Opening: a 400 MiB project through the page's file input: the bytes read before the tracks
// are handed on (only the header and the metadata), and the time until the restored studio can play
// (target 3 s), split into reading, decoding and analysis, and the first frame.
import { closeSync, fsyncSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { repeatWav } from "./bench-wav.mjs";
import { startStudio } from "./studio-launch.mjs";

const fixtures = process.env.VARNOK_FIXTURES ?? resolve("../shared/fixtures");
const folder = mkdtempSync(join(tmpdir(), "varnok-bench-project-"));
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;

/** A project file as the page writes one: the header, compact JSON metadata, the track files. */
function writeProjectFile(path, metadata, tracks) {
  const entries = tracks.map(({ id, file }) => ({ id, size: statSync(file).size, name: file.split("/").at(-1), type: "audio/wav" }));
  const json = Buffer.from(JSON.stringify({ ...metadata, tracks: entries }));
  const header = Buffer.alloc(12);
  header.write("VARNOK1\n", 0, "ascii");
  header.writeUInt32LE(json.length, 8);
  const fd = openSync(path, "w");
  writeSync(fd, header);
  writeSync(fd, json);
  for (const { file } of tracks) writeSync(fd, readFileSync(file));
  closeSync(fd);
  return { path, size: statSync(path).size, metadata: 12 + json.length };
}

/** The plain write of `bytes` into a new file of the same folder, flushed, in ms. */
function plainWrite(bytes, path) {
  const begin = performance.now();
  const fd = openSync(path, "w");
  for (let at = 0; at < bytes.length; at += 1048576) writeSync(fd, bytes, at, Math.min(1048576, bytes.length - at));
  fsyncSync(fd);
  closeSync(fd);
  return performance.now() - begin;
}

/** Every process below `root`, by /proc's parent links. */
function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const [child, parent] of parents) if (parent === pid) out.push(child), walk(child);
  };
  walk(root);
  return out;
}

/** The largest resident set among the renderer processes this script started, in bytes. */
function rendererRss(root) {
  let largest = 0;
  for (const pid of descendants(root)) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (rss) largest = Math.max(largest, Number(rss[1]) * 1024);
    } catch {
      // gone meanwhile
    }
  }
  return largest;
}

const metadataFor = (duration) => ({
  duration, time: 0, notes: [{ midi: 40, start: 1, end: 2 }],
  mixer: { full: true, backing: true, backingReduced: false, bass: true, kickMuted: false, input: true, fullTrim: 0, backingTrim: 0, bassTrim: 0, kickTrim: 0, inputTrim: 0 },
  bassKicks: [], stemDuration: duration, bassKickReduced: false,
});

/** Opens a project through the page's file input; marks in page time, and every Blob read with its size. */
async function timedOpen(page, path) {
  await page.evaluate(() => {
    const reads = [];
    window.__benchReads = reads;
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function arrayBuffer() {
      reads.push({ at: performance.now(), bytes: this.size });
      return read.call(this);
    };
    window.__benchOpened = new Promise((done) => {
      const status = document.querySelector("#project-status");
      const observer = new MutationObserver(() => {
        if (!/^(Opened|Wczytano) · /.test(status.textContent) && !status.hasAttribute("data-error")) return;
        observer.disconnect();
        const opened = performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => done({ opened, frame: performance.now(), text: status.textContent })));
      });
      observer.observe(status, { childList: true, characterData: true, subtree: true, attributes: true });
    });
  });
  const start = await page.evaluate(() => performance.now());
  await page.setInputFiles("#project-file", path);
  const marks = await page.evaluate(() => window.__benchOpened);
  const reads = await page.evaluate(() => window.__benchReads);
  return { start, ...marks, reads };
}

const bench = await startStudio();
try {
  // 1. Saving about 200 MB: four 5-minute 44.1 kHz stereo tracks.
  {
    const tracks = ["mix", "backing", "bass", "kick"].map((id) => ({
      id, file: repeatWav(join(fixtures, "song-acoustic-bass/mix.wav"), 300, join(folder, `${id}.wav`)),
    }));
    const project = writeProjectFile(join(folder, "source-200.varnok"), metadataFor(300), tracks);
    const page = await bench.newPage({ viewport: { width: 1280, height: 840 } });
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => (await cdp.send("Runtime.getHeapUsage")).usedSize;
    const opened = await timedOpen(page, project.path);
    if (!/^Opened/.test(opened.text)) throw new Error(`the project did not open: ${opened.text}`);
    await cdp.send("HeapProfiler.collectGarbage");
    const heapBefore = await heap();
    const rssBefore = rendererRss(process.pid);
    const target = join(folder, "saved-200.varnok");
    await fetch(new URL("/__varnok/dialog", bench.address), { method: "POST", body: JSON.stringify({ path: target }) });
    let heapPeak = heapBefore;
    let rssPeak = rssBefore;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        heapPeak = Math.max(heapPeak, await heap());
        rssPeak = Math.max(rssPeak, rendererRss(process.pid));
        await new Promise((done) => setTimeout(done, 100));
      }
    })();
    const saveMs = await page.evaluate(() => new Promise((done) => {
      const status = document.querySelector("#project-status");
      const begin = performance.now();
      const observer = new MutationObserver(() => {
        if (!/^(Saved|Zapisano)/.test(status.textContent) && !status.hasAttribute("data-error")) return;
        observer.disconnect();
        done(status.hasAttribute("data-error") ? -1 : performance.now() - begin);
      });
      observer.observe(status, { childList: true, characterData: true, subtree: true, attributes: true });
      document.querySelector("#save-project").click();
    }));
    sampling = false;
    await sampler;
    if (saveMs < 0) throw new Error("the save failed");
    const size = statSync(target).size;
    const plainMs = plainWrite(readFileSync(target), join(folder, "plain.varnok"));
    console.log(`project save, 5 min song + backing, bass, kick (${mib(size)}) from the page  save=${saveMs.toFixed(0)} ms  ` +
      `plain write of the same bytes=${plainMs.toFixed(0)} ms  speed=${(plainMs / saveMs).toFixed(2)} of the plain write ` +
      `(${(plainMs / saveMs / 0.7).toFixed(2)} of the 0.7 target)  JS heap ${mib(heapBefore)} -> peak ${mib(heapPeak)} ` +
      `(+${mib(heapPeak - heapBefore)})  renderer RSS ${mib(rssBefore)} -> peak ${mib(rssPeak)} (+${mib(rssPeak - rssBefore)})`);
    await page.close();
    for (const name of ["source-200.varnok", "saved-200.varnok", "plain.varnok"]) rmSync(join(folder, name), { force: true });
  }

  // 2. Opening 400 MiB: four 5-minute 88.2 kHz stereo tracks, each just under the 102 MiB limit.
  {
    const tracks = ["mix", "backing", "bass", "kick"].map((id) => ({
      id, file: repeatWav(join(fixtures, "song-acoustic-bass/mix.wav"), 300, join(folder, `${id}.wav`), 88200),
    }));
    const project = writeProjectFile(join(folder, "open-400.varnok"), metadataFor(300), tracks);
    for (const { file } of tracks) rmSync(file);
    const page = await bench.newPage({ viewport: { width: 1280, height: 840 } });
    const marks = await timedOpen(page, project.path);
    if (!/^Opened/.test(marks.text)) throw new Error(`the project did not open: ${marks.text}`);
    // The reader's reads are the ones before the first read of a whole track.
    const firstTrack = marks.reads.findIndex((r) => r.bytes > project.metadata);
    const readerReads = marks.reads.slice(0, firstTrack < 0 ? marks.reads.length : firstTrack);
    const readerBytes = readerReads.reduce((sum, r) => sum + r.bytes, 0);
    const handedOn = (firstTrack < 0 ? marks.opened : marks.reads[firstTrack].at) - marks.start;
    const total = marks.frame - marks.start;
    console.log(`project open, 400 MiB (${mib(project.size)}, 4 tracks of 5 min 88.2 kHz stereo)  ` +
      `reader read ${readerBytes} bytes in ${readerReads.length} reads (header + metadata = ${project.metadata} bytes)  ` +
      `playable after ${total.toFixed(0)} ms (${(total / 3000).toFixed(2)} of 3 s): reading ${handedOn.toFixed(0)} ms, ` +
      `decoding and analysis ${(marks.opened - marks.start - handedOn).toFixed(0)} ms, first frame ${(marks.frame - marks.opened).toFixed(0)} ms`);
    await page.close();
  }
} finally {
  await bench.close();
  rmSync(folder, { recursive: true, force: true });
}
