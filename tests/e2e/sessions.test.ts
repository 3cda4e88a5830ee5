// Song sessions in the real page: every song opens a session whose scope holds that song's work, and
// opening the next one releases all of it.
import { describe, expect, it } from "vitest";
import { studioSession } from "./browser";

const session = studioSession();

describe("song sessions", () => {
  it("releases every listener, timer, frame and worker of the old sessions across ten resets", async () => {
    const page = await session.open();
    const result = await page.evaluate(() => {
      const studio = window.varnokStudio!;
      const workerUrl = URL.createObjectURL(new Blob(["onmessage = () => undefined;"], { type: "text/javascript" }));
      const line = [{ midi: 40, start: 0, end: 1 }, { midi: 43, start: 1, end: 2 }];
      const baseline = studio.scopeCounts();
      const firstGeneration = studio.sessionGeneration;
      studio.startSong("Test", line, 4, true);
      const held = [];
      const during = [];
      for (let i = 0; i < 10; i++) {
        // What an import, a separation or the input would hold for its song.
        const scope = studio.sessionScope;
        scope.listen(document, "click", () => undefined);
        scope.listen(window, "resize", () => undefined);
        scope.timeout(() => undefined, 60_000);
        scope.interval(() => undefined, 60_000);
        scope.frame(() => undefined);
        scope.worker(workerUrl);
        scope.child().timeout(() => undefined, 60_000);
        held.push(scope);
        during.push(studio.scopeCounts());
        studio.resetToDemo();
      }
      return {
        baseline, during: during[9], after: studio.scopeCounts(),
        generations: studio.sessionGeneration - firstGeneration,
        disposed: held.map((scope) => scope.disposed),
        refused: (() => {
          try {
            held[0].timeout(() => undefined, 1);
            return false;
          } catch {
            return true;
          }
        })(),
      };
    });
    expect(result.during).toMatchObject({
      listeners: result.baseline.listeners + 2, timeouts: result.baseline.timeouts + 2, intervals: result.baseline.intervals + 1,
      frames: result.baseline.frames + 1, workers: result.baseline.workers + 1,
    });
    expect(result.after).toEqual(result.baseline);
    expect(result.generations).toBe(11);
    expect(result.disposed).toEqual(Array(10).fill(true));
    expect(result.refused).toBe(true);
  });

  it("aborts the old session's signal and keeps the studio's own listeners through the resets", async () => {
    const page = await session.open();
    const result = await page.evaluate(() => {
      const studio = window.varnokStudio!;
      const before = studio.scopeCounts();
      let released = 0;
      const signals = [];
      for (let i = 0; i < 10; i++) {
        studio.sessionScope.add(() => released++);
        signals.push(studio.sessionSignal);
        studio.resetToDemo();
      }
      return {
        before, after: studio.scopeCounts(), released,
        aborted: signals.map((signal) => signal.aborted), current: studio.sessionSignal.aborted,
      };
    });
    expect(result.released).toBe(10);
    expect(result.aborted).toEqual(Array(10).fill(true));
    expect(result.current).toBe(false);
    expect(result.after).toEqual(result.before);
    expect(result.before.listeners).toBeGreaterThan(0);
  });
});
