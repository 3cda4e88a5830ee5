// Track loading in Chromium against varnok-serve, picked through the scripted open dialog as a user
// clicks the file buttons: a 5-minute bass WAV to notes on screen (split into its stages), a 5-minute
// full song to "Full song ready", a 2 MiB MIDI file with the parser's first load, one re-filter of a
// 2,000-candidate analysis under a 300-note edit overlay, and the JS heap around a 5-minute import.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import tonejsMidi from "@tonejs/midi";
import { startStudio } from "./studio-launch.mjs";
import { repeatWav } from "./bench-wav.mjs";

const { Midi } = tonejsMidi;

const fixtures = process.env.VARNOK_FIXTURES ?? resolve("../shared/fixtures");
const folder = mkdtempSync(join(tmpdir(), "varnok-bench-tracks-"));

/** A bass-program MIDI file just under 2 MiB: a dense walking line over 290 s. */
function largeMidi() {
  const midi = new Midi();
  midi.header.tempos = [{ bpm: 100, ticks: 0 }];
  midi.header.update();
  const track = midi.addTrack();
  track.instrument.number = 33;
  let seed = 7;
  let bytes;
  let count = 200000;
  for (;;) {
    track.notes.length = 0;
    for (let i = 0; i < count; i++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      track.addNote({ midi: 28 + ((seed >>> 16) % 37), time: (i * 290) / count, duration: 0.9 * (290 / count) });
    }
    bytes = midi.toArray();
    if (bytes.length <= 2097152 && bytes.length > 2097152 - 4096) break;
    count = Math.floor((count * (2097152 - 2048)) / bytes.length);
  }
  const path = join(folder, "large.mid");
  writeFileSync(path, bytes);
  return { path, size: bytes.length, count };
}

const bench = await startStudio();
const script = (path) => fetch(new URL("/__varnok/dialog", bench.address), { method: "POST", body: JSON.stringify({ path }) });
const freshPage = () => bench.newPage({ viewport: { width: 1280, height: 840 } });

/**
 * Clicks a file button and times, in the page, the moments the import passes: the picker done (the
 * reading message appears), the status that ends it, and the first animation frame after it.
 */
function timedPick(page, button, endText) {
  return page.evaluate(([button, endText]) => new Promise((done) => {
    const status = document.getElementById("import-status");
    const marks = { click: performance.now() };
    const observer = new MutationObserver(() => {
      const text = status.textContent;
      if (marks.read === undefined && /…$/.test(text)) marks.read = performance.now();
      if (text.startsWith(endText) || status.hasAttribute("data-error")) {
        marks.end = performance.now();
        marks.text = text;
        observer.disconnect();
        requestAnimationFrame(() => {
          marks.frame = performance.now();
          done(marks);
        });
      }
    });
    observer.observe(status, { childList: true, characterData: true, subtree: true, attributes: true });
    document.querySelector(button).click();
  }), [button, endText]);
}

const ms = (value) => `${value.toFixed(0)} ms`;
const ratio = (value, target) => `${(value / target).toFixed(2)} of ${target} ms`;

try {
  // 1. A 5-minute bass WAV, picked to notes on screen.
  const bassPath = repeatWav(join(fixtures, "bass-fingered/bass.wav"), 300, join(folder, "bass-5min.wav"));
  {
    const page = await freshPage();
    await script(bassPath);
    const marks = await timedPick(page, ".strip-title[data-file='file']", "Bass notes ready.");
    const stages = await page.evaluate(async () => {
      const studio = window.varnokStudio;
      const file = studio.projectSnapshot().files.bass;
      const begin = performance.now();
      const bytes = await file.arrayBuffer();
      await new OfflineAudioContext(1, 1, 8000).decodeAudioData(bytes);
      const decode = performance.now() - begin;
      // The line shown again: its fingering and every view it feeds.
      const line = studio.line;
      const at = performance.now();
      studio.startSong("again", line, studio.duration, false);
      return { decode, refresh: performance.now() - at, notes: line.length };
    });
    const read = marks.read - marks.click;
    const total = marks.frame - marks.click;
    const analysis = marks.end - marks.read - stages.decode;
    console.log(`pick to notes, 5 min bass WAV 44.1 kHz stereo (${stages.notes} notes)  total=${ms(total)} (${ratio(total, 2500)})  read=${ms(read)}  decode at 8 kHz=${ms(stages.decode)} (measured apart)  transcription in the worker and play clip=${ms(analysis)}  fingering and line refresh=${ms(stages.refresh)} (measured apart)  first frame=${ms(marks.frame - marks.end)}  [${marks.text}]`);
    await page.close();
  }

  // 2. A 5-minute full song to "Full song ready", and the JS heap around it.
  const songPath = repeatWav(join(fixtures, "song-acoustic-bass/mix.wav"), 300, join(folder, "song-5min.wav"));
  {
    const page = await freshPage();
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => {
      await cdp.send("HeapProfiler.collectGarbage");
      return cdp.send("Runtime.getHeapUsage");
    };
    const before = await heap();
    await script(songPath);
    const marks = await timedPick(page, ".strip-title[data-file='mix-file']", "Full song ready.");
    const total = marks.end - marks.click;
    const after = await heap();
    const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
    const field = (usage, key) => (usage[key] === undefined ? "n/a" : mb(usage[key]));
    console.log(`pick to "Full song ready", 5 min song 44.1 kHz stereo  total=${ms(total)} (${ratio(total, 2500)})  read=${ms(marks.read - marks.click)}  [${marks.text.slice(0, 16)}…]`);
    console.log(`JS heap around the 5 min song import (after GC)  used before=${mb(before.usedSize)} after=${mb(after.usedSize)}  array buffers before=${field(before, "backingStorageSize")} after=${field(after, "backingStorageSize")}  (the 8 kHz decode alone would be ${mb(300 * 8000 * 2 * 4)})`);
    await page.close();
  }

  // 3. A 2 MiB MIDI file, parser loaded for the first time on this page.
  {
    const midi = largeMidi();
    const page = await freshPage();
    await script(midi.path);
    const marks = await timedPick(page, ".strip-title[data-file='file']", "Bass notes ready.");
    const chunk = await page.evaluate(() =>
      performance.getEntriesByType("resource").filter((e) => /midi-parse-/.test(e.name)).map((e) => e.duration));
    const importTime = marks.end - marks.read;
    console.log(`MIDI import of ${(midi.size / 1048576).toFixed(2)} MiB (${midi.count} notes) with the parser's first load  import, render and line=${ms(importTime)} (${ratio(importTime, 250)})  read through the host=${ms(marks.read - marks.click)}  parser chunk fetch=${chunk.map(ms).join(", ") || "n/a"}  [${marks.text}]`);
    await page.close();
  }

  // 4. One re-filter of a 2,000-candidate analysis with a 300-note edit overlay.
  {
    const page = await freshPage();
    const times = await page.evaluate(() => {
      const studio = window.varnokStudio;
      let seed = 99;
      const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 8) / 16777216;
      const candidates = [];
      let t = 0;
      for (let i = 0; i < 2000; i++) {
        const length = 0.06 + random() * 0.3;
        candidates.push({
          midi: 28 + Math.floor(random() * 30), start: t, end: t + length, confidence: 0.5 + random() * 0.5,
          rmsDb: -30 + random() * 20, lowDb: -30 + random() * 20, midDb: -40 + random() * 20, coreDb: -35 + random() * 20,
          attack: random(), octaveSupport: random() * 0.1, sectionDb: -30 + random() * 10,
        });
        t += length + random() * 0.05;
      }
      const duration = Math.ceil(t) + 1;
      const analysis = { version: 1, source: "stem", candidates, rmsRef: -25, lowRef: -25, coreRef: -30, suggestedMaxMidi: 55 };
      const inserted = Array.from({ length: 300 }, (_, i) => ({ midi: 40, start: i * (duration / 300), end: i * (duration / 300) + 0.1 }));
      studio.showAnalysis({ analysis, settings: { maxMidi: 55, simplify: 0.15 }, edits: { removed: [], inserted } }, duration);
      const times = [];
      for (let k = 0; k < 60; k++) {
        const settings = { maxMidi: 55, simplify: k % 2 ? 0.15 : 0.2 };
        const begin = performance.now();
        studio.refilter(settings);
        times.push(performance.now() - begin);
      }
      // The same settings again: filter, cut and overlay run, the line is equal and nothing is redrawn.
      const same = [];
      for (let k = 0; k < 60; k++) {
        const begin = performance.now();
        studio.refilter({ maxMidi: 55, simplify: 0.15 });
        same.push(performance.now() - begin);
      }
      return { times: times.sort((a, b) => a - b), same: same.sort((a, b) => a - b), notes: studio.line.length };
    });
    const median = times.times[Math.floor(times.times.length / 2)];
    const filterOnly = times.same[Math.floor(times.same.length / 2)];
    console.log(`re-filter, 2,000 candidates + 300 inserted notes (line of ${times.notes})  filter, cut and overlay median=${filterOnly.toFixed(2)} ms (${(filterOnly / 4).toFixed(2)} of 4 ms)  with a changed line (fingering and views redrawn) median=${median.toFixed(2)} ms  max=${times.times.at(-1).toFixed(2)} ms`);
    await page.close();
  }
} finally {
  await bench.close();
  rmSync(folder, { recursive: true, force: true });
}
