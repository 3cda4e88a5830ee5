import { mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { defaultMixer } from "../../web/audio/mixer";
import { writeWav } from "../../web/model/wav";
import { type ProjectState, readProject, writeProject } from "../../web/project/format";
import { baseURL, launchBrowser, openStudio, studioSession } from "./browser";

// Projects in Chromium against varnok-serve: files written here are opened through the page's
// project input, saved through the scripted save dialog into a private folder, and read back here.

const fixtures = new URL("../../../shared/fixtures/", import.meta.url);
const session = studioSession();
// Opening decodes and analyses every track of a project; on a busy machine that takes a while.
const slow = 300_000;
let folder: string;

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "varnok-projects-"));
});
afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

async function post(path: string, body: unknown): Promise<void> {
  const res = await fetch(new URL(path, baseURL()), { method: "POST", body: JSON.stringify(body) });
  expect(res.status).toBe(200);
}

async function fixture(path: string, type = "audio/wav", name = path.split("/").at(-1)!): Promise<File> {
  return new File([await readFile(new URL(path, fixtures))], name, { type });
}

/** A mono 16-bit WAV of a quiet 110 Hz tone, `seconds` long. */
function toneWav(seconds: number, name: string): File {
  const rate = 16000;
  const samples = new Float32Array(Math.round(seconds * rate));
  for (let i = 0; i < samples.length; i++) samples[i] = 0.2 * Math.sin((2 * Math.PI * 110 * i) / rate);
  return new File([writeWav([samples], rate, "pcm16") as Uint8Array<ArrayBuffer>], name, { type: "audio/wav" });
}

const truthNotes = async (path: string) =>
  (JSON.parse(await readFile(new URL(path, fixtures), "utf8")) as { notes: { midi: number; start: number; end: number }[] }).notes
    .map(({ midi, start, end }) => ({ midi, start, end }));

const candidate = (note: { midi: number; start: number; end: number }) => ({
  ...note, rmsDb: -20, lowDb: -24, midDb: -30, coreDb: -28, attack: 0.5, confidence: 0.9, octaveSupport: 0.1,
});

async function writeFixtureProject(name: string, state: ProjectState): Promise<string> {
  const path = join(folder, name);
  await writeFile(path, new Uint8Array(await writeProject(state).arrayBuffer()));
  return path;
}

/** What the studio shows, read through its test interface. */
function studioView(page: Page) {
  return page.evaluate(() => {
    const studio = window.varnokStudio!;
    return {
      notes: studio.line, time: studio.currentTime, mixer: studio.mixer, projectName: studio.projectName,
      bpm: studio.songBpm, duration: studio.duration, noteFilter: studio.noteFilter ?? null, bassName: studio.bassName,
      title: document.querySelector("#source-name")?.textContent,
    };
  });
}

async function projectStatus(page: Page): Promise<{ text: string; error: boolean }> {
  return page.locator("#project-status").evaluate((e) => ({ text: e.textContent ?? "", error: e.hasAttribute("data-error") }));
}

/** Opens a project file through the page and waits for the flow to end (busy cleared). */
async function openProject(page: Page, path: string): Promise<{ text: string; error: boolean }> {
  await page.setInputFiles("#project-file", path);
  await page.waitForFunction(() => {
    return !window.varnokStudio!.busy && !/^Opening/.test(document.querySelector("#project-status")?.textContent ?? "");
  }, undefined, { timeout: slow });
  return projectStatus(page);
}

/** Saves through the save button with the dialog scripted to `path` (null: cancelled). */
async function save(page: Page, path: string | null): Promise<{ text: string; error: boolean }> {
  await post("/__varnok/dialog", { path });
  await page.click("#save-project");
  await page.waitForFunction(() => !window.varnokStudio!.saving, undefined, { timeout: slow });
  return projectStatus(page);
}

async function expectSameProject(savedPath: string, original: ProjectState): Promise<void> {
  const saved = await readProject(new Blob([await readFile(savedPath)]));
  const { files, ...metadata } = saved;
  const { files: originalFiles, ...originalMetadata } = original;
  expect(metadata).toEqual(originalMetadata);
  expect(Object.keys(files)).toEqual(Object.keys(originalFiles));
  for (const [kind, file] of Object.entries(originalFiles)) {
    const back = files[kind as keyof typeof files]!;
    expect([back.name, back.type]).toEqual([file.name, file.type]);
    expect(Buffer.from(await back.arrayBuffer()).equals(Buffer.from(await file.arrayBuffer()))).toBe(true);
  }
}

describe("project round trips", () => {
  const kinds: [string, () => Promise<ProjectState>][] = [
    ["a full song with a separated bass, kick and backing", async () => {
      const notes = (await truthNotes("song-acoustic-bass/truth.json")).filter((n) => n.end <= 20);
      return {
        duration: 20, time: 4.25, bpm: 120, notes,
        mixer: { ...defaultMixer, backingReduced: true, bass: true, kickMuted: false, kickTrim: -2, backingTrim: 3 },
        bassKicks: [], loop: { enabled: true, start: 2, end: 6 }, stemDuration: 20, bassKickReduced: false,
        noteFilter: {
          analysis: { version: 1, source: "dsp", suggestedMaxMidi: 55, rmsRef: -20, lowRef: -25, coreRef: -30, candidates: notes.map(candidate) },
          settings: { maxMidi: 55, simplify: 0 }, edits: { removed: [], inserted: [] },
        },
        files: {
          mix: await fixture("song-acoustic-bass/mix.wav", "audio/wav", "Song.wav"),
          backing: await fixture("song-acoustic-bass/no_bass.wav"),
          bass: await fixture("song-acoustic-bass/bass.wav"),
          kick: await fixture("song-acoustic-bass/kick.wav"),
        },
      };
    }],
    ["a backing with a bass WAV", async () => ({
      duration: 20, time: 0, notes: (await truthNotes("song-acoustic-bass/truth.json")).slice(0, 10),
      mixer: { ...defaultMixer, solo: "bass", bassTrim: -6 }, bassKicks: [{ start: 1, end: 1.05 }], bassKickReduced: false,
      files: { backing: await fixture("song-acoustic-bass/no_bass.wav"), bass: await fixture("song-acoustic-bass/bass.wav") },
    })],
    ["an isolated bass WAV with edits and moved filter sliders", async () => {
      const notes = await truthNotes("bass-fingered/truth.json");
      return {
        duration: 29.7, time: 12.5, bpm: 100, notes: notes.slice(1),
        mixer: { ...defaultMixer, bassTrim: 4, inputTrim: -3 }, bassKicks: [], stemDuration: 29.7, bassKickReduced: true,
        noteFilter: {
          analysis: { version: 1, source: "stem", rmsRef: -18, lowRef: -22, coreRef: -27, candidates: notes.map(candidate) },
          settings: { maxMidi: 48, simplify: 0.4 },
          edits: { removed: [notes[0]!], inserted: [] },
        },
        files: { bass: await fixture("bass-fingered/bass.wav") },
      };
    }],
    ["a MIDI bass line (its rendered WAV under the MIDI file's name)", async () => ({
      duration: 6, time: 1.5, bpm: 90,
      notes: [{ midi: 33, start: 0, end: 0.5 }, { midi: 40, start: 0.5, end: 1.5 }, { midi: 45, start: 2, end: 3 }],
      mixer: defaultMixer, bassKicks: [], bassKickReduced: false,
      files: { bass: new File([await toneWav(6, "x").arrayBuffer()], "line.mid", { type: "audio/wav" }) },
    })],
  ];

  it.each(kinds)("%s reopens as it was and saves back the same", async (name, make) => {
    const state = await make();
    const page = await session.open();
    const source = await writeFixtureProject(`source-${name.length}.varnok`, state);
    const opened = await openProject(page, source);
    expect(opened).toEqual({ text: `Opened · source-${name.length}.varnok`, error: false });
    const view = await studioView(page);
    expect(view.notes).toEqual(state.notes);
    expect(view.mixer).toEqual(state.mixer);
    // Without a stored tempo the song takes the full song's or the backing's estimate.
    if (state.bpm !== undefined) expect(view.bpm).toBe(state.bpm);
    else if (state.files.mix || state.files.backing) expect(view.bpm).toBeGreaterThanOrEqual(35);
    else expect(view.bpm).toBeUndefined();
    const bpm = view.bpm;
    expect(view.duration).toBe(state.duration);
    expect(view.time).toBeCloseTo(state.time, 6);
    expect(view.noteFilter).toEqual(state.noteFilter ?? null);
    expect(view.bassName).toBe(state.files.bass?.name ?? "");
    if (state.loop) {
      expect(await page.evaluate(() => window.varnokStudio?.loop)).toEqual(state.loop.enabled ? { start: state.loop.start, end: state.loop.end } : null);
    }

    // An opened project proposes its own name.
    const target = join(folder, `saved-${name.length}.varnok`);
    expect(await save(page, target)).toEqual({ text: `Saved in the selected folder · saved-${name.length}.varnok`, error: false });
    const shown = (await (await fetch(new URL("/__varnok/dialog", baseURL()))).json()) as { shown: { kind: string; defaultPath: string }[] };
    expect(shown.shown.at(-1)).toMatchObject({ kind: "save", defaultPath: `source-${name.length}.varnok` });
    await expectSameProject(target, { ...state, ...(bpm === undefined ? {} : { bpm }) });
    expect((await readdir(folder)).filter((f) => f.startsWith(".tmp"))).toEqual([]);
  }, slow);
});

describe("damaged and foreign projects", () => {
  it("are refused with their message and leave the loaded song as it was", async () => {
    const good: ProjectState = {
      duration: 6, time: 0, bpm: 90, notes: [{ midi: 40, start: 0.5, end: 1 }], mixer: defaultMixer, bassKicks: [], bassKickReduced: false,
      files: { bass: toneWav(6, "Bass.wav") },
    };
    const page = await session.open();
    expect((await openProject(page, await writeFixtureProject("good.varnok", good))).error).toBe(false);
    const before = await studioView(page);
    const goodBytes = new Uint8Array(await writeProject(good).arrayBuffer());
    const withNotes = async (notes: unknown) =>
      new Uint8Array(await writeProject({ ...good, notes } as ProjectState).arrayBuffer());
    const unreadable = "Could not read the VAR-NOK project.";
    const cases: [string, () => Promise<Uint8Array> | Uint8Array, string][] = [
      ["empty", () => new Uint8Array(0), unreadable],
      ["shorter than the header", () => goodBytes.subarray(0, 11), unreadable],
      ["wrong magic", () => { const b = goodBytes.slice(); b[6] = 0x32; return b; }, unreadable],
      ["metadata past the end", () => { const b = goodBytes.slice(); new DataView(b.buffer).setUint32(8, b.length, true); return b; }, unreadable],
      ["track sizes that do not add up", () => goodBytes.subarray(0, goodBytes.length - 1), unreadable],
      ["notes out of range", () => withNotes([{ midi: 70, start: 0.5, end: 1 }]), unreadable],
      ["a WAV renamed to .varnok", async () => new Uint8Array(await toneWav(1, "x").arrayBuffer()), unreadable],
      ["a kick 0.2 s shorter than the song", async () => new Uint8Array(await writeProject({ ...good, files: { ...good.files, kick: toneWav(5.8, "Kick.wav") } }).arrayBuffer()),
        "Track durations in the project do not match the mix."],
    ];
    for (const [name, make, message] of cases) {
      const path = join(folder, `damaged ${name}.varnok`);
      await writeFile(path, await make());
      expect(await openProject(page, path), name).toEqual({ text: message, error: true });
      expect(await studioView(page), name).toEqual(before);
    }
    // 0.1 s is within the tolerance.
    const close = await writeFixtureProject("close.varnok", { ...good, files: { ...good.files, kick: toneWav(5.9, "Kick.wav") } });
    expect(await openProject(page, close)).toEqual({ text: "Opened · close.varnok", error: false });
  }, slow);
});

describe("a save its page left unfinished", () => {
  // The page's first chunk is held back, so its save stays begun on the host when the page goes.
  it.each(["reloaded", "closed"])("does not block the next save when the page is %s", async (how) => {
    const state: ProjectState = {
      duration: 6, time: 0, notes: [{ midi: 40, start: 0.5, end: 1 }], mixer: defaultMixer, bassKicks: [], bassKickReduced: false,
      files: { bass: toneWav(6, "Left.wav") },
    };
    const source = await writeFixtureProject(`left-${how}.varnok`, state);
    const saves = await mkdtemp(join(folder, "left-"));
    const target = join(saves, "take.varnok");
    const temporaries = async () => (await readdir(saves)).filter((name) => name !== "take.varnok");

    let page = await session.open();
    expect((await openProject(page, source)).error).toBe(false);
    // Held inside the page, not by the browser's request interception: that would also catch the
    // going-away request of a page that is leaving, and may lose it with the page.
    await page.evaluate(() => {
      const send = window.fetch.bind(window);
      window.fetch = (input, init) => (String(input).endsWith("/ipc/project_chunk") ? new Promise<Response>(() => undefined) : send(input, init));
    });
    await post("/__varnok/dialog", { path: target });
    await page.click("#save-project");
    await expect.poll(temporaries, { timeout: slow }).toHaveLength(1);
    // The page goes; its going-away request ends the save, which takes the temporary file with it.
    if (how === "reloaded") {
      await page.reload();
      await page.waitForFunction(() => document.documentElement.dataset.ready !== undefined);
    } else {
      await page.close();
    }
    await expect.poll(temporaries, { timeout: 60_000 }).toEqual([]);
    if (how === "closed") page = await session.open();
    expect((await openProject(page, source)).error).toBe(false);
    expect(await save(page, target)).toEqual({ text: "Saved in the selected folder · take.varnok", error: false });
    await expectSameProject(target, state);
    expect(await temporaries()).toEqual([]);
  }, slow);
});

describe("failed saves", () => {
  it("leave the destination unchanged and no temporary file, and a cancelled dialog writes nothing", async () => {
    // The refused commands show up as failed requests in the console; every other error still fails.
    const browser = await launchBrowser();
    const errors: string[] = [];
    const page = await openStudio(await browser.newContext(), errors);
    try {
      await failedSaves(page);
    } finally {
      await browser.close();
    }
    expect(errors.filter((e) => !/status of 400 \(Bad Request\)/.test(e))).toEqual([]);
    expect(errors).toHaveLength(3);
  }, slow);
});

async function failedSaves(page: Page): Promise<void> {
  {
    const state: ProjectState = {
      duration: 70, time: 0, notes: [], mixer: defaultMixer, bassKicks: [], bassKickReduced: false,
      files: { bass: toneWav(70, "Long.wav") },
    };
    // About 2.2 MB: three chunks, so a chunk fault can hit the middle of the file.
    expect((await openProject(page, await writeFixtureProject("long.varnok", state))).error).toBe(false);
    const saves = join(folder, "saves");
    await rm(saves, { recursive: true, force: true });
    await import("node:fs/promises").then((fs) => fs.mkdir(saves));
    const destination = join(saves, "keep.varnok");
    await writeFile(destination, "the player's earlier project");
    const listing = async () => (await readdir(saves)).sort();

    const before = await projectStatus(page);
    expect(await save(page, null)).toEqual(before);
    expect(await listing()).toEqual(["keep.varnok"]);

    const failed = { text: "The project could not be saved. Try another folder.", error: true };
    for (const fault of [{ step: "begin" }, { step: "chunk", after: 1 }, { step: "commit" }]) {
      await post("/__varnok/fault", fault);
      expect(await save(page, destination), fault.step).toEqual(failed);
      expect(await readFile(destination, "utf8"), fault.step).toBe("the player's earlier project");
      expect(await listing(), fault.step).toEqual(["keep.varnok"]);
    }

    // The studio still saves afterwards, over the same file.
    expect(await save(page, destination)).toEqual({ text: "Saved in the selected folder · keep.varnok", error: false });
    await expectSameProject(destination, state);
    expect(await listing()).toEqual(["keep.varnok"]);
  }
}
