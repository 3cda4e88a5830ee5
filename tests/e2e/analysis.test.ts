// The transcription worker in Chromium: the analysis client bundled by Vite, a real fixture recording
// decoded by the browser at 8000 Hz and analysed by core.wasm inside the worker.
import { createReadStream, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildAnalysisHarness } from "./analysis-page/build.mjs";
import { launchBrowser } from "./browser";

const repo = fileURLToPath(new URL("../../", import.meta.url));
const fixtures = process.env.VARNOK_FIXTURES ?? resolve(repo, "../shared/fixtures");
const types: Record<string, string> = {
  ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".wav": "audio/wav",
};

let outDir: string;
let server: Server;
let origin: string;
let browser: Browser;
// Requests for core.wasm since the last reset (no-store, so a second fetch reaches the server).
let coreFetches = 0;

// Serves the bundle and, under /fixtures/, the two fixture folders; nothing else.
function serve(request: string): string | null {
  const path = normalize(decodeURIComponent(request.split("?")[0]));
  const fixture = /^\/fixtures\/(bass-fingered|song-acoustic-bass)\/([a-z_]+\.wav)$/.exec(path);
  const file = fixture ? join(fixtures, fixture[1], fixture[2]) : join(outDir, path === "/" ? "index.html" : path);
  if (!fixture && !file.startsWith(outDir)) return null;
  return existsSync(file) && statSync(file).isFile() ? file : null;
}

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "varnok-analysis-page-"));
  await buildAnalysisHarness(outDir);
  server = createServer((request, response) => {
    const file = serve(request.url ?? "/");
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    if (extname(file) === ".wasm") coreFetches++;
    response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    createReadStream(file).pipe(response);
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  origin = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => server?.close(done));
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe("analysis worker in Chromium", () => {
  it("is bundled as its own worker asset next to core.wasm", () => {
    const assets = readFileSync(join(outDir, "index.html"), "utf8");
    expect(assets).toMatch(/assets\/index-[\w-]+\.js/);
    const listing = JSON.stringify(readdirSync(join(outDir, "assets")));
    expect(listing).toMatch(/transcribe\.worker-[\w-]+\.js/);
    expect(listing).toMatch(/core-[\w-]+\.wasm/);
  });

  it("transcribes the fingered bass fixture through transcribeBassTrack", async () => {
    const truth = JSON.parse(readFileSync(join(fixtures, "bass-fingered/truth.json"), "utf8")) as {
      notes: { midi: number; start: number }[];
      bpm: number;
    };
    const page = await browser.newPage();
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(origin);
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    const result = await page.evaluate(async () => {
      const bytes = await (await fetch("/fixtures/bass-fingered/bass.wav")).arrayBuffer();
      const file = new File([bytes], "bass.wav", { type: "audio/wav" });
      const transcription = await window.varnokAnalysis!.transcribeBassTrack(file);
      let refusal = "";
      try {
        await window.varnokAnalysis!.transcribeBassTrack(new File(["ID3"], "bass.mp3"));
      } catch (error) {
        refusal = (error as Error).message;
      }
      return { ...transcription, refusal };
    });
    expect(result.duration).toBeCloseTo(29.71, 1);
    expect(result.bpm).toBe(truth.bpm);
    expect(result.analysis.source).toBe("stem");
    const matched = truth.notes.filter((t) => result.notes.some((n) => n.midi === t.midi && Math.abs(n.start - t.start) <= 0.05));
    // The same bar as the native fixture test: the browser's resampler differs slightly from libsoxr.
    expect(matched.length / truth.notes.length).toBeGreaterThanOrEqual(0.8);
    expect(result.refusal).toBe("Choose a WAV or MIDI file with an isolated bass track.");
    expect(errors).toEqual([]);
    await page.close();
  });

  it("inspects the kick of a song through analyseAudioTrack", async () => {
    const page = await browser.newPage();
    await page.goto(origin);
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    const track = await page.evaluate(async () => {
      const bytes = await (await fetch("/fixtures/song-acoustic-bass/kick.wav")).arrayBuffer();
      const t = await window.varnokAnalysis!.analyseAudioTrack(new Blob([bytes]));
      const capped = Array.from(t.bassPeaks).every((v, b) => v <= t.peaks[b]);
      return { duration: t.duration, bins: t.peaks.length, capped, hits: t.kick?.hits.length ?? 0, pattern: !!t.kick?.pattern, bpm: t.bpm };
    });
    expect(track.bins).toBe(Math.ceil(track.duration * 400));
    expect(track.capped).toBe(true);
    expect(track.pattern).toBe(true);
    expect(track.hits).toBeGreaterThanOrEqual(50);
    expect(track.bpm).toBe(120);
    await page.close();
  });

  it("gives the worker the page's compiled core: the same notes, and core.wasm fetched once", async () => {
    const run = async (query: string) => {
      coreFetches = 0;
      const page = await browser.newPage();
      const errors: string[] = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      await page.goto(origin + query);
      await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
      const notes = await page.evaluate(async () => {
        const bytes = await (await fetch("/fixtures/bass-fingered/bass.wav")).arrayBuffer();
        const result = await window.varnokAnalysis!.transcribeBassTrack(new File([bytes], "bass.wav", { type: "audio/wav" }));
        return result.notes;
      });
      await page.close();
      return { notes, fetches: coreFetches, errors };
    };
    const own = await run("/");
    const handed = await run("/?handover");
    // Without a handover only the worker fetches; with one only the page does.
    expect([own.fetches, handed.fetches]).toEqual([1, 1]);
    expect(own.notes.length).toBeGreaterThan(0);
    expect(handed.notes).toEqual(own.notes);
    expect([...own.errors, ...handed.errors]).toEqual([]);
  });
});
