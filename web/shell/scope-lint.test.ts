// The lint rule that keeps listeners, timers, frames and workers inside scopes, run through ESLint
// with the project's own configuration on small page files.
import { ESLint } from "eslint";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("../..", import.meta.url));
const eslint = new ESLint({ cwd: root });

async function scopeFindings(code: string, file: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: `${root}/${file}` });
  return result.messages
    .filter((message) => message.ruleId === "no-restricted-syntax" || message.ruleId === "no-restricted-properties")
    .map((message) => `${message.line}:${message.ruleId}`);
}

describe("the scope lint rule", () => {
  it.each([
    ["a raw listener", `document.body.addEventListener("click", () => undefined);`],
    ["a bare timeout", `setTimeout(() => undefined, 10);`],
    ["a window interval", `window.setInterval(() => undefined, 10);`],
    ["an animation frame", `requestAnimationFrame(() => undefined);`],
    ["a worker", `new Worker("worker.js");`],
    ["a timer taken off the window for later", `const later = window.setTimeout;\nlater(() => undefined, 1);`],
  ])("refuses %s in page code", async (_, code) => {
    expect(await scopeFindings(code, "web/views/example.ts")).toContainEqual(expect.stringMatching(/^1:no-restricted/));
  }, 60_000);

  it.each([
    ["a scoped listener", "web/views/example.ts", `import { Scope } from "../shell/scope";\nnew Scope().listen(document, "click", () => undefined);`],
    ["the raw platform call inside the scope itself", "web/shell/scope.ts", `setTimeout(() => undefined, 10);`],
    ["a listener with its reason in a disable comment", "web/views/example.ts",
      `// The worklet's port lives as long as the worklet.\n// eslint-disable-next-line no-restricted-syntax\ndocument.addEventListener("click", () => undefined);`],
  ])("allows %s", async (_, file, code) => {
    expect(await scopeFindings(code, file)).toEqual([]);
  }, 60_000);
});
