// The recorded bass line as Chromium's fake microphone: the switches that play it, a run that records
// the detector's readings and logged notes over one whole pass of the looping file, and the matching of
// that pass against the line's known notes. Shared by the browser test and the input benchmark.
import { readFileSync } from "node:fs";

export const fixtureDir = new URL("../../shared/fixtures/bass-fingered/", import.meta.url);
export const fixtureWav = new URL("bass.wav", fixtureDir).pathname;

export function readTruth() {
  return JSON.parse(readFileSync(new URL("truth.json", fixtureDir), "utf8"));
}

/** Chromium switches for a fake capture device that loops `wav` from its start when capture begins. */
export function fakeCaptureArgs(wav = fixtureWav) {
  return [
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-audio-capture=${wav}`,
  ];
}

/**
 * Turns the detector on with tracing and waits until a loop restart and one whole pass after it have
 * been heard (the file loops, so the pass after the first restart starts exactly at a known time).
 */
export async function recordPass(page, duration) {
  await page.evaluate(() => window.varnokStudio.input.trace(true));
  await page.click("#tuner-toggle");
  await page.waitForFunction(() => window.varnokStudio.input.state() === "live", null, { timeout: 20_000 });
  const needed = 2 * duration + 1.5;
  for (;;) {
    const span = await page.evaluate(() => {
      const r = window.varnokStudio.input.reports();
      return r.length ? r[r.length - 1].endTime - r[0].endTime : 0;
    });
    if (span >= needed) break;
    await page.waitForTimeout(1000);
  }
  return page.evaluate(() => ({
    reports: window.varnokStudio.input.reports(),
    logged: window.varnokStudio.input.logged(),
    rate: window.varnokStudio.input.sampleRate(),
  }));
}

const minimumRms = 8e-4;

/** Context time at which the file started again: the first sound after at least 0.4 s of reports without signal. */
export function loopStart(reports, duration) {
  const first = reports[0].endTime;
  let quiet = 0;
  for (const r of reports) {
    const silent = r.rms < minimumRms || !Number.isFinite(r.soundAt);
    if (!silent && quiet >= 10 && r.endTime > first + duration * 0.5) return r.soundAt;
    quiet = silent ? quiet + 1 : 0;
  }
  return undefined;
}

const median = (v) => quantile(v, 0.5);
export function quantile(values, q) {
  if (!values.length) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
}

/**
 * Matches one pass against the truth, in order: a truth note is found when a note of its pitch is
 * logged within 0.45 s of its onset (notes are 0.6 s apart). Steady readings are those whose 80 ms
 * window lies 0.1 s after the onset and before the note's end.
 */
export function analysePass({ reports, logged }, truth) {
  const t0 = loopStart(reports, truth.duration);
  if (t0 === undefined) throw new Error("no loop restart heard");
  const pass = logged.filter((n) => n.at >= t0 && n.at < t0 + truth.duration);
  const used = new Set();
  const notes = truth.notes.map((note) => {
    const onset = t0 + note.start;
    const hit = pass.find((n, k) => !used.has(k) && n.midi === note.midi && n.at >= onset && n.at <= onset + 0.45);
    if (hit) used.add(pass.indexOf(hit));
    const steady = reports.filter((r) => r.endTime - 0.08 >= onset + 0.1 && r.endTime <= t0 + note.end && r.note !== null);
    const right = steady.filter((r) => r.note === note.midi);
    return {
      midi: note.midi,
      found: !!hit,
      latency: hit ? hit.at - onset : undefined,
      loggedCents: hit?.cents,
      steady: steady.length,
      wrongNote: steady.length - right.length,
      cents: right.map((r) => r.cents),
    };
  });
  const latencies = notes.filter((n) => n.found).map((n) => n.latency);
  const cents = notes.flatMap((n) => n.cents);
  return {
    t0,
    notes,
    found: notes.filter((n) => n.found).length,
    extra: pass.length - used.size,
    latency: { median: median(latencies), p90: quantile(latencies, 0.9), max: Math.max(...latencies) },
    cents: { readings: cents.length, maxAbs: Math.max(...cents.map(Math.abs)), medianAbs: median(cents.map(Math.abs)) },
  };
}
