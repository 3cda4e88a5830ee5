// Bundles the analysis harness page the way the studio page is bundled (worker as its own ES module,
// core.wasm as a fingerprinted file), for the browser test and the Chromium benchmark.
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const repo = fileURLToPath(new URL("../../../", import.meta.url));

export async function buildAnalysisHarness(outDir) {
  await build({
    configFile: false,
    root: resolve(repo, "tests/e2e/analysis-page"),
    logLevel: "warn",
    resolve: { alias: { "@wasm": resolve(repo, "build/wasm") } },
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, target: "es2022" },
    worker: { format: "es" },
  });
}
