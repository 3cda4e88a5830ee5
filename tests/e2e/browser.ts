import type { Browser, BrowserContext, BrowserContextOptions, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, inject } from "vitest";
import { launchBrowser } from "../../scripts/studio-launch.mjs";

export { launchBrowser } from "../../scripts/studio-launch.mjs";

export function baseURL(): string {
  return inject("baseURL");
}

/** Opens the studio in a context, failing the test on any page error; resolves once the page is ready. */
export async function openStudio(context: BrowserContext, errors: string[] = []): Promise<Page> {
  const page = await context.newPage();
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  await page.goto(baseURL());
  await page.waitForFunction(() => document.documentElement.dataset.ready !== undefined);
  return page;
}

/** Switches the interface language as the settings' selector does, without opening the settings. */
export async function setLanguage(page: Page, language: "pl" | "en"): Promise<void> {
  await page.evaluate((value) => {
    const select = document.querySelector<HTMLSelectElement>("#layout-language")!;
    select.value = value;
    select.dispatchEvent(new Event("change"));
  }, language);
}

export interface StudioSession {
  /** Opens the studio in a fresh context; `prepare` runs on the context before the page loads. */
  open(options?: BrowserContextOptions, prepare?: (context: BrowserContext) => Promise<unknown>): Promise<Page>;
  /** The context of the last `open`. */
  readonly context: BrowserContext;
}

/**
 * One browser for a test file and one context per test; every test also fails on any page error
 * or console error of the studio it opened.
 */
export function studioSession(extraArgs: readonly string[] = []): StudioSession {
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  let errors: string[] = [];
  beforeAll(async () => {
    browser = await launchBrowser(extraArgs);
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    await context?.close();
    context = undefined;
    expect(errors).toEqual([]);
  });
  return {
    async open(options = {}, prepare) {
      errors = [];
      context = await browser!.newContext(options);
      if (prepare) await prepare(context);
      return openStudio(context, errors);
    },
    get context() {
      if (!context) throw new Error("no studio is open");
      return context;
    },
  };
}
