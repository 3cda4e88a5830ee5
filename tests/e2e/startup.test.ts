import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { baseURL, launchBrowser, openStudio } from "./browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

describe("studio start-up", () => {
  it("loads core.wasm and fingers the demo phrase in first position", async () => {
    const context = await browser.newContext();
    const errors: string[] = [];
    const page = await openStudio(context, errors);
    expect(await page.evaluate(() => document.documentElement.dataset.ready)).toBe("true");
    const report = await page.evaluate(() => window.varnokStudio!);
    expect(report.demoSamples).toBe(128000);
    expect(report.line).toHaveLength(12);
    expect(report.fingering.map((p) => [p.string, p.fret, p.anchor, p.finger])).toEqual([
      [0, 0, 1, 0], [0, 3, 1, 4], [1, 0, 1, 0], [1, 2, 1, 2], [2, 0, 1, 0], [2, 2, 1, 2],
      [3, 0, 1, 0], [2, 2, 1, 2], [2, 0, 1, 0], [1, 2, 1, 2], [1, 0, 1, 0], [0, 0, 1, 0],
    ]);
    expect(errors).toEqual([]);
    await context.close();
  });

  it("takes the player's fade curve from the host's engine", async () => {
    const context = await browser.newContext();
    const page = await openStudio(context);
    await page.waitForFunction(() => window.varnokStudio!.fadeCurve.length === 33);
    const { inUse, fromHost } = await page.evaluate(async () => {
      const answer = await fetch("/ipc/dsp_fade", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
      return { inUse: [...window.varnokStudio!.fadeCurve], fromHost: [...new Float32Array(await answer.arrayBuffer())] };
    });
    expect(inUse).toEqual(fromHost);
    expect(inUse[0]).toBe(0);
    expect(inUse[32]).toBeCloseTo(1, 6);
    await context.close();
  });

  it("serves every answer under the content security policy", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const index = await page.request.get(baseURL());
    const missing = await page.request.get(new URL("/no/such/file.js", baseURL()).href);
    for (const answer of [index, missing]) {
      const policy = answer.headers()["content-security-policy"];
      expect(policy).toContain("default-src 'self'");
      expect(policy).toContain("script-src 'self' blob: 'wasm-unsafe-eval'");
      expect(policy).toContain("object-src 'none'");
    }
    expect(index.status()).toBe(200);
    expect(missing.status()).toBe(404);
    await context.close();
  });

  it("blocks a connection to any other origin", async () => {
    const context = await browser.newContext();
    const page = await openStudio(context);
    const outcome = await page.evaluate(async () => {
      try {
        await fetch("http://127.0.0.2:9/elsewhere");
        return "reached";
      } catch {
        return "blocked";
      }
    });
    expect(outcome).toBe("blocked");
    const violations = await page.evaluate(
      () =>
        new Promise<string>((resolve) => {
          document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true });
          fetch("http://127.0.0.2:9/again").catch(() => undefined);
        }),
    );
    expect(violations).toBe("connect-src");
    await context.close();
  });
});

describe("language", () => {
  const texts = async (page: import("playwright-core").Page) =>
    page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      save: document.querySelector("#save-project")?.textContent?.trim(),
      selector: (document.querySelector("#layout-language") as HTMLSelectElement).value,
      details: document.querySelector("#source-details")?.textContent,
      sourceName: document.querySelector("#source-name")?.textContent,
    }));

  it("starts in English, switches to Polish both ways and remembers the choice", async () => {
    const context = await browser.newContext();
    const page = await openStudio(context);
    expect(await texts(page)).toMatchObject({
      lang: "en", title: "VAR-NOK · Bass Studio", save: "Save", selector: "en", details: "12 notes · synth bass", sourceName: "Demo phrase",
    });

    await page.click("#open-layout");
    await page.selectOption("#layout-language", "pl");
    expect(await texts(page)).toMatchObject({
      lang: "pl", title: "VAR-NOK · Studio basu", save: "Zapisz", selector: "pl", details: "12 nut · syntetyczny bas", sourceName: "Fraza demo",
    });
    expect(await page.evaluate(() => localStorage.getItem("var-nok-language"))).toBe("pl");

    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    expect(await texts(page)).toMatchObject({ lang: "pl", title: "VAR-NOK · Studio basu", save: "Zapisz" });

    await page.click("#open-layout");
    await page.selectOption("#layout-language", "en");
    expect(await texts(page)).toMatchObject({ lang: "en", save: "Save", details: "12 notes · synth bass" });
    await context.close();
  });

  for (const stored of ["PL", "de"]) {
    it(`treats a stored "${stored}" as English`, async () => {
      const context = await browser.newContext();
      await context.addInitScript((value) => localStorage.setItem("var-nok-language", value), stored);
      const page = await openStudio(context);
      expect(await texts(page)).toMatchObject({ lang: "en", title: "VAR-NOK · Bass Studio" });
      await context.close();
    });
  }

  it("translates every marked text of the document", async () => {
    const context = await browser.newContext();
    const page = await openStudio(context);
    // In English every element's text and attributes equal their English markers.
    const mismatches = await page.evaluate(() => {
      const bad: string[] = [];
      const check = (selector: string, read: (e: Element) => string | null, marker: string) => {
        for (const e of document.querySelectorAll(selector)) {
          if (read(e) !== e.getAttribute(marker)) bad.push(`${e.tagName}#${e.id} ${marker}`);
        }
      };
      check("[data-en]", (e) => e.textContent, "data-en");
      check("[data-en-title]", (e) => e.getAttribute("title"), "data-en-title");
      check("[data-en-aria-label]", (e) => e.getAttribute("aria-label"), "data-en-aria-label");
      check("[data-en-content]", (e) => e.getAttribute("content"), "data-en-content");
      return { bad, total: document.querySelectorAll("[data-en],[data-en-title],[data-en-aria-label],[data-en-content]").length };
    });
    expect(mismatches.bad).toEqual([]);
    expect(mismatches.total).toBeGreaterThan(150);
    await context.close();
  });
});
