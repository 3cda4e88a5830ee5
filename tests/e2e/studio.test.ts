import type { Browser, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { studioSession } from "./browser";

const session = studioSession();

function studio(options: Parameters<Browser["newContext"]>[0] = {}): Promise<Page> {
  return session.open(options);
}

/** Runs a named operation of the studio's test interface inside the page. */
async function call(page: Page, method: "seekTo" | "setLocator" | "setLoop", ...args: unknown[]): Promise<void> {
  await page.evaluate(([name, rest]) => {
    const studio = window.varnokStudio as unknown as Record<string, (...a: unknown[]) => unknown>;
    void studio[name](...(rest as unknown[]));
  }, [method, args] as const);
}

const now = (page: Page) => page.evaluate(() => window.varnokStudio!.currentTime);
const paused = (page: Page) => page.evaluate(() => window.varnokStudio!.paused);
const passes = (page: Page, t: number) =>
  page.waitForFunction((at) => window.varnokStudio!.currentTime > at, t, { polling: "raf" });

const texts = (page: Page) =>
  page.evaluate(() => {
    const text = (id: string) => document.getElementById(id)?.textContent?.trim();
    return {
      title: text("source-name"), details: text("source-details"), duration: text("duration"), bpm: text("tempo-bpm"),
      save: (document.getElementById("save-project") as HTMLButtonElement).disabled,
      filters: (document.getElementById("note-filters") as HTMLElement).hidden,
      play: text("play"), current: text("current-note"), next: text("next-note"),
      currentPosition: text("current-position"), nextPosition: text("next-position"),
    };
  });

/** The cards the demo phrase should show at time t, computed from the reported line and fingering. */
const expectedCards = (page: Page) =>
  page.evaluate(() => {
    const { line, fingering, currentTime: t } = window.varnokStudio!;
    const r = line.findIndex((note) => note.end > t);
    const index = r < 0 ? line.length : r;
    const current = index < line.length && line[index].start <= t ? index : -1;
    const next = current === -1 ? index : index + 1;
    return { t, current, next, fingering: [fingering[current], fingering[next]] };
  });

const pitchNames = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];
const nameOf = (midi: number) => pitchNames[midi % 12] + String(Math.floor(midi / 12) - 1);

/** The cards shown while paused agree with the reported line at the reported time. */
async function expectCardsInStep(page: Page): Promise<number> {
  const want = await expectedCards(page);
  const line = await page.evaluate(() => window.varnokStudio!.line);
  const shown = await texts(page);
  expect(shown.current).toBe(want.current < 0 ? "Rest" : nameOf(line[want.current].midi));
  expect(shown.next).toBe(want.next < line.length ? nameOf(line[want.next].midi) : "—");
  return want.t;
}

describe("start-up", () => {
  it("opens on the demo phrase, ready to play", async () => {
    const page = await studio();
    expect(await texts(page)).toMatchObject({
      title: "Demo phrase", details: "12 notes · synth bass", duration: "0:08", bpm: "~75 BPM", save: true, filters: true,
      play: "Play", current: "E1", next: "G1", currentPosition: "Open E string", nextPosition: "E string · fret 3 · finger 4",
    });
    expect(await page.isEnabled("#play")).toBe(true);
    expect(await page.isEnabled("#tracks-stop")).toBe(true);
    expect(await page.getAttribute("#tempo-bpm", "title")).toBe("Song tempo: ~75 BPM · at 100%: 75 BPM");
    expect(await page.textContent("#song-pitches")).toBe("E1 · G1 · A1 · B1 · D2 · E2 · G2");
    expect(await page.locator("#fretboard .fret-wire").count()).toBe(22);
  });

  it("the brand button brings the demo back from anywhere and focuses Play", async () => {
    const page = await studio();
    await call(page, "setLocator", 3);
    await call(page, "setLoop", { start: 2, end: 4, enabled: true });
    await page.click("#reset");
    expect(await now(page)).toBe(0);
    expect(await page.evaluate(() => window.varnokStudio!.loop)).toBeNull();
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("play");
    expect(await texts(page)).toMatchObject({ title: "Demo phrase", details: "12 notes · synth bass", current: "E1" });
    await page.click("#tracks-stop"); // the locator went back to 0:00 with the reset
    expect(await now(page)).toBe(0);
  });

  it("shows the Polish texts", async () => {
    const page = await studio();
    await page.evaluate(() => localStorage.setItem("var-nok-language", "pl"));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    expect(await texts(page)).toMatchObject({
      title: "Fraza demo", details: "12 nut · syntetyczny bas", play: "Odtwórz", current: "E1", currentPosition: "Pusta struna E",
    });
    expect(await page.getAttribute("#tempo-bpm", "title")).toBe("Tempo utworu: ~75 BPM · przy 100%: 75 BPM");
  });

  it("re-shows every studio text after a language switch, also while playing", async () => {
    const page = await studio();
    await call(page, "seekTo", 0.62);
    expect(await page.textContent("#shift")).toBe("In 0.1 s");
    await page.click("#play");
    await page.click("#open-layout");
    await page.selectOption("#layout-language", "pl");
    expect(await page.textContent("#play")).toBe("Wstrzymaj");
    expect(await page.getAttribute("#play", "title")).toBe("Wstrzymaj odtwarzanie (klawisz Spacji)");
    expect(await page.textContent("#tracks-play")).toBe("Pauza ścieżek");
    expect(await page.textContent("#source-details")).toBe("12 nut · syntetyczny bas");
    await page.keyboard.press("Escape");
    await page.click("#play");
    await call(page, "seekTo", 0.62);
    expect([await page.textContent("#current-note"), await page.textContent("#next-position"), await page.textContent("#shift")])
      .toEqual(["Pauza", "Struna E · próg 3 · palec 4", "Za 0,1 s"]);
    expect(await page.getAttribute("#tempo-bpm", "title")).toBe("Tempo utworu: ~75 BPM · przy 100%: 75 BPM");
  });
});

describe("playback", () => {
  it("plays through the time-stretch stage and the fretboard follows the notes", async () => {
    const page = await studio();
    await page.click("#play");
    await page.waitForFunction(() => !["E1", "Rest"].includes(document.getElementById("current-note")?.textContent ?? ""));
    expect(await page.textContent("#play")).toBe("Pause");
    expect(await page.getAttribute("#tracks-play", "data-playing")).toBe("");
    const stretch = (await page.evaluate(() => window.varnokStudio!.tempoStage))!;
    expect(stretch.ready).toBe(true);
    expect(stretch.dry).toBe(0);
    expect(stretch.wet).toBeGreaterThan(0.9);
    // Scoring reads the note heard a latency ago, and only well inside a note.
    const expected = () => page.evaluate(() => window.varnokStudio!.expectedNoteAt(0.05) ?? null);
    const heard = await expected();
    expect(heard?.source).toBe("Demo phrase");
    expect(heard!.time).toBeGreaterThan(0.6);
    await page.click("#play");
    expect(await paused(page)).toBe(true);
    expect(await expected()).toBeNull();
    expect(await expectCardsInStep(page)).toBeGreaterThan(0.68);
    expect(await page.textContent("#play")).toBe("Play");
    // Seeks while paused redraw the cards: inside notes, at a note's exact end, in rests.
    for (const t of [0.3, 0.58, 0.6, 2.3, 4.7, 7.75, 7.9]) {
      await call(page, "seekTo", t);
      expect(await expectCardsInStep(page)).toBe(t);
    }
    // Paused: the clock stands still.
    const stopped = await now(page);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await now(page)).toBe(stopped);
  });

  it("runs to the end of the song and reports it", async () => {
    const page = await studio();
    await call(page, "seekTo", 7.6);
    await page.click("#play");
    await page.waitForFunction(() => window.varnokStudio!.paused && window.varnokStudio!.currentTime === 8);
    expect(await page.textContent("#play")).toBe("Play");
    expect(await page.textContent("#elapsed")).toBe("0:08");
    await page.click("#play"); // an ended song starts again from 0:00
    const run = await page.waitForFunction(() => {
      const position = window.varnokStudio!.clockStart;
      return position !== undefined && { position };
    });
    expect(await run.evaluate((entry) => (entry ? entry.position : undefined))).toBe(0);
  });

  it("Space toggles playback and never clicks the focused button", async () => {
    const page = await studio();
    await page.focus("#tracks-stop");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => !window.varnokStudio!.paused);
    await passes(page, 0.3);
    await page.keyboard.press("Space");
    expect(await paused(page)).toBe(true);
    // The stop button did not run: a stop would have returned to 0:00.
    expect(await now(page)).toBeGreaterThan(0.3);
    // In a text field Space types a space.
    await page.evaluate(() => (document.getElementById("save-project-panel") as HTMLDialogElement).showModal());
    await page.fill("#project-file-name", "a");
    await page.focus("#project-file-name");
    await page.keyboard.press("End");
    await page.keyboard.press("Space");
    expect(await page.inputValue("#project-file-name")).toBe("a ");
    expect(await paused(page)).toBe(true);
  });

  it("stops at the locator first and at the song start second", async () => {
    const page = await studio();
    await call(page, "setLocator", 2);
    await page.click("#play");
    await passes(page, 2.4);
    await page.click("#tracks-stop");
    expect(await paused(page)).toBe(true);
    expect(await now(page)).toBe(2);
    await page.click("#tracks-stop");
    expect(await now(page)).toBe(0);
    expect(await page.textContent("#elapsed")).toBe("0:00");
    // A play in between makes the next stop return to the locator again.
    await page.click("#play");
    await passes(page, 0.2);
    await page.click("#tracks-stop");
    expect(await now(page)).toBe(2);
  });

  it("a touch drag on the seek slider moves the locator without auditioning; the keyboard only seeks", async () => {
    const page = await studio();
    const locatorOf = () => page.evaluate(() => window.varnokStudio!.locator);
    await page.evaluate(() => {
      const slider = document.getElementById("seek") as HTMLInputElement;
      const touch = { pointerType: "touch", isPrimary: true, bubbles: true, pointerId: 7 };
      slider.dispatchEvent(new PointerEvent("pointerdown", touch));
      slider.value = "5";
      slider.dispatchEvent(new Event("input", { bubbles: true }));
      slider.dispatchEvent(new PointerEvent("pointerup", touch));
    });
    expect(await locatorOf()).toBe(5);
    expect(await paused(page)).toBe(true);
    await page.focus("#seek");
    await page.keyboard.press("ArrowRight");
    expect(await now(page)).toBeGreaterThan(5);
    expect(await locatorOf()).toBe(5);
  });

  it("a seek right after Play, while the audio wakes up, still shows playing and keeps the view moving", async () => {
    const page = await studio();
    await page.evaluate(() => {
      const studio = window.varnokStudio!;
      void studio.togglePlay();
      studio.seekTo(3);
    });
    await passes(page, 3.3);
    expect(await page.textContent("#play")).toBe("Pause");
    await page.waitForFunction(() => document.getElementById("elapsed")?.textContent === "0:04");
  });

  it("press and hold on the seek slider auditions and returns to the pressed point", async () => {
    const page = await studio();
    const box = (await page.locator("#seek").boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForFunction(() => !window.varnokStudio!.paused);
    const locator = await page.evaluate(() => window.varnokStudio!.locator);
    expect(locator).toBeGreaterThan(3);
    expect(locator).toBeLessThan(5);
    await passes(page, locator + 0.3);
    await page.mouse.up();
    expect(await paused(page)).toBe(true);
    expect(await now(page)).toBeCloseTo(locator, 6);
  });
});

/**
 * Song positions read on successive animation frames, with the audio context's clock beside them
 * (`wall`), until `frames` frames or `seconds` of context time have passed.
 */
function sampleClock(page: Page, frames: number, during?: string, seconds = 2.5): Promise<{ t: number; wall: number }[]> {
  return page.evaluate(([count, action, span]) => new Promise<{ t: number; wall: number }[]>((resolve) => {
    const studio = window.varnokStudio!;
    const samples: { t: number; wall: number }[] = [];
    const tick = () => {
      samples.push({ t: window.varnokStudio!.currentTime, wall: studio.contextTime! });
      if (samples.length === 5 && action) (document.querySelector(action) as HTMLElement).click();
      const more = samples.length < 8 || (samples.length < count && samples[samples.length - 1].wall - samples[0].wall < span);
      if (more) requestAnimationFrame(tick);
      else resolve(samples);
    };
    requestAnimationFrame(tick);
  }), [frames, during, seconds] as const);
}

describe("tempo and loop", () => {
  it("85 % shows 64 BPM and keeps the song clock continuous across the change", async () => {
    const page = await studio();
    await page.click("#play");
    await page.waitForFunction(() => !window.varnokStudio!.seeking);
    const samples = await sampleClock(page, 120, '[data-tempo="85"]', 1.5);
    expect(await page.textContent("#tempo-bpm")).toBe("64 BPM");
    expect(await page.textContent("#tempo-reset")).toBe("85%");
    expect(await page.evaluate(() => window.varnokStudio!.tempo)).toBe(0.85);
    expect(await page.getAttribute("#master-tempo", "aria-valuetext")).toBe("85% · 64 BPM");
    // No jump either way: the song never moves faster than the audio clock and never backwards.
    for (let i = 1; i < samples.length; i++) {
      const step = samples[i].t - samples[i - 1].t;
      expect(step).toBeGreaterThanOrEqual(0);
      expect(step).toBeLessThanOrEqual(samples[i].wall - samples[i - 1].wall + 1e-6);
    }
    // After the change the song runs at 85 % of the audio clock.
    const tail = samples.filter((s) => s.wall > samples[4].wall + 0.2 && s.t < 7.9);
    const speed = (tail[tail.length - 1].t - tail[0].t) / (tail[tail.length - 1].wall - tail[0].wall);
    expect(speed).toBeCloseTo(0.85, 2);
    // Back to 100 % by keyboard activation of the reset button.
    await page.focus("#tempo-reset");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.varnokStudio!.tempo === 1);
    expect(await page.textContent("#tempo-bpm")).toBe("~75 BPM");
  });

  it("a single click on the reset button keeps the tempo; a double click resets it", async () => {
    const page = await studio();
    await page.click('[data-tempo="70"]');
    await page.waitForFunction(() => window.varnokStudio!.tempo === 0.7);
    expect(await page.textContent("#tempo-bpm")).toBe("53 BPM");
    await page.click("#tempo-reset");
    expect(await page.evaluate(() => window.varnokStudio!.tempo)).toBe(0.7);
    await page.dblclick("#tempo-reset");
    await page.waitForFunction(() => window.varnokStudio!.tempo === 1);
    // Set while stopped: the next play starts at that tempo.
    await page.click('[data-tempo="70"]');
    await page.waitForFunction(() => window.varnokStudio!.tempo === 0.7);
    await page.click("#play");
    await passes(page, 0.2);
    const samples = await sampleClock(page, 40, undefined, 1);
    const last = samples[samples.length - 1];
    expect((last.t - samples[0].t) / (last.wall - samples[0].wall)).toBeCloseTo(0.7, 2);
  });

  it("a loop wraps and keeps the reported position inside it", async () => {
    const page = await studio();
    await call(page, "setLoop", { start: 1, end: 2, enabled: true });
    expect(await page.evaluate(() => window.varnokStudio!.loop)).toEqual({ start: 1, end: 2 });
    await page.click("#play");
    await passes(page, 1.5);
    const samples = await sampleClock(page, 150, undefined, 2.5);
    const times = samples.map((s) => s.t);
    expect(Math.min(...times)).toBeGreaterThanOrEqual(1);
    expect(Math.max(...times)).toBeLessThan(2);
    const wraps = times.filter((t, i) => i > 0 && t < times[i - 1]).length;
    expect(wraps).toBeGreaterThanOrEqual(1);
    // Near the loop end the next note shown is the first one ending after the loop start (G1, 0.68–1.04 s),
    // and it sounds right at the wrap.
    await page.click("#play");
    await call(page, "seekTo", 1.9);
    expect([await page.textContent("#current-note"), await page.textContent("#next-note")]).toEqual(["B1", "G1"]);
    expect(await page.textContent("#shift")).not.toMatch(/^In /);
  });
});

describe("reduced motion", () => {
  it("stops the animation but not the cards", async () => {
    const page = await studio({ reducedMotion: "reduce" });
    await page.click("#play");
    await passes(page, 0.7);
    const animated = await page.evaluate(() => {
      const current = document.querySelector('#fretboard .marker[data-kind="current"]') as HTMLElement;
      return {
        pulse: current.style.getPropertyValue("--pulse-scale"),
        aura: (document.querySelector("#fretboard .note-aura") as HTMLElement).style.getPropertyValue("--aura-opacity"),
        pluck: document.querySelector("#fretboard .string-pluck")!.getAttribute("opacity"),
        marker: current.hidden,
      };
    });
    expect(animated).toMatchObject({ pulse: "", aura: "", pluck: "0" });
    await page.click("#play");
    expect(await expectCardsInStep(page)).toBeGreaterThan(0.7);
  });
});

describe("degraded platforms", () => {
  it("without the Web Audio API the audio element plays the demo and the fretboard follows", async () => {
    const page = await session.open({}, (context) =>
      context.addInitScript(() => {
        delete (window as { AudioContext?: unknown }).AudioContext;
      }),
    );
    expect(await page.evaluate(() => window.varnokStudio!.audioGraph)).toBe(false);
    await page.click("#play");
    await passes(page, 0.7);
    expect(await page.textContent("#play")).toBe("Pause");
    await page.click('[data-tempo="85"]');
    await page.waitForFunction(() => window.varnokStudio!.tempo === 0.85);
    expect(await page.evaluate(() => (document.getElementById("audio") as HTMLAudioElement).playbackRate)).toBe(0.85);
    expect(await page.textContent("#tempo-bpm")).toBe("64 BPM");
    await page.click("#play");
    expect(await paused(page)).toBe(true);
    expect(await expectCardsInStep(page)).toBeGreaterThan(0.7);
    // A loop set while playing ahead of the place moves playback into it at once.
    await page.click("#play");
    await call(page, "setLoop", { start: 4, end: 6, enabled: true });
    expect(await now(page)).toBeGreaterThanOrEqual(4);
  });

  it("without AudioWorklet the tempo stays at 100 % with a message while playback goes on", async () => {
    const page = await session.open({}, (context) =>
      context.addInitScript(() => {
        Object.defineProperty(BaseAudioContext.prototype, "audioWorklet", { get: () => undefined });
      }),
    );
    await page.click("#play");
    await passes(page, 0.5);
    await page.click('[data-tempo="70"]');
    await page.waitForFunction(() => document.getElementById("import-status")?.textContent !== "");
    expect(await page.textContent("#import-status")).toBe("Master Tempo is unavailable in this browser.");
    expect(await page.getAttribute("#import-status", "data-error")).toBe("");
    expect(await page.inputValue("#master-tempo")).toBe("100");
    expect(await page.textContent("#tempo-reset")).toBe("100%");
    expect(await page.evaluate(() => window.varnokStudio!.tempo)).toBe(1);
    const before = await now(page);
    await passes(page, before + 0.3);
    expect(await paused(page)).toBe(false);
  });
});

describe("play clips", () => {
  it("streams PCM WAV slices and decodes other files whole, with the same audio", async () => {
    const page = await studio();
    const result = await page.evaluate(async () => {
      const studio = window.varnokStudio!;
      const rate = studio.contextRate!;
      // 3 s stereo at the context's rate (no resampling), a ramp on the left, its negative on the right.
      const wav = (bits: 24 | 64, extensible: boolean, oversize = false) => {
        const frames = rate * 3;
        const bytesPer = bits / 8;
        const formatSize = extensible ? 40 : 16;
        const data = frames * 2 * bytesPer;
        const out = new Uint8Array(12 + 8 + formatSize + 8 + 18 + 8 + data);
        const view = new DataView(out.buffer);
        const ascii = (at: number, text: string) => [...text].forEach((c, i) => (out[at + i] = c.charCodeAt(0)));
        ascii(0, "RIFF"); view.setUint32(4, out.length - 8, true); ascii(8, "WAVE");
        ascii(12, "fmt "); view.setUint32(16, formatSize, true);
        view.setUint16(20, extensible ? 65534 : bits === 24 ? 1 : 3, true); view.setUint16(22, 2, true); view.setUint32(24, rate, true);
        view.setUint32(28, rate * 2 * bytesPer, true); view.setUint16(32, 2 * bytesPer, true); view.setUint16(34, bits, true);
        if (extensible) {
          view.setUint16(36, 22, true); view.setUint16(38, bits, true); view.setUint32(40, 3, true);
          // KSDATAFORMAT_SUBTYPE_PCM: 00000001-0000-0010-8000-00aa00389b71
          [1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71].forEach((b, i) => (out[44 + i] = b));
        }
        let at = 20 + formatSize;
        ascii(at, "LIST"); view.setUint32(at + 4, 17, true); at += 8 + 18; // odd chunk with its pad byte
        ascii(at, "data"); view.setUint32(at + 4, oversize ? data + 4096 : data, true); at += 8;
        for (let k = 0; k < frames; k++) {
          const value = ((k % 1000) - 500) / 1000;
          for (const sample of [value, -value]) {
            if (bits === 24) {
              const v = Math.round(sample * 8388607);
              out[at] = v & 255; out[at + 1] = (v >> 8) & 255; out[at + 2] = (v >> 16) & 255;
            } else view.setFloat64(at, sample, true);
            at += bytesPer;
          }
        }
        return new Blob([out], { type: "audio/wav" });
      };
      const read = async (blob: Blob, from: number, to: number) => {
        const buffer = await (await studio.playClip(blob)).read(from, to);
        return { length: buffer.length, channels: buffer.numberOfChannels, rate: buffer.sampleRate, left: [...buffer.getChannelData(0).subarray(0, 3)], right: buffer.getChannelData(1)[1] };
      };
      const pcm = wav(24, true);
      // A data chunk declaring more than the file cannot be sliced: it is decoded whole.
      const whole = wav(24, false, true);
      // 64-bit float is outside the slice subset and this decoder refuses it: the clip fails, uncached.
      const float64 = wav(64, false);
      const first = studio.playClip(float64);
      const shared = first === studio.playClip(float64);
      const refused = [String(await first.catch((e: unknown) => e))];
      const again = studio.playClip(float64);
      const retried = shared && again !== first;
      refused.push(String(await again.catch((e: unknown) => e)));
      const sameClip = (await studio.playClip(pcm)) === (await studio.playClip(pcm));
      return {
        rate, sameClip, refused, retried,
        pcm: await read(pcm, 1, 1.5),
        whole: await read(whole, 1, 1.5),
        pastEnd: await read(pcm, 3.5, 4),
      };
    });
    const first = ((result.rate % 1000) - 500) / 1000;
    expect(result.sameClip).toBe(true);
    expect(result.retried).toBe(true);
    expect(result.refused).toEqual(["EncodingError: Unable to decode audio data", "EncodingError: Unable to decode audio data"]);
    for (const clip of [result.pcm, result.whole]) {
      expect(clip.length).toBe(result.rate / 2);
      expect(clip.channels).toBe(2);
      expect(clip.rate).toBe(result.rate);
      expect(clip.left[0]).toBeCloseTo(first, 4);
      expect(clip.left[2]).toBeCloseTo(first + 0.002, 4);
      expect(clip.right).toBeCloseTo(-(first + 0.001), 4);
    }
    expect(result.pastEnd).toMatchObject({ length: 1, channels: 2, left: [0] });
  });
});

describe("WAV slices at the player's rate", () => {
  it("match the platform decoder for every accepted sample layout, and other rates resample close to it", async () => {
    const page = await studio();
    const result = await page.evaluate(async () => {
      const studio = window.varnokStudio!;
      const rate = studio.contextRate!;
      const wav = (code: 1 | 3, bits: number, channels: number, fileRate: number, smooth = false) => {
        const frames = fileRate * 2;
        const bytesPer = bits / 8;
        const out = new Uint8Array(44 + frames * channels * bytesPer);
        const view = new DataView(out.buffer);
        const ascii = (at: number, text: string) => [...text].forEach((c, i) => (out[at + i] = c.charCodeAt(0)));
        ascii(0, "RIFF"); view.setUint32(4, out.length - 8, true); ascii(8, "WAVEfmt "); view.setUint32(16, 16, true);
        view.setUint16(20, code, true); view.setUint16(22, channels, true); view.setUint32(24, fileRate, true);
        view.setUint32(28, fileRate * channels * bytesPer, true); view.setUint16(32, channels * bytesPer, true); view.setUint16(34, bits, true);
        ascii(36, "data"); view.setUint32(40, frames * channels * bytesPer, true);
        let at = 44;
        for (let k = 0; k < frames; k++) {
          for (let c = 0; c < channels; c++) {
            // Full scale both ways, including the most negative code.
            const x = smooth ? 0.6 * Math.sin((2 * Math.PI * (220 + 2000 * c) * k) / fileRate) : Math.sin(k * 0.013 + c) * (k % 7 === 0 ? 1 : 0.6);
            if (code === 3) view.setFloat32(at, x, true);
            else if (bits === 8) view.setUint8(at, Math.max(0, Math.min(255, Math.round(128 + x * 128))));
            else if (bits === 16) view.setInt16(at, Math.max(-32768, Math.min(32767, Math.round(x * 32768))), true);
            else if (bits === 32) view.setInt32(at, Math.max(-2147483648, Math.min(2147483647, Math.round(x * 2147483648))), true);
            else {
              const v = Math.max(-8388608, Math.min(8388607, Math.round(x * 8388608)));
              out[at] = v & 255; out[at + 1] = (v >> 8) & 255; out[at + 2] = (v >> 16) & 255;
            }
            at += bytesPer;
          }
        }
        return out;
      };
      const cases: [1 | 3, number, number][] = [[1, 8, 1], [1, 16, 2], [1, 24, 2], [1, 24, 1], [1, 32, 2], [3, 32, 2], [3, 32, 1]];
      const rows = [];
      for (const [code, bits, channels] of cases) {
        const bytes = wav(code, bits, channels, rate);
        const clip = await studio.playClip(new Blob([bytes], { type: "audio/wav" }));
        const slice = await clip.read(0.5, 1.25);
        const whole = await new OfflineAudioContext(1, 1, rate).decodeAudioData(bytes.slice().buffer);
        let worst = 0;
        for (let c = 0; c < channels; c++) {
          const got = slice.getChannelData(c);
          const want = whole.getChannelData(c).subarray(rate / 2);
          for (let k = 0; k < got.length; k++) worst = Math.max(worst, Math.abs(got[k] - want[k]));
        }
        rows.push({ layout: `${code === 3 ? "float" : "int"}${bits}x${channels}`, length: slice.length, channels: slice.numberOfChannels, rate: slice.sampleRate, worst });
      }
      const other = rate === 48000 ? 32000 : 48000;
      // Tones of 220 Hz and 2.2 kHz: the steps of the other file carry energy up to its Nyquist
      // frequency, where two good filters rightly differ.
      const otherBytes = wav(1, 16, 2, other, true);
      const resampled = await (await studio.playClip(new Blob([otherBytes], { type: "audio/wav" }))).read(0.5, 1.25);
      // The core's resampler against the platform's conversion of the whole file.
      const platform = await new OfflineAudioContext(2, 1, rate).decodeAudioData(otherBytes.slice().buffer);
      let apart = 0;
      for (let c = 0; c < 2; c++) {
        const got = resampled.getChannelData(c);
        const want = platform.getChannelData(c).subarray(rate / 2);
        for (let k = 0; k < got.length; k++) apart = Math.max(apart, Math.abs(got[k] - want[k]));
      }
      return { rate, rows, resampled: { length: resampled.length, rate: resampled.sampleRate }, apart };
    });
    for (const row of result.rows) {
      expect(row, row.layout).toMatchObject({ length: result.rate * 0.75, rate: result.rate });
      expect(row.channels, row.layout).toBe(Number(row.layout.split("x")[1]));
      expect(row.worst, row.layout).toBeLessThan(1e-6);
    }
    expect(result.resampled).toEqual({ length: result.rate * 0.75, rate: result.rate });
    expect(result.apart).toBeLessThan(1e-4);
  });
});

describe("WAV blocks in their worker", () => {
  it("hand the same samples as the page thread, at the player's rate and resampled, block after block", async () => {
    const page = await studio();
    const wavs = await page.evaluate(async () => {
      const studio = window.varnokStudio!;
      const rate = studio.contextRate!;
      const blob = (fileRate: number) => {
        const frames = fileRate * 20;
        const out = new Uint8Array(44 + frames * 4);
        const view = new DataView(out.buffer);
        const ascii = (at: number, text: string) => [...text].forEach((c, i) => (out[at + i] = c.charCodeAt(0)));
        ascii(0, "RIFF"); view.setUint32(4, out.length - 8, true); ascii(8, "WAVEfmt "); view.setUint32(16, 16, true);
        view.setUint16(20, 1, true); view.setUint16(22, 2, true); view.setUint32(24, fileRate, true);
        view.setUint32(28, fileRate * 4, true); view.setUint16(32, 4, true); view.setUint16(34, 16, true);
        ascii(36, "data"); view.setUint32(40, frames * 4, true);
        for (let k = 0, at = 44; k < frames; k++, at += 4) {
          view.setInt16(at, Math.round(20000 * Math.sin(k * 0.031)), true);
          view.setInt16(at + 2, Math.round(9000 * Math.sin(k * 0.0071 + 1)), true);
        }
        return new Blob([out], { type: "audio/wav" });
      };
      // Blocks out of order, as seeks ask for them, and one that runs past the end of the file.
      const ranges = [[3, 9], [11, 17], [0, 5], [15, 21]];
      const readAll = async (file: Blob) => {
        const clip = await studio.playClip(file);
        const out: Float32Array[][] = [];
        for (const [from, to] of ranges) {
          const buffer = await clip.read(from, to);
          out.push([0, 1].map((c) => buffer.getChannelData(c)));
        }
        return out;
      };
      const files = [blob(rate), blob(rate === 48000 ? 44100 : 48000)];
      // The first reads start the worker; until it has its core they are the page thread's own.
      const onPage: Float32Array[][][] = [];
      for (const file of files) onPage.push(await readAll(file));
      const started = Date.now();
      while (!studio.wavBlockWorker && Date.now() - started < 60_000) await new Promise((done) => setTimeout(done, 50));
      const ready = studio.wavBlockWorker;
      const inWorker: Float32Array[][][] = [];
      for (const file of files) inWorker.push(await readAll(file.slice(0, file.size, "audio/wav")));
      // Per file and range: both lengths and the largest difference over both channels.
      const rows = onPage.flatMap((blocks, f) => blocks.map((planes, r) => {
        const other = inWorker[f][r];
        let worst = 0;
        let peak = 0;
        for (let c = 0; c < 2; c++) {
          for (let k = 0; k < planes[c].length; k++) {
            worst = Math.max(worst, Math.abs(planes[c][k] - other[c][k]));
            peak = Math.max(peak, Math.abs(planes[c][k]));
          }
        }
        return { block: `file ${f} range ${r}`, lengths: [planes[0].length, other[0].length], peak, worst };
      }));
      return { ready, rows };
    });
    expect(wavs.ready).toBe(true);
    for (const row of wavs.rows) {
      expect(row.lengths[1], row.block).toBe(row.lengths[0]);
      expect(row.peak, row.block).toBeGreaterThan(0.5);
      expect(row.worst, row.block).toBeLessThan(1e-7);
    }
  });
});
