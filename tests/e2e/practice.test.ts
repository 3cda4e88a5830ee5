// The practice log in Chromium: notes scored against the demo line while it plays, the panel with its
// chart, sessions and played notes in both languages, the 30 stored sessions with their events in
// IndexedDB, and damaged stored values. Notes enter through the tracker's own entry point, so these run
// without an instrument (the fake-microphone test in input.test.ts covers the way from sound to log).
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { setLanguage, studioSession } from "./browser";

const key = "var-nok-practice-v1";

const cellTexts = (page: Page, selector: string) =>
  page.$$eval(selector, (rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));

/** Events of one session straight from the database. */
function storedEvents(page: Page, id: string): Promise<unknown[]> {
  return page.evaluate((session) => new Promise<unknown[]>((resolve, reject) => {
    const open = indexedDB.open("var-nok-practice-events", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("notes", { keyPath: ["session", "sequence"] });
    open.onsuccess = () => {
      const request = open.result.transaction("notes").objectStore("notes").getAll(IDBKeyRange.bound([session, 0], [session, 2 ** 53 - 1]));
      request.onsuccess = () => {
        open.result.close();
        resolve(request.result);
      };
      request.onerror = () => reject(request.error);
    };
    open.onerror = () => reject(open.error);
  }), id);
}

describe("practice log", () => {
  const session = studioSession();

  it("scores notes against the playing demo line, feeds the take lane and shows the session in both languages", async () => {
    const page = await session.open({ viewport: { width: 1280, height: 900 } });
    await page.click("#play");
    // Plays the sounding note (a match), then an octave above it (a miss), each well inside a note.
    const logged = await page.evaluate(() => new Promise<number[]>((resolve) => {
      const studio = window.varnokStudio!;
      const line = studio.line;
      const played: number[] = [];
      const tick = () => {
        const t = studio.currentTime;
        const note = line.find((n) => n.start + 0.1 <= t && t <= n.end - 0.1);
        if (note && played.length < 2 && !played.includes(note.start)) {
          studio.practice.log(played.length === 0 ? note.midi : note.midi + 12, played.length === 0 ? 4 : -12, 0);
          played.push(note.start);
        }
        if (played.length === 2) resolve(played);
        else requestAnimationFrame(tick);
      };
      tick();
    }));
    expect(logged.length).toBe(2);
    await page.click("#play");
    await page.waitForFunction(() => window.varnokStudio!.paused);
    // Paused: no expected note, not compared, not on the lane.
    await page.evaluate(() => window.varnokStudio!.practice.log(33, 0, 0));
    await page.evaluate(() => window.varnokStudio!.practice.settled());

    const summary = await page.evaluate(() => window.varnokStudio!.practice.current());
    expect(summary).toMatchObject({ notes: 3, deviation: 16, inTune: 2, compared: 2, matched: 1 });
    expect(await page.$$eval("#take-notes .take-note", (marks) => marks.map((m) => (m as HTMLElement).dataset.result))).toEqual(["match", "miss"]);
    const stored = JSON.parse((await page.evaluate((k) => localStorage.getItem(k), key))!);
    expect(stored).toEqual([summary]);
    const events = await storedEvents(page, summary!.id);
    expect(events.map((e) => (e as { sequence: number }).sequence)).toEqual([1, 2, 3]);
    expect(Object.keys(events[0] as object)).toEqual(["midi", "cents", "expected", "elapsed", "time", "source", "session", "sequence"]);
    expect(events[2]).not.toHaveProperty("time");

    await page.click("#open-practice");
    expect(await page.locator("#practice-panel").isVisible()).toBe(true);
    expect(await page.locator("#practice-empty").isHidden()).toBe(true);
    const rows = await cellTexts(page, "#practice-rows tr");
    expect(rows.length).toBe(1);
    expect(rows[0].slice(1)).toEqual(["3", "5.3 ct", "67%", "1/2"]);
    expect(await page.locator("#practice-rows .session-button").getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => page.locator("#practice-take-rows tr").count()).toBe(3);
    const played = await cellTexts(page, "#practice-take-rows tr");
    expect(played.map((row) => row.slice(2))).toEqual([[expect.any(String), "Matched"], [expect.any(String), "Different note"], ["—", "Unscored"]]);
    expect(played[1][1]).toMatch(/ \(-12 ct\)$/);
    expect(played[0][0]).toMatch(/^0:0\d\.\d$/);
    // The chart is drawn: the canvas has its size and coloured pixels.
    const inked = await page.$eval("#progress-chart", (canvas) => {
      const c = canvas as HTMLCanvasElement;
      const data = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
      let lit = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) lit += 1;
      return { width: c.width, lit };
    });
    expect(inked.width).toBeGreaterThan(0);
    expect(inked.lit).toBeGreaterThan(100);

    await setLanguage(page, "pl");
    const polish = await cellTexts(page, "#practice-rows tr");
    expect(polish[0].slice(1)).toEqual(["3", "5,3 ct", "67%", "1/2"]);
    expect((await cellTexts(page, "#practice-take-rows tr")).map((row) => row[3])).toEqual(["Trafiona", "Inna nuta", "Bez wzorca"]);
    expect(await page.locator("#practice-take-rows tr").nth(0).getAttribute("title")).toBe("Demo phrase");
  });

  it("keeps the 30 newest sessions: the 31st pushes out the oldest and its events, and a reload keeps 30", async () => {
    const page = await session.open();
    const seeded = Array.from({ length: 30 }, (_, k) => ({
      id: `seed-${k}`, startedAt: 1_700_000_000_000 - k * 60_000, notes: 2, deviation: 6, inTune: 2, compared: 0, matched: 0,
    }));
    await page.evaluate(([k, list]) => localStorage.setItem(k as string, JSON.stringify(list)), [key, seeded] as const);
    // The oldest session's events, as an earlier visit left them.
    await page.evaluate(() => new Promise<void>((resolve, reject) => {
      const open = indexedDB.open("var-nok-practice-events", 1);
      open.onupgradeneeded = () => open.result.createObjectStore("notes", { keyPath: ["session", "sequence"] });
      open.onsuccess = () => {
        const transaction = open.result.transaction("notes", "readwrite");
        for (const sequence of [1, 2]) transaction.objectStore("notes").put({ midi: 40, cents: 3, elapsed: sequence, session: "seed-29", sequence });
        transaction.oncomplete = () => {
          open.result.close();
          resolve();
        };
        transaction.onerror = () => reject(transaction.error);
      };
    }));
    expect((await storedEvents(page, "seed-29")).length).toBe(2);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    await page.evaluate(() => window.varnokStudio!.practice.log(40, 2, 0));
    await page.evaluate(() => window.varnokStudio!.practice.settled());
    const ids = await page.evaluate(() => window.varnokStudio!.practice.sessions().map((s) => s.id));
    expect(ids.length).toBe(30);
    expect(ids.slice(1)).toEqual(seeded.slice(0, 29).map((s) => s.id));
    expect(await storedEvents(page, "seed-29")).toEqual([]);

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    await page.click("#open-practice");
    expect(await page.locator("#practice-rows tr").count()).toBe(30);
    expect(await page.locator("#practice-rows .session-button").first().getAttribute("data-session")).toBe(ids[0]);
    // The newest session's events come back from the database after the reload.
    await expect.poll(() => page.locator("#practice-take-rows tr").count()).toBe(1);
    // Another session has no event records here.
    await page.locator(`#practice-rows .session-button[data-session="seed-3"]`).click();
    await expect.poll(() => page.locator("#practice-take-empty").isVisible()).toBe(true);
    expect(await page.locator("#practice-take-list").isHidden()).toBe(true);
  });

  it.each([
    ["broken JSON", "[{\"id\":"],
    ["not a list", "{\"id\":\"x\"}"],
    ["only invalid entries", JSON.stringify([{ id: "a", startedAt: 1, notes: 0, deviation: 0, inTune: 0, compared: 0, matched: 0 }, { id: 5 }, null])],
  ])("starts an empty log without an error from a stored value that is %s", async (_name, value) => {
    const page = await session.open({}, (context) => context.addInitScript(([k, v]) => localStorage.setItem(k, v), [key, value]));
    await page.click("#open-practice");
    expect(await page.locator("#practice-empty").isVisible()).toBe(true);
    expect(await page.locator("#practice-history").isHidden()).toBe(true);
    expect(await page.locator("#practice-progress").isHidden()).toBe(true);
    expect(await page.locator("#practice-rows tr").count()).toBe(0);
    await page.keyboard.press("Escape");
    // Logging still works and replaces the damaged value.
    await page.evaluate(() => window.varnokStudio!.practice.log(45, -4, 0));
    const stored = JSON.parse((await page.evaluate((k) => localStorage.getItem(k), key))!);
    expect(stored.length).toBe(1);
    expect(stored[0]).toMatchObject({ notes: 1, deviation: 4, inTune: 1, compared: 0 });
  });
});
