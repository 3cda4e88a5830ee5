// Chromium driven over its DevTools pipe with only the Target and Runtime domains: no network tracking,
// which Playwright turns on for every page and worker it drives. What a page measures here is closer
// to what a player's browser does.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromiumArgs } from "./studio-launch.mjs";

/** Starts headless Chromium on `url`; `evaluate` runs an expression in the page and awaits its value. */
export async function openBarePage(url) {
  const profile = mkdtempSync(join(tmpdir(), "varnok-bare-chromium-"));
  const browser = spawn("/usr/bin/chromium", [
    "--headless", "--remote-debugging-pipe", `--user-data-dir=${profile}`, ...chromiumArgs, "about:blank",
  ], { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
  const toBrowser = browser.stdio[3];
  const fromBrowser = browser.stdio[4];
  let nextId = 0;
  const waiting = new Map();
  let pending = "";
  fromBrowser.on("data", (chunk) => {
    pending += chunk.toString("utf8");
    let end;
    while ((end = pending.indexOf("\0")) >= 0) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      const entry = message.id !== undefined && waiting.get(message.id);
      if (!entry) continue;
      waiting.delete(message.id);
      if (message.error) entry.reject(new Error(message.error.message));
      else entry.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = ++nextId;
    waiting.set(id, { resolve, reject });
    toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
  });
  const { targetId } = await send("Target.createTarget", { url });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  const evaluate = async (expression) => {
    const { result, exceptionDetails } = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, sessionId);
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  };
  /** Polls `expression` until it is true (every 100 ms, up to `seconds`). */
  const until = async (expression, seconds = 120) => {
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) {
      if (await evaluate(expression).catch(() => false)) return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error(`timed out waiting for ${expression}`);
  };
  return {
    evaluate,
    until,
    async close() {
      const exited = new Promise((resolve) => browser.once("exit", resolve));
      await send("Browser.close").catch(() => undefined);
      await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
      if (browser.exitCode === null) browser.kill("SIGKILL");
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
