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

/** The captured signal, stitched from the overlapping report windows: times on the input context's clock. */
export function stitch(reports) {
  const time = [];
  const value = [];
  let last = -Infinity;
  for (const r of reports) {
    const n = r.samples.length;
    for (let i = 0; i < n; i++) {
      const t = r.endTime - (n - 1 - i) / r.rate;
      if (t <= last + 0.5 / r.rate) continue;
      time.push(t);
      value.push(r.samples[i]);
      last = t;
    }
  }
  return { time, value };
}

/**
 * Note onsets in the captured signal: 10 ms peak envelope blocks; an onset where a block rises above
 * 0.03 and four times the quietest of the four blocks before it (the line leaves about 90 ms between
 * notes), at most one per 0.3 s, placed at the first sample above twice that quiet level.
 */
export function onsets({ time, value }, rate) {
  const block = Math.max(1, Math.round(rate * 0.01));
  const env = [];
  for (let j = 0; j * block < value.length; j++) {
    let peak = 0;
    for (let i = j * block; i < Math.min(value.length, (j + 1) * block); i++) peak = Math.max(peak, Math.abs(value[i]));
    env.push(peak);
  }
  const found = [];
  for (let j = 4; j < env.length; j++) {
    const quiet = Math.min(env[j - 1], env[j - 2], env[j - 3], env[j - 4]);
    if (env[j] < 0.03 || env[j] < 4 * quiet) continue;
    const from = (j - 1) * block;
    let at = from;
    while (at < (j + 1) * block && Math.abs(value[at]) < Math.max(0.004, 2 * quiet)) at++;
    const t = time[Math.min(at, time.length - 1)];
    if (found.length && t - found[found.length - 1] < 0.3) continue;
    found.push(t);
  }
  return found;
}

const minimumRms = 8e-4;

/** Context time at which the file started again: the first onset after at least 0.4 s of reports without signal. */
export function loopStart(reports, heard, duration) {
  const first = reports[0].endTime;
  let quiet = 0;
  for (const r of reports) {
    const silent = r.rms < minimumRms;
    if (!silent && quiet >= 10 && r.endTime > first + duration * 0.5) {
      return heard.find((t) => t >= r.endTime - 0.08 - 0.01);
    }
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

/** Pairs of indices of a longest common subsequence of two pitch lists. */
function commonSubsequence(a, b) {
  const table = Array.from({ length: a.length + 1 }, () => new Array(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      table[i][j] = a[i] === b[j] ? table[i + 1][j + 1] + 1 : Math.max(table[i + 1][j], table[i][j + 1]);
    }
  }
  const pairs = [];
  for (let i = 0, j = 0; i < a.length && j < b.length;) {
    if (a[i] === b[j]) pairs.push([i++, j++]);
    else if (table[i + 1][j] >= table[i][j + 1]) i++;
    else j++;
  }
  return pairs;
}

/**
 * One pass of the looping file, from the restart on: the logged notes matched in order against the
 * line (a longest common subsequence of pitches, so a note counts only with its right pitch and in
 * order); each logged note's latency from the onset of the sound it was heard in (the last onset of the
 * captured signal before it), so a capture that drops audio under load does not skew the figure; and
 * the tuner's readings over the steady part of each found note (0.1 s after its onset to 0.45 s).
 */
export function analysePass({ reports, logged }, truth) {
  const signal = stitch(reports);
  const heard = onsets(signal, reports[0].rate);
  const t0 = loopStart(reports, heard, truth.duration);
  if (t0 === undefined) throw new Error("no loop restart heard");
  const end = t0 + truth.duration;
  const pass = logged.filter((n) => n.at >= t0 && n.at < end + 0.3);
  const pairs = commonSubsequence(truth.notes.map((n) => n.midi), pass.map((n) => n.midi));
  const byTruth = new Map(pairs);
  const notes = truth.notes.map((note, k) => {
    const hit = byTruth.has(k) ? pass[byTruth.get(k)] : undefined;
    const onset = hit ? [...heard].reverse().find((t) => t <= hit.at - 0.04) : undefined;
    const steady = onset === undefined ? [] : reports.filter((r) => r.endTime - 0.08 >= onset + 0.1 && r.endTime <= onset + 0.45 && r.note !== null);
    const right = steady.filter((r) => r.note === note.midi);
    return {
      midi: note.midi,
      found: !!hit,
      onset,
      latency: hit && onset !== undefined ? hit.at - onset : undefined,
      loggedCents: hit?.cents,
      steady: steady.length,
      wrongNote: steady.length - right.length,
      cents: right.map((r) => r.cents),
    };
  });
  const latencies = notes.filter((n) => n.latency !== undefined).map((n) => n.latency);
  const cents = notes.flatMap((n) => n.cents);
  return {
    t0,
    onsets: heard.filter((t) => t >= t0 - 0.01 && t < end).length,
    notes,
    found: pairs.length,
    extra: pass.length - pairs.length,
    latency: { median: median(latencies), p90: quantile(latencies, 0.9), max: Math.max(...latencies) },
    cents: { readings: cents.length, maxAbs: Math.max(...cents.map(Math.abs)), medianAbs: median(cents.map(Math.abs)) },
  };
}
