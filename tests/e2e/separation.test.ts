import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page, Route } from "playwright-core";
import type { Browser, BrowserContext } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { baseURL, launchBrowser, openStudio, studioSession } from "./browser";
import { song, writeMonoWav } from "./fixtures";

// Separation as a player does it: load a full song through the host's scripted open dialog, press
// "Separate bass ↓", watch the panel, and play along with what it installed. The host is the real
// varnok-serve with its DSP job service.
const repo = resolve(import.meta.dirname, "../..");
const folder = mkdtempSync(join(tmpdir(), "varnok-separation-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const session = studioSession();

interface Truth {
  notes: { midi: number; start: number; end: number }[];
  kick_onsets: number[];
}
const truth = JSON.parse(readFileSync(song("truth.json"), "utf8")) as Truth;

async function scriptDialog(path: string | null): Promise<void> {
  const res = await fetch(new URL("/__varnok/dialog", baseURL()), { method: "POST", body: JSON.stringify({ path }) });
  expect(res.status).toBe(200);
}

async function pick(page: Page, kind: string, path: string): Promise<void> {
  await scriptDialog(path);
  await page.click(`.strip-title[data-file='${kind}']`);
  await page.waitForFunction(() => !window.varnokStudio!.busy);
}

/** Presses the button and waits until the run has ended (either way). */
async function separate(page: Page): Promise<void> {
  await page.click("#separate-bass");
  await page.waitForFunction(() => !window.varnokStudio!.separation.running, undefined, { timeout: 120_000 });
}

const statusOf = (page: Page) =>
  page.evaluate(() => {
    const line = document.getElementById("separation-status")!;
    return { text: line.textContent, error: line.hasAttribute("data-error") };
  });

const snapshot = (page: Page) =>
  page.evaluate(() => {
    const s = window.varnokStudio!;
    return { line: s.line, duration: s.duration, mixer: s.mixer, tracks: s.tracks, noteFilter: s.noteFilter?.analysis ?? null };
  });

/** Share of true notes found with the same pitch and an onset within 50 ms. */
function matchedShare(found: readonly { midi: number; start: number }[]): number {
  const want = truth.notes;
  return want.filter((t) => found.some((n) => n.midi === t.midi && Math.abs(n.start - t.start) <= 0.05)).length / want.length;
}

/** The same separation and kick-aware transcription by the native tool, as a share of true notes found. */
function nativeSeparatedShare(): number {
  const cli = join(repo, "build/native/varnok-cli");
  const out = join(folder, "native");
  const separated = spawnSync(cli, ["separate", song("mix.wav"), "--out", out, "--min-hz", "35"], { encoding: "utf8" });
  expect(separated.status).toBe(0);
  const transcribed = spawnSync(cli, ["transcribe", join(out, "bass.wav"), "--source", "dsp", "--kick", join(out, "kick.wav")],
    { encoding: "utf8", maxBuffer: 64 << 20 });
  expect(transcribed.status).toBe(0);
  return matchedShare((JSON.parse(transcribed.stdout) as { notes: { midi: number; start: number }[] }).notes);
}

/** The samples of a 16-bit PCM WAV mixed to mono, with its rate. */
function readWavMono(path: string): { rate: number; samples: Float32Array } {
  const bytes = readFileSync(path);
  let at = 12;
  let channels = 1;
  let rate = 0;
  for (;;) {
    const id = bytes.toString("ascii", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === "fmt ") {
      channels = bytes.readUInt16LE(at + 10);
      rate = bytes.readUInt32LE(at + 12);
    } else if (id === "data") {
      const frames = size / (2 * channels);
      const samples = new Float32Array(frames);
      for (let i = 0; i < frames; i++) {
        let sum = 0;
        for (let c = 0; c < channels; c++) sum += bytes.readInt16LE(at + 8 + 2 * (i * channels + c)) / 32768;
        samples[i] = sum / channels;
      }
      return { rate, samples };
    }
    at += 8 + size + (size % 2);
  }
}

function correlation(a: ArrayLike<number>, b: ArrayLike<number>): number {
  const n = Math.min(a.length, b.length);
  let ab = 0, aa = 0, bb = 0;
  for (let i = 0; i < n; i++) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return ab / Math.sqrt(aa * bb);
}

/** A mono 16-bit WAV at 44.1 kHz: a 55 Hz tone with a little noise, `seconds` long. */
function monoSong(name: string, seconds: number): string {
  const rate = 44100;
  let seed = 7;
  return writeMonoWav(join(folder, name), rate, Math.round(seconds * rate), (i) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    const x = 0.4 * Math.sin((2 * Math.PI * 55 * i) / rate) + 0.02 * ((seed >> 8) / 2 ** 23 - 0.5);
    return Math.round(x * 32767);
  });
}

describe("separating the loaded song", () => {
  it("installs a transcribed bass, the bass-free backing and the kick, ready to play along", { timeout: 240_000 }, async () => {
    const page = await session.open();
    await pick(page, "mix-file", song("mix.wav"));
    expect(await page.isEnabled("#separate-bass")).toBe(true);
    expect(await page.getAttribute("#separate-bass", "title")).toBe("Separate bass from the full song");
    // No bass and no backing loaded: no question is asked.
    const asked: string[] = [];
    page.on("dialog", (dialog) => {
      asked.push(dialog.message());
      void dialog.dismiss();
    });
    await page.click("#separate-bass");
    expect(await page.isVisible("#cancel-separation")).toBe(true);
    expect(await page.isHidden("#separate-bass")).toBe(true);
    await page.waitForFunction(() => !window.varnokStudio!.separation.running, undefined, { timeout: 120_000 });
    expect(asked).toEqual([]);

    // The panel reads 100 % "Done" and lingers before the ready notice replaces it.
    expect(await page.evaluate(() => ({
      bar: (document.getElementById("separation-progress") as HTMLProgressElement).value,
      percent: document.getElementById("separation-percent")!.textContent,
      stage: document.getElementById("separation-stage")!.textContent,
    }))).toEqual({ bar: 100, percent: "100%", stage: "Done" });
    const trail = await page.evaluate(() => window.varnokStudio!.separation.progressTrail);
    expect(trail[0]).toBe(0);
    expect(trail.at(-1)).toBe(100);
    for (let i = 1; i < trail.length; i++) expect(trail[i]).toBeGreaterThan(trail[i - 1]);
    expect(trail).toEqual(expect.arrayContaining([97, 99]));
    await page.waitForSelector("#separation-panel", { state: "hidden" });
    expect(await statusOf(page)).toEqual({ text: "Bass-free backing ready.", error: false });
    expect(await page.isHidden("#cancel-separation")).toBe(true);

    const after = await snapshot(page);
    expect(after.tracks).toEqual({ mix: "mix.wav", backing: "no_bass.wav", bass: "bass.wav", kick: true });
    expect(after.duration).toBeCloseTo(20, 3);
    expect(after.noteFilter).toMatchObject({ source: "dsp" });
    // Playing along: the bass muted, the reduced backing and the kick audible.
    expect(after.mixer).toMatchObject({ backing: false, backingReduced: true, bass: true, kickMuted: false });
    const levels = await page.evaluate(() => window.varnokStudio!.mixLevels);
    expect(levels.reduced).toBeGreaterThan(0);
    expect(levels.full).toBe(0);
    expect(levels.bass).toBe(0);

    // The backing stem of the second block is closer to the song without bass than the mix is.
    const stems = await page.evaluate(() => window.varnokStudio!.blockStems(1));
    const noBass = readWavMono(song("no_bass.wav"));
    const mix = readWavMono(song("mix.wav"));
    const from = 4 * noBass.rate;
    const reference = noBass.samples.subarray(from, from + 4 * noBass.rate);
    expect(stems.reduced.rate).toBe(noBass.rate);
    expect(stems.reduced.samples.length).toBe(4 * noBass.rate);
    const backingCorrelation = correlation(stems.reduced.samples, reference);
    const mixCorrelation = correlation(mix.samples.subarray(from, from + 4 * mix.rate), reference);
    console.log(`block 4–8 s: backing stem vs no_bass.wav r = ${backingCorrelation.toFixed(3)}, mix vs no_bass.wav r = ${mixCorrelation.toFixed(3)}`);
    expect(backingCorrelation).toBeGreaterThan(mixCorrelation);

    // The kick stem's energy sits on the song's kick onsets, and the accent has its own stem.
    expect(stems.kickBody?.samples.length).toBe(4 * noBass.rate);
    const kickStem = stems.fullKick;
    expect(kickStem.samples.length).toBe(4 * noBass.rate);
    const onsets = truth.kick_onsets.filter((t) => t >= 4 && t < 8).map((t) => t - 4);
    const near = (i: number) => onsets.some((t) => i / noBass.rate >= t - 0.01 && i / noBass.rate < t + 0.12);
    let onEnergy = 0, allEnergy = 0, onFrames = 0;
    kickStem.samples.forEach((x, i) => {
      allEnergy += x * x;
      if (near(i)) {
        onEnergy += x * x;
        onFrames++;
      }
    });
    const timeShare = onFrames / kickStem.samples.length;
    console.log(`kick stem 4–8 s: ${((100 * onEnergy) / allEnergy).toFixed(1)} % of its energy within 130 ms of ${onsets.length} kick onsets (${(100 * timeShare).toFixed(1)} % of the time)`);
    expect(onEnergy / allEnergy).toBeGreaterThan(Math.max(0.6, 1.5 * timeShare));

    // Block 2 was read ahead when block 1 was wanted; built again on demand (after the cache dropped
    // it and its buffers went back to the pool) it must be the same, sample for sample.
    const ahead = await page.evaluate(() => window.varnokStudio!.blockStems(2));
    await page.evaluate(() => window.varnokStudio!.blockStems(4));
    const onDemand = await page.evaluate(() => window.varnokStudio!.blockStems(2));
    expect(Object.keys(onDemand).sort()).toEqual(Object.keys(ahead).sort());
    for (const kind of Object.keys(ahead)) {
      const first = ahead[kind].samples.findIndex((x, i) => x !== onDemand[kind].samples[i]);
      expect({ kind, length: onDemand[kind].samples.length, first }).toEqual({ kind, length: ahead[kind].samples.length, first: -1 });
    }

    // The separated tracks play from the samples kept in the page; the same files read as files give the same frames.
    const kept = await page.evaluate(async () => {
      const studio = window.varnokStudio!;
      const files = studio.projectSnapshot().files;
      const rows = [];
      for (const name of ["backing", "bass", "kick"] as const) {
        const file = files[name]!;
        const fromMemory = await studio.playClip(file);
        const fromFile = await studio.playClip(file.slice(0, file.size, "audio/wav"));
        for (const [from, to] of [[3, 9], [0, 4], [17, 23]]) {
          const a = await fromMemory.read(from, to);
          const b = await fromFile.read(from, to);
          let differing = 0;
          for (let c = 0; c < a.numberOfChannels; c++) {
            const x = a.getChannelData(c);
            const y = b.getChannelData(c);
            for (let i = 0; i < x.length; i++) if (!Object.is(x[i], y[i])) differing++;
          }
          rows.push({ block: `${name} ${from}-${to}`, lengths: [a.length, b.length], channels: [a.numberOfChannels, b.numberOfChannels], differing });
        }
      }
      return rows;
    });
    for (const row of kept) {
      expect(row.lengths[0], row.block).toBe(row.lengths[1]);
      expect(row.channels[0], row.block).toBe(row.channels[1]);
      expect(row.differing, row.block).toBe(0);
    }

    // The line from the separated bass, against the same song's isolated bass loaded as the bass track.
    const separatedShare = matchedShare(after.line);
    await pick(page, "file", song("bass.wav"));
    const isolated = await snapshot(page);
    const isolatedShare = matchedShare(isolated.line);
    const nativeShare = nativeSeparatedShare();
    const count = (share: number) => `${Math.round(share * truth.notes.length)}/${truth.notes.length}`;
    console.log(`song-acoustic-bass true notes found: separated in Chromium ${count(separatedShare)}, ` +
      `separated by varnok-cli ${count(nativeShare)}, isolated bass.wav ${count(isolatedShare)}`);
    // The page's run (Chromium's decoder and resampler) must find what the native tools find on the same song.
    expect(Math.abs(separatedShare - nativeShare)).toBeLessThanOrEqual(0.05);
    expect(separatedShare).toBeGreaterThan(0);
  });
});

/** Goertzel power of a frequency over samples. */
function power(samples: ArrayLike<number>, frequency: number, rate: number): number {
  const w = (2 * Math.PI * frequency) / rate;
  const k = 2 * Math.cos(w);
  let s1 = 0, s2 = 0;
  for (let i = 0; i < samples.length; i++) {
    const s0 = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

describe("the stems the player plays", () => {
  it("a full song alone: the low-shelf backing, the kick component at the song's hits", { timeout: 120_000 }, async () => {
    const page = await session.open();
    await pick(page, "mix-file", song("mix.wav"));
    const hits = await page.evaluate(() => window.varnokStudio!.separation.kickHits.mix);
    expect(hits).toBeGreaterThan(0);
    const first = await page.evaluate(() => window.varnokStudio!.blockStems(0));
    const second = await page.evaluate(() => window.varnokStudio!.blockStems(1));
    for (const stems of [first, second]) {
      expect(Object.keys(stems).sort()).toEqual(["full", "fullKick", "reduced", "reducedKick"]);
      for (const stem of Object.values(stems)) expect(stem.samples.length).toBe(4 * 44100);
    }
    // The first block reads from 0 and is trimmed from its first frame: it is the song's start.
    const mix = readWavMono(song("mix.wav"));
    expect(correlation(first.full.samples, mix.samples.subarray(0, 4 * 44100))).toBeGreaterThan(0.999);
    // The low shelf takes the bass register down by about 24 dB and leaves the upper range.
    const low = (x: ArrayLike<number>) => power(x, 73.4, 44100);
    const high = (x: ArrayLike<number>) => power(x, 2000, 44100);
    expect(low(second.reduced.samples)).toBeLessThan(0.05 * low(second.full.samples));
    expect(high(second.reduced.samples)).toBeGreaterThan(0.8 * high(second.full.samples));
    // By default the kick is muted: full and fullKick play at opposite gains.
    const levels = await page.evaluate(() => window.varnokStudio!.mixLevels);
    expect(levels.fullKick).toBeCloseTo(-levels.full, 6);
  });

  it("a lone bass WAV with kick bleed: the reduction toggle takes the kick's low end out and puts it back", { timeout: 120_000 }, async () => {
    const page = await session.open();
    // The full song loaded as the bass track carries the whole drum kit's kick.
    await pick(page, "file", song("mix.wav"));
    const toggle = await page.evaluate(() => ({
      shown: !document.getElementById("kick-controls")!.hidden && !document.getElementById("kick-toggle")!.hidden,
      hits: window.varnokStudio!.projectSnapshot().bassKicks.length,
    }));
    expect(toggle.shown).toBe(true);
    expect(toggle.hits).toBeGreaterThan(0);
    const stems = await page.evaluate(() => window.varnokStudio!.blockStems(1));
    expect(Object.keys(stems).sort()).toEqual(["bass", "bassKick"]);
    const kickToggle = async () => {
      await page.evaluate(() => (document.getElementById("kick-toggle") as HTMLButtonElement).click());
      return page.evaluate(() => ({
        pressed: document.getElementById("kick-toggle")!.getAttribute("aria-pressed"),
        status: document.getElementById("kick-status")!.textContent,
        levels: window.varnokStudio!.mixLevels,
        saved: window.varnokStudio!.projectSnapshot().bassKickReduced,
      }));
    };
    const on = await kickToggle();
    expect(on).toMatchObject({ pressed: "true", status: "Playing with reduced kick drum.", saved: true });
    expect(on.levels.bassKick).toBeCloseTo(-on.levels.bass, 6);
    expect(on.levels.bass).toBeGreaterThan(0);
    const off = await kickToggle();
    expect(off).toMatchObject({ pressed: "false", status: `Original audio · ${toggle.hits} kick hits detected.`, saved: false });
    expect(off.levels.bassKick).toBe(0);
  });
});

// ---- Cancelling, declining, reloading ----

/** Holds the `nth` request of a command (counted from 1) until released; the rest pass. */
async function holdRequest(page: Page, command: string, nth: number) {
  let count = 0;
  let reached!: () => void;
  let release!: () => void;
  const held = new Promise<void>((resolve) => (reached = resolve));
  const gate = new Promise<void>((resolve) => (release = resolve));
  const handler = async (route: Route) => {
    count++;
    if (count === nth) {
      reached();
      await gate;
    }
    await route.continue().catch(() => undefined);
  };
  await page.route(`**/ipc/${command}`, handler);
  return {
    held,
    release: async () => {
      release();
      await page.unroute(`**/ipc/${command}`, handler);
    },
  };
}

describe("cancelling a separation", () => {
  // A request still in flight when its job is cancelled is refused by the host ("DSP job expired"),
  // which Chromium logs as a failed resource; every other page or console error still fails the test.
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  let errors: string[] = [];
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    await context?.close();
    context = undefined;
    expect(errors.filter((e) => !/status of 400 \(Bad Request\)/.test(e))).toEqual([]);
  });
  const session = {
    async open(_options = {}, prepare?: (context: BrowserContext) => Promise<unknown>): Promise<Page> {
      errors = [];
      context = await browser!.newContext();
      if (prepare) await prepare(context);
      return openStudio(context, errors);
    },
  };
  const stages: [stage: string, command: string, nth: number][] = [
    ["during the upload", "dsp_upload", 3],
    ["during the run", "dsp_run", 1],
    ["during the read-back", "dsp_read", 2],
  ];
  it("leaves the song and line as they were at every stage, and the next separation succeeds", { timeout: 300_000 }, async () => {
    const page = await session.open();
    await pick(page, "mix-file", song("mix.wav"));
    const before = await snapshot(page);
    for (const [stage, command, nth] of stages) {
      const hold = await holdRequest(page, command, nth);
      await page.click("#separate-bass");
      await hold.held;
      await page.click("#cancel-separation");
      await hold.release();
      await page.waitForFunction(() => !window.varnokStudio!.separation.running);
      expect(await statusOf(page), stage).toEqual({ text: "Separation cancelled.", error: false });
      expect(await page.isHidden("#separation-panel"), stage).toBe(true);
      expect(await snapshot(page), stage).toEqual(before);
    }
    await separate(page);
    expect(await statusOf(page)).toEqual({ text: "", error: false });
    await page.waitForSelector("#separation-panel", { state: "hidden" });
    expect(await statusOf(page)).toEqual({ text: "Bass-free backing ready.", error: false });
    expect((await snapshot(page)).tracks).toEqual({ mix: "mix.wav", backing: "no_bass.wav", bass: "bass.wav", kick: true });
  });

  it("in Polish too", { timeout: 120_000 }, async () => {
    const page = await session.open({}, (context) => context.addInitScript(() => localStorage.setItem("var-nok-language", "pl")));
    await pick(page, "mix-file", song("mix.wav"));
    const hold = await holdRequest(page, "dsp_upload", 1);
    await page.click("#separate-bass");
    await hold.held;
    expect(await page.textContent("#separation-stage")).toBe("Przygotowuję utwór…");
    await page.click("#cancel-separation");
    await hold.release();
    await page.waitForFunction(() => !window.varnokStudio!.separation.running);
    expect(await statusOf(page)).toEqual({ text: "Separacja anulowana.", error: false });
  });

  it("a host failure shows the page's own message, not the host's text", { timeout: 120_000 }, async () => {
    const page = await session.open();
    await pick(page, "mix-file", song("mix.wav"));
    await page.route("**/ipc/dsp_run", (route) => route.fulfill({ status: 400, contentType: "text/plain", body: "DSP worker failed" }));
    await separate(page);
    expect(await statusOf(page)).toEqual({ text: "Separation failed.", error: true });
    expect(await page.isHidden("#separation-panel")).toBe(true);
    await page.unroute("**/ipc/dsp_run");
    // The failed job was released: the next one runs.
    await separate(page);
    expect((await snapshot(page)).tracks.backing).toBe("no_bass.wav");
  });

  it("declining the confirmation changes nothing", { timeout: 120_000 }, async () => {
    const page = await session.open();
    await pick(page, "mix-file", song("mix.wav"));
    await pick(page, "file", song("bass.wav"));
    const before = await snapshot(page);
    let begun = 0;
    await page.route("**/ipc/dsp_begin", (route) => {
      begun++;
      return route.continue();
    });
    const asked: string[] = [];
    page.once("dialog", (dialog) => {
      asked.push(dialog.message());
      void dialog.dismiss();
    });
    await page.click("#separate-bass");
    expect(asked).toEqual(["The result will replace the current Bass track, bass-free backing and any note edits. Continue?"]);
    expect(begun).toBe(0);
    expect(await page.isHidden("#separation-panel")).toBe(true);
    expect(await snapshot(page)).toEqual(before);
    expect(await page.evaluate(() => window.varnokStudio!.separation.running)).toBe(false);
  });

  it("a reload during a run leaves the host able to separate again", { timeout: 180_000 }, async () => {
    const page = await session.open();
    await pick(page, "mix-file", song("mix.wav"));
    // Reloaded mid-upload (no request interception: it would hold the page's leaving request too).
    await page.click("#separate-bass");
    await page.waitForFunction(() => {
      const trail = window.varnokStudio!.separation.progressTrail;
      return trail.some((value) => value > 0 && value < 5);
    }, undefined, { polling: "raf" });
    const job = await page.evaluate(() => window.varnokStudio!.separation.running);
    expect(job).toBe(true);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready !== undefined);
    await pick(page, "mix-file", song("mix.wav"));
    await separate(page);
    expect(await statusOf(page)).toMatchObject({ error: false });
    expect((await snapshot(page)).tracks.backing).toBe("no_bass.wav");
  });

  it("a mono song uploads identical channels", { timeout: 120_000 }, async () => {
    const page = await session.open();
    await pick(page, "mix-file", monoSong("mono.wav", 1.5));
    const chunks: Buffer[] = [];
    await page.route("**/ipc/dsp_upload", (route) => {
      chunks.push(route.request().postDataBuffer()!);
      return route.continue();
    });
    await separate(page);
    // 1.5 s at 44.1 kHz is 66150 frames: two full chunks of 32768 and one of 614.
    expect(chunks.map((chunk) => (chunk.length - 4) / 8)).toEqual([32768, 32768, 614]);
    for (const chunk of chunks) {
      const frames = (chunk.length - 4) / 8;
      expect(chunk.readUInt32LE(0)).toBe(chunks[0].readUInt32LE(0));
      expect(chunk.subarray(4, 4 + 4 * frames).equals(chunk.subarray(4 + 4 * frames))).toBe(true);
    }
    expect((await snapshot(page)).tracks.backing).toBe("no_bass.wav");
  });
});
