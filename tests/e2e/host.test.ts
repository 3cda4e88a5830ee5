import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import ts from "typescript";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { baseURL, launchBrowser, openStudio } from "./browser";

// The page's command client, web/host/invoke.ts, run in the served page against varnok-serve's real
// command table. It is compiled here and evaluated in the page (evaluation is not subject to the
// page's policy), so the test does not depend on which page module imports it.
type HostModule = typeof import("../../web/host/invoke");
declare global {
  interface Window {
    host: HostModule;
    received: unknown[];
  }
}

let browser: Browser;
let page: Page;
let folder: string;

async function scriptDialog(path: string | null): Promise<void> {
  const res = await fetch(new URL("/__varnok/dialog", baseURL()), { method: "POST", body: JSON.stringify({ path }) });
  expect(res.status).toBe(200);
}

/** Runs `invoke` in the page; the outcome as a plain value so rejections can be compared too. */
function call(name: string, args?: unknown, headers?: Record<string, string>) {
  return page.evaluate(
    async ([name, args, headers, binary]) => {
      try {
        const body = binary ? new Uint8Array(args as number[]) : (args as Record<string, unknown> | undefined);
        const value = await window.host.invoke(name, body, headers);
        return { ok: value instanceof ArrayBuffer ? Array.from(new Uint8Array(value)) : value };
      } catch (error) {
        return { error: error instanceof Error ? error.message : `not an Error: ${String(error)}` };
      }
    },
    [name, args instanceof Uint8Array ? Array.from(args) : args, headers, args instanceof Uint8Array] as const,
  );
}

beforeAll(async () => {
  browser = await launchBrowser();
  page = await openStudio(await browser.newContext());
  const source = await readFile(new URL("../../web/host/invoke.ts", import.meta.url), "utf8");
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  });
  await page.evaluate(`(() => { const exports = {}; ${outputText}; window.host = exports; })()`);
  folder = await mkdtemp(join(tmpdir(), "varnok-e2e-"));
});
afterAll(async () => {
  await browser?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("invoke through varnok-serve", () => {
  it("answers JSON, refuses unknown names and rejects with the host's exact text", async () => {
    expect(await call("content_name", { uri: "content://media/1" })).toEqual({ ok: null });
    expect(await call("plugin:fs|remove", { path: "/" })).toEqual({ error: "command plugin:fs|remove not allowed" });
    expect(await call("dsp_nothing")).toEqual({ error: "command dsp_nothing not allowed" });
    expect(await call("project_chunk", new Uint8Array([1, 2, 3]))).toEqual({ error: "No project is being saved" });
    expect(await call("project_chunk", { bytes: [1] })).toEqual({ error: "Expected a binary project chunk" });
  });

  it("saves a project through the scripted save dialog and reads it back in chunks", async () => {
    const path = join(folder, "Take 2.varnok");
    await writeFile(path, "old content that is longer than the new one");
    expect(await call("project_begin", { path })).toEqual({ error: "Choose a VAR-NOK project in the save dialog" });

    await scriptDialog(path);
    const options = { defaultPath: "Song.varnok", filters: [{ name: "VAR-NOK project", extensions: ["varnok"] }] };
    expect(await call("plugin:dialog|save", { options })).toEqual({ ok: path });
    const shown = await (await fetch(new URL("/__varnok/dialog", baseURL()))).json();
    expect(shown.shown.at(-1)).toEqual({ kind: "save", title: "", ...options });

    const content = Uint8Array.from({ length: 300 }, (_, i) => (i * 7) & 0xff);
    expect(await call("project_begin", { path })).toEqual({ ok: null });
    expect(await call("project_chunk", content.subarray(0, 200))).toEqual({ ok: null });
    expect(await call("project_chunk", content.subarray(200))).toEqual({ ok: null });
    expect(await call("project_finish", { commit: true })).toEqual({ ok: null });
    expect(new Uint8Array(await readFile(path))).toEqual(content);

    // The open dialog's pick reads back: bytes, then the count as 8 bytes big-endian.
    await scriptDialog(path);
    expect(await call("plugin:dialog|open", { options: { filters: [] } })).toEqual({ ok: path });
    const rid = (await call("plugin:fs|open", { path, options: { read: true } })).ok as number;
    const first = (await call("plugin:fs|read", { rid, len: 256 })).ok as number[];
    expect(first.slice(0, 256)).toEqual(Array.from(content.subarray(0, 256)));
    expect(first.slice(256)).toEqual([0, 0, 0, 0, 0, 0, 1, 0]);
    const rest = (await call("plugin:fs|read", { rid, len: 256 })).ok as number[];
    expect(rest.slice(44)).toEqual([0, 0, 0, 0, 0, 0, 0, 44]);
    expect((await call("plugin:fs|read", { rid, len: 256 })).ok).toEqual([0, 0, 0, 0, 0, 0, 0, 0]);
    expect(await call("plugin:resources|close", { rid })).toEqual({ ok: null });
  });

  it("writes a whole file with its path in a header, and only inside the scope", async () => {
    const path = join(folder, "notatki ż.txt");
    const bytes = new Uint8Array([0, 255, 10]);
    const headers = { path: encodeURIComponent(path) };
    expect(await call("plugin:fs|write_file", bytes, headers)).toEqual({ error: `forbidden path: ${path}` });
    await scriptDialog(null);
    expect(await call("plugin:dialog|open", {})).toEqual({ ok: null }); // cancelled: nothing joins
    expect(await call("plugin:fs|write_file", bytes, headers)).toEqual({ error: `forbidden path: ${path}` });
    await scriptDialog(path);
    expect(await call("plugin:dialog|save", {})).toEqual({ ok: path });
    expect(await call("plugin:fs|write_file", bytes, headers)).toEqual({ ok: null });
    expect(new Uint8Array(await readFile(path))).toEqual(bytes);
  });
});

describe("channels through varnok-serve", () => {
  it("delivers every message in order, including those sent before the page subscribed", async () => {
    const id = await page.evaluate(() => {
      window.received = [];
      const channel = new window.host.Channel((message) => window.received.push(message));
      (window as unknown as { channel: unknown }).channel = channel;
      return JSON.parse(JSON.stringify({ arg: channel })).arg.channel as number;
    });
    expect(Number.isSafeInteger(id)).toBe(true);
    const messages = [1, 2, { percent: 50 }, "last"];
    const sent = await fetch(new URL(`/__varnok/channel/${id}`, baseURL()), {
      method: "POST",
      body: JSON.stringify(messages),
    });
    expect(sent.status).toBe(200);
    await page.waitForFunction((n) => window.received.length >= n, messages.length);
    expect(await page.evaluate(() => window.received)).toEqual(messages);

    // After close, nothing more arrives for that id.
    await page.evaluate(() => (window as unknown as { channel: { close(): void } }).channel.close());
    await fetch(new URL(`/__varnok/channel/${id}`, baseURL()), { method: "POST", body: "[99]" });
    const other = await page.evaluate(async () => {
      const got: unknown[] = [];
      const second = new window.host.Channel((m) => got.push(m));
      await fetch(`/__varnok/channel/${second.id}`, { method: "POST", body: "[7]" });
      while (got.length === 0) await new Promise((r) => setTimeout(r, 10));
      second.close();
      return { got, first: window.received.length };
    });
    expect(other).toEqual({ got: [7], first: messages.length });
  });
});
