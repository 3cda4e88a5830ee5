import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";

// Flags that keep Chromium off the network and quiet on a machine with no outside access.
const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--autoplay-policy=no-user-gesture-required",
];

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
}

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
