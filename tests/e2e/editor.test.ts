import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { studioSession } from "./browser";

const session = studioSession();

interface Note {
  midi: number;
  start: number;
  end: number;
}

// A short line with a gap, two touching notes and a song end at 4 s.
const line: Note[] = [
  { midi: 40, start: 1, end: 2 },
  { midi: 43, start: 2, end: 2.5 },
  { midi: 45, start: 3, end: 3.5 },
];

type Step =
  | { seek: number }
  | { open: number }
  | { add: true }
  | { fill: { pitch?: number; start?: number; length?: number } }
  | { save: true }
  | { remove: true }
  | { filter: true };

interface Expectation {
  line?: Note[];
  form?: { start: string; length: string; heading: string };
  status?: { text: string; error: boolean };
  selected?: number;
  rows?: string[][];
  empty?: boolean;
  current?: string;
  edits?: { removed: Note[]; inserted: Note[] };
}

interface Case {
  name: string;
  steps: Step[];
  expect: Expectation;
}

const saved = { text: "Note saved and fingering updated.", error: false };
const overlap = { text: "Notes must not overlap.", error: true };
const pastEnd = { text: "The note extends past the end of the track.", error: true };

const cases: Case[] = [
  {
    name: "a new note inside a touching note is proposed at its end with the minimum length and refused",
    steps: [{ seek: 1.5 }, { add: true }, { save: true }],
    expect: { form: { start: "2.000", length: "0.001", heading: "New note" }, status: overlap, line },
  },
  {
    name: "a new note inside a note before a gap gets 0.25 s and may touch both neighbours' boundaries",
    steps: [{ seek: 2.2 }, { add: true }, { fill: { pitch: 47 } }, { save: true }],
    expect: {
      form: { start: "2.500", length: "0.25", heading: "Edit note" }, status: saved, selected: 2,
      line: [line[0], line[1], { midi: 47, start: 2.5, end: 2.75 }, line[2]],
    },
  },
  {
    name: "a new note is shortened to the gap before the next note",
    steps: [{ seek: 2.9 }, { add: true }],
    expect: { form: { start: "2.900", length: "0.1", heading: "New note" } },
  },
  {
    name: "a note ending exactly at the song end is saved",
    steps: [{ add: true }, { fill: { start: 3.5, length: 0.5 } }, { save: true }],
    expect: { status: saved, line: [...line, { midi: 28, start: 3.5, end: 4 }] },
  },
  {
    name: "a note ending 1 ms past the song end is refused",
    steps: [{ add: true }, { fill: { start: 3.5, length: 0.501 } }, { save: true }],
    expect: { status: pastEnd, line },
  },
  {
    name: "a change that overlaps another note is refused and changes nothing",
    steps: [{ open: 2 }, { fill: { start: 2.4 } }, { save: true }],
    expect: { status: overlap, line, form: { start: "2.4", length: "0.5", heading: "Edit note" }, selected: 2 },
  },
  {
    name: "notes sharing only a boundary in whole milliseconds are accepted",
    steps: [{ open: 2 }, { fill: { start: 2.5 } }, { save: true }],
    expect: { status: saved, line: [line[0], line[1], { midi: 45, start: 2.5, end: 3 }], selected: 2 },
  },
  {
    name: "an inserted note can be edited again and moves in the list",
    steps: [{ add: true }, { fill: { pitch: 33, start: 0.2, length: 0.3 } }, { save: true }, { fill: { pitch: 35, start: 3.6 } }, { save: true }],
    expect: {
      status: saved, selected: 3, line: [...line, { midi: 35, start: 3.6, end: 3.9 }],
      rows: [["E2", "1.000 s", "1.000 s"], ["G2", "2.000 s", "0.500 s"], ["A2", "3.000 s", "0.500 s"], ["B1", "3.600 s", "0.300 s"]],
    },
  },
  {
    name: "deleting the last note shows the empty notice and the fretboard rests",
    steps: [{ open: 0 }, { remove: true }, { open: 0 }, { remove: true }, { open: 0 }, { remove: true }],
    expect: { line: [], empty: true, rows: [], selected: -1, current: "Rest" },
  },
  {
    name: "with a filter state, a change of a filtered note records a removal and an insertion",
    steps: [{ filter: true }, { open: 1 }, { fill: { pitch: 42 } }, { save: true }],
    expect: { status: saved, edits: { removed: [line[1]], inserted: [{ midi: 42, start: 2, end: 2.5 }] } },
  },
  {
    name: "with a filter state, changing one's own insertion leaves no removal behind",
    steps: [{ filter: true }, { add: true }, { fill: { start: 0, length: 0.5 } }, { save: true }, { fill: { pitch: 30 } }, { save: true }],
    expect: { edits: { removed: [], inserted: [{ midi: 30, start: 0, end: 0.5 }] } },
  },
];

async function setLine(page: Page, notes: Note[], duration: number): Promise<void> {
  await page.evaluate(([notes, duration]) => window.varnokStudio!.startSong("Test", notes, duration, false), [notes, duration] as const);
}

async function run(page: Page, step: Step): Promise<void> {
  if ("seek" in step) {
    await page.evaluate((t) => window.varnokStudio!.seekTo(t), step.seek);
  } else if ("open" in step) {
    await page.click(`#note-rows [data-note="${step.open}"]`);
  } else if ("add" in step) {
    await page.click("#add-note");
  } else if ("fill" in step) {
    if (step.fill.pitch !== undefined) await page.selectOption("#pitch", String(step.fill.pitch));
    if (step.fill.start !== undefined) await page.fill("#start", String(step.fill.start));
    if (step.fill.length !== undefined) await page.fill("#length", String(step.fill.length));
  } else if ("save" in step) {
    await page.click("#note-form [type=submit]");
  } else if ("remove" in step) {
    await page.click("#delete-note");
  } else {
    await page.evaluate(() => window.varnokStudio!.startNoteFilter());
  }
}

function observe(page: Page) {
  return page.evaluate(() => {
    const studio = window.varnokStudio!;
    const value = (id: string) => (document.getElementById(id) as HTMLInputElement).value;
    const status = document.getElementById("edit-status")!;
    return {
      line: studio.line,
      selected: studio.selectedNote,
      edits: studio.noteEdits,
      form: { start: value("start"), length: value("length"), heading: document.getElementById("editor-heading")!.textContent },
      status: { text: status.textContent, error: status.hasAttribute("data-error") },
      rows: [...document.querySelectorAll("#note-rows tr")].map((row) => [...row.children].slice(0, 3).map((cell) => cell.textContent)),
      positions: [...document.querySelectorAll("#note-rows tr")].map((row) => row.children[3]?.textContent),
      fingering: window.varnokStudio!.fingering.map((p) => `${"EADG"[p.string]} / ${p.fret}`),
      empty: !document.getElementById("empty-notes")!.hidden,
      current: document.getElementById("current-note")!.textContent,
      pressed: [...document.querySelectorAll("[data-note][aria-pressed=true]")].map((el) => [el.closest("#note-rows") ? "list" : "timeline", (el as HTMLElement).dataset.note]),
    };
  });
}

describe("note editor", () => {
  it("opens from the toolbar, lists the line with positions and pauses playback", async () => {
    const page = await session.open();
    await page.click("#play");
    await page.click("#open-transcript");
    expect(await page.evaluate(() => window.varnokStudio!.paused)).toBe(true);
    expect(await page.isVisible("#transkrypcja")).toBe(true);
    const state = await observe(page);
    expect(state.rows).toHaveLength(12);
    expect(state.rows.slice(0, 2)).toEqual([["E1", "0.000 s", "0.580 s"], ["G1", "0.680 s", "0.360 s"]]);
    // The demo phrase is fingered in the first position: open E, then E string fret 3.
    expect(state.positions.slice(0, 2)).toEqual(["E / 0", "E / 3"]);
    expect(state.empty).toBe(false);
    expect(await page.isHidden("#note-form")).toBe(true);
  });

  it("handles every case of adding, changing and deleting", async () => {
    const page = await session.open();
    await page.click("#open-transcript");
    for (const { name, steps, expect: want } of cases) {
      await setLine(page, line, 4);
      for (const step of steps) await run(page, step);
      const got = await observe(page);
      const picked: Partial<typeof got> = {};
      for (const key of Object.keys(want) as (keyof typeof got)[]) (picked as Record<string, unknown>)[key] = got[key];
      expect(picked, name).toEqual(want);
      expect(got.positions, name).toEqual(got.fingering);
      // Whatever is selected is pressed in the list and on the timeline, and nothing else is.
      const pressed = got.pressed.filter(([, index]) => index !== String(got.selected));
      expect(pressed, name).toEqual([]);
    }
  });

  it("after a save the list, the timeline and the fretboard show the new note at once", async () => {
    const page = await session.open();
    await page.click("#open-transcript");
    await setLine(page, line, 4);
    await run(page, { open: 1 });
    await run(page, { fill: { pitch: 50 } });
    await run(page, { save: true });
    const got = await observe(page);
    expect(got.rows[1]).toEqual(["D3", "2.000 s", "0.500 s"]);
    expect(got.positions).toEqual(got.fingering);
    expect(got.pressed).toEqual(expect.arrayContaining([["list", "1"], ["timeline", "1"]]));
    expect(await page.textContent('#timeline-notes [data-note="1"]')).toBe("D3");
    expect(await page.textContent("#current-note")).toBe("D3");
    expect(await page.evaluate(() => window.varnokStudio!.currentTime)).toBe(2);
  });

  it("a double click on a timeline block opens that note; cancelling returns the focus to its button", async () => {
    const page = await session.open();
    await setLine(page, line, 4);
    await page.dblclick('#timeline-notes [data-note="2"]');
    expect(await page.isVisible("#note-form")).toBe(true);
    expect((await observe(page)).form).toEqual({ start: "3.000", length: "0.5", heading: "Edit note" });
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("pitch");
    await page.click("#cancel-note");
    expect(await page.isHidden("#note-form")).toBe(true);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.note)).toBe("2");
    expect((await observe(page)).selected).toBe(-1);
  });

  it("speaks Polish", async () => {
    const page = await session.open();
    await page.evaluate(() => localStorage.setItem("var-nok-language", "pl"));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    await page.click("#open-transcript");
    await setLine(page, line, 4);
    await run(page, { add: true });
    expect(await page.textContent("#editor-heading")).toBe("Nowa nuta");
    await run(page, { fill: { start: 3.5, length: 0.501 } });
    await run(page, { save: true });
    expect(await page.textContent("#edit-status")).toBe("Nuta wykracza poza koniec nagrania.");
    await run(page, { fill: { start: 1.5, length: 0.1 } });
    await run(page, { save: true });
    expect(await page.textContent("#edit-status")).toBe("Nuty nie mogą na siebie nachodzić.");
    await run(page, { fill: { start: 0.1, length: 0.1 } });
    await run(page, { save: true });
    expect(await page.textContent("#edit-status")).toBe("Zapisano nutę i przeliczono palcowanie.");
    expect(await page.textContent("#editor-heading")).toBe("Edycja nuty");
  });
});
