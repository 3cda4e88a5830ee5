// The instrument input in Chromium: the recorded bass line as a fake microphone, heard by the probe,
// the core's pitch method and the note tracker; the refusals (no permission, a device that goes away);
// and the release of everything when the input is closed.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { analysePass, fakeCaptureArgs, readTruth, recordPass } from "../../scripts/fake-bass.mjs";
import { setLanguage, studioSession } from "./browser";

/** What the input flow holds that a start adds (a live input is one child scope with its stream and context). */
async function inputHoldings(page: Page) {
  return page.evaluate(() => {
    const c = window.varnokStudio!.input.counts();
    return { streams: c.streams, contexts: c.contexts, children: c.children, timeouts: c.timeouts };
  });
}

const text = (page: Page, selector: string) => page.locator(selector).textContent();

describe("the detector on the recorded bass line", () => {
  const session = studioSession(fakeCaptureArgs());

  it("confirms the line's notes in order, reads them in tune, logs them, and releases everything on close", async () => {
    const page = await session.open();
    const truth = readTruth();
    const pass = await recordPass(page, truth.duration);
    const result = analysePass(pass, truth);
    const misses = result.notes.filter((n) => !n.found).map((n) => n.midi);
    console.log(`fixture pass: ${result.onsets} onsets heard, ${result.found}/${truth.notes.length} notes found (missed ${JSON.stringify(misses)}), ` +
      `${result.extra} extra; steady readings ${result.cents.readings}, |cents| median ${result.cents.medianAbs}, ` +
      `max ${result.cents.maxAbs}; onset to log median ${(result.latency.median * 1000).toFixed(1)} ms, ` +
      `p90 ${(result.latency.p90 * 1000).toFixed(1)} ms; input rate ${pass.rate}`);
    expect(result.found / truth.notes.length).toBeGreaterThanOrEqual(0.9);
    // Each found note reads within ±10 cents over its steady part (the recording is in tune): the median
    // of its readings, so one window torn by a capture drop-out on a busy machine does not decide it.
    // The Node test of the same chain (web/input/fixture.test.ts) holds every single reading to ±10.
    for (const note of result.notes.filter((n) => n.found)) {
      expect(note.cents.length, `steady readings of ${note.midi}`).toBeGreaterThan(0);
      const sorted = [...note.cents].sort((a, b) => Math.abs(a) - Math.abs(b));
      expect(Math.abs(sorted[Math.ceil(sorted.length / 2) - 1]), `cents of ${note.midi}`).toBeLessThanOrEqual(10);
    }

    // Every logged note is in the practice session, and the lane under the line is told.
    const logged = pass.logged.length;
    const current = await page.evaluate(() => window.varnokStudio!.practice.current());
    expect(current?.notes).toBeGreaterThanOrEqual(logged);
    await expect.poll(() => text(page, "#input-db")).toMatch(/^-?\d+ dBFS$/);
    expect(await text(page, "#input-block")).toMatch(/^\d+\.\d ms$/);
    expect(await text(page, "#input-delivery")).toMatch(/^\d+\.\d ms$/);
    expect(await text(page, "#input-output")).toMatch(/^(\d+\.\d ms|No data)$/);
    expect(await text(page, "#input-status")).toMatch(/^Fake Default Audio Input · 44\.1 kHz$|^.+ · \d+(\.\d+)? kHz$/);
    expect(await inputHoldings(page)).toEqual({ streams: 1, contexts: 1, children: 1, timeouts: 0 });
    expect(await page.locator("#input-mute").isDisabled()).toBe(false);

    await page.click("#tuner-toggle");
    expect(await page.evaluate(() => window.varnokStudio!.input.state())).toBe("off");
    expect(await inputHoldings(page)).toEqual({ streams: 0, contexts: 0, children: 0, timeouts: 0 });
    expect(await page.evaluate(() => window.varnokStudio!.practice.current())).toBeUndefined();
    expect(await text(page, "#input-status")).toBe("Input disabled.");
    expect(await text(page, "#tuner .tuner-message")).toBe("Input off");
    expect(await page.locator("#input-readings").isHidden()).toBe(true);
    expect(await page.locator("#input-mute").isDisabled()).toBe(true);
  }, 180_000);
});

describe("input refusals", () => {
  const session = studioSession([...fakeCaptureArgs(), "--use-fake-ui-for-media-stream=deny"]);

  it.each([
    ["en", "The browser does not have permission to use audio input.", "Check Audio"],
    ["pl", "Przeglądarka nie ma zgody na dostęp do wejścia audio.", "Sprawdź Audio"],
  ] as const)("in %s: says the browser has no permission and keeps the input strip muted", async (language, message, tuner) => {
    const page = await session.open({}, (context) => context.addInitScript((value) => localStorage.setItem("var-nok-language", value), language));
    await page.click("#tuner-toggle");
    await expect.poll(() => text(page, "#input-status")).toBe(message);
    expect(await page.locator("#input-status").getAttribute("data-error")).toBe("");
    expect(await text(page, "#tuner .tuner-message")).toBe(tuner);
    expect(await page.evaluate(() => window.varnokStudio!.input.state())).toBe("off");
    expect(await page.locator("#input-mute").getAttribute("aria-pressed")).toBe("true");
    expect(await page.locator("#input-mute").isDisabled()).toBe(true);
    expect(await inputHoldings(page)).toEqual({ streams: 0, contexts: 0, children: 0, timeouts: 0 });
  }, 120_000);
});

describe("input devices", () => {
  const session = studioSession(fakeCaptureArgs());

  /** Keeps every stream the page is granted, so a test can make its device go away. */
  const keepStreams = () => {
    const media = navigator.mediaDevices;
    const original = media.getUserMedia.bind(media);
    const kept: { constraints: string; stream: MediaStream }[] = [];
    (window as unknown as { keptStreams: typeof kept }).keptStreams = kept;
    media.getUserMedia = async (constraints) => {
      const stream = await original(constraints);
      kept.push({ constraints: JSON.stringify(constraints), stream });
      return stream;
    };
  };

  it("opens the chosen device, and when it goes away says so while the song plays on", async () => {
    const page = await session.open({}, (context) => context.addInitScript(keepStreams));
    await page.click("#open-input");
    await expect.poll(() => page.locator("#input-device option").count()).toBeGreaterThan(1);
    const device = await page.locator("#input-device option").nth(1).getAttribute("value");
    expect(await page.locator("#input-device option").nth(1).textContent()).toBe("Fake Audio Input 1");
    await page.selectOption("#input-device", device!);
    // Choosing while the input is off only stores the choice.
    expect(await page.evaluate(() => localStorage.getItem("var-nok-input"))).toBe(device);
    expect(await page.evaluate(() => window.varnokStudio!.input.state())).toBe("off");

    await page.click("#input-toggle");
    await page.waitForFunction(() => window.varnokStudio!.input.state() === "live");
    const constraints = JSON.parse(await page.evaluate(() => (window as unknown as { keptStreams: { constraints: string }[] }).keptStreams[0].constraints));
    expect(constraints.audio).toMatchObject({ deviceId: { exact: device }, echoCancellation: false, noiseSuppression: false, autoGainControl: false });
    expect(await page.locator("#input-mute").isDisabled()).toBe(false);
    expect(await text(page, "#input-toggle")).toBe("Turn off detector");
    expect(await page.locator("#tuner-toggle").getAttribute("aria-pressed")).toBe("true");
    expect(await text(page, "#take-message")).toBe("Play along to see your notes");

    await page.keyboard.press("Escape");
    await page.click("#play");
    await page.waitForFunction(() => !window.varnokStudio!.paused && window.varnokStudio!.currentTime > 0.2);
    // The device disappears: its track ends.
    await page.evaluate(() => (window as unknown as { keptStreams: { stream: MediaStream }[] }).keptStreams[0].stream.getAudioTracks()[0].dispatchEvent(new Event("ended")));
    expect(await text(page, "#input-status")).toBe("Input disconnected. Check the connection and try again.");
    expect(await page.locator("#input-status").getAttribute("data-error")).toBe("");
    expect(await text(page, "#tuner .tuner-message")).toBe("Check Audio");
    expect(await text(page, "#take-message")).toBe("Enable the detector to log notes");
    expect(await page.locator("#input-mute").isDisabled()).toBe(true);
    expect(await inputHoldings(page)).toEqual({ streams: 0, contexts: 0, children: 0, timeouts: 0 });
    const before = await page.evaluate(() => window.varnokStudio!.currentTime);
    await page.waitForFunction((t) => window.varnokStudio!.currentTime > t + 0.3, before);
    expect(await page.evaluate(() => window.varnokStudio!.paused)).toBe(false);
  }, 120_000);

  it("shows a saved device that is gone as the system default and keeps the saved value", async () => {
    const page = await session.open({}, (context) => context.addInitScript(() => localStorage.setItem("var-nok-input", "gone-device")));
    await page.click("#open-input");
    await expect.poll(() => page.locator("#input-device option").count()).toBeGreaterThan(1);
    expect(await page.locator("#input-device").inputValue()).toBe("");
    expect(await page.locator("#input-device").getAttribute("title")).toBe("System default");
    expect(await page.evaluate(() => localStorage.getItem("var-nok-input"))).toBe("gone-device");
    await setLanguage(page, "pl");
    await expect.poll(() => page.locator("#input-device").getAttribute("title"), { timeout: 10_000 }).toBe("Domyślne");
    expect(await text(page, "#input-toggle")).toBe("Włącz detektor");
  }, 120_000);

  it("stops a pending start when it is cancelled, and stops a live input on the studio reset", async () => {
    const page = await session.open({}, (context) => context.addInitScript(keepStreams));
    await page.click("#tuner-toggle");
    await page.click("#tuner-toggle");
    expect(await page.evaluate(() => window.varnokStudio!.input.state())).toBe("off");
    expect(await text(page, "#input-status")).toBe("Input disabled.");
    // The stream granted after the cancel is stopped at once, and nothing stays held.
    await page.waitForFunction(() => (window as unknown as { keptStreams: unknown[] }).keptStreams.length === 1);
    expect(await page.evaluate(() => (window as unknown as { keptStreams: { stream: MediaStream }[] }).keptStreams[0].stream.getAudioTracks()[0].readyState)).toBe("ended");
    expect(await inputHoldings(page)).toEqual({ streams: 0, contexts: 0, children: 0, timeouts: 0 });
    await page.click("#tuner-toggle");
    await page.waitForFunction(() => window.varnokStudio!.input.state() === "live");
    await page.click("#reset");
    expect(await page.evaluate(() => window.varnokStudio!.input.state())).toBe("off");
    expect(await inputHoldings(page)).toEqual({ streams: 0, contexts: 0, children: 0, timeouts: 0 });
  }, 120_000);
});
