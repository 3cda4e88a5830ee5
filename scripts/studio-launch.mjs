// Chromium and varnok-serve, started one way for the browser tests and for the benchmarks.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

// Flags that keep Chromium off the network and quiet on a machine with no outside access.
export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--autoplay-policy=no-user-gesture-required",
];

/** Debian's Chromium, headless; `extraArgs` adds switches such as a fake capture device. */
export function launchBrowser(extraArgs = []) {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: [...chromiumArgs, ...extraArgs] });
}

/** Starts the built varnok-serve on a free loopback port; resolves once it prints its address. */
export async function startServe(args = []) {
  const server = spawn("build/native/varnok-serve", ["--port", "0", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: server.stdout }).on("line", (line) => {
      const match = /https?:\/\/\S+/.exec(line);
      if (match) resolve(match[0]);
    });
    server.once("exit", (code) => reject(new Error(`varnok-serve exited with ${code}`)));
    server.once("error", reject);
  });
  return {
    address,
    pid: server.pid,
    async stop() {
      if (server.exitCode !== null || server.signalCode !== null) return;
      const exited = new Promise((resolve) => server.once("exit", resolve));
      server.kill("SIGTERM");
      await exited;
    },
  };
}

/**
 * A benchmark's studio: varnok-serve and a browser. `newPage` opens the studio and resolves once the
 * page has started; `close` ends both.
 */
export async function startStudio(extraArgs = []) {
  const serve = await startServe();
  let browser;
  try {
    browser = await launchBrowser(extraArgs);
  } catch (error) {
    await serve.stop();
    throw error;
  }
  return {
    address: serve.address,
    serverPid: serve.pid,
    browser,
    async newPage(options = {}) {
      const page = await browser.newPage(options);
      await page.goto(serve.address);
      await page.waitForFunction(() => document.documentElement.dataset.ready !== undefined);
      const ready = await page.evaluate(() => document.documentElement.dataset.ready);
      if (ready !== "true") throw new Error("the studio did not start");
      return page;
    },
    async close() {
      await browser.close();
      await serve.stop();
    },
  };
}
