import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// Font files and their licences are served under fixed names the style sheet refers to.
const fontFiles: Record<string, string> = {
  "fonts/barlow-400-latin.woff2": "@fontsource/barlow-semi-condensed/files/barlow-semi-condensed-latin-400-normal.woff2",
  "fonts/barlow-400-latin-ext.woff2": "@fontsource/barlow-semi-condensed/files/barlow-semi-condensed-latin-ext-400-normal.woff2",
  "fonts/barlow-600-latin.woff2": "@fontsource/barlow-semi-condensed/files/barlow-semi-condensed-latin-600-normal.woff2",
  "fonts/barlow-600-latin-ext.woff2": "@fontsource/barlow-semi-condensed/files/barlow-semi-condensed-latin-ext-600-normal.woff2",
  "fonts/oxanium-latin.woff2": "@fontsource-variable/oxanium/files/oxanium-latin-wght-normal.woff2",
  "fonts/oxanium-latin-ext.woff2": "@fontsource-variable/oxanium/files/oxanium-latin-ext-wght-normal.woff2",
  "fonts/cinzel-700-latin.woff2": "@fontsource/cinzel/files/cinzel-latin-700-normal.woff2",
  "fonts/cinzel-700-latin-ext.woff2": "@fontsource/cinzel/files/cinzel-latin-ext-700-normal.woff2",
  "fonts/OFL-Barlow.txt": "@fontsource/barlow-semi-condensed/LICENSE",
  "fonts/OFL-Oxanium.txt": "@fontsource-variable/oxanium/LICENSE",
  "fonts/OFL-Cinzel.txt": "@fontsource/cinzel/LICENSE",
};

// The emblem is our own vector artwork, rasterised at the three sizes the page and manifest use.
const emblemSizes = [180, 192, 512];
const rasterise = (size: number): Buffer =>
  execFileSync("rsvg-convert", ["-w", String(size), "-h", String(size), here("./web/assets/emblem.svg")]);

function fixedAssets(files: Record<string, string>): Plugin {
  const resolve = (spec: string) => here(`./node_modules/${spec}`);
  const emblems = new Map(emblemSizes.map((size) => [`var-nok-emblem-${size}.png`, size]));
  return {
    name: "varnok-fixed-assets",
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const path = (request.url ?? "").split("?")[0].replace(/^\//, "");
        const size = emblems.get(path);
        if (size) {
          response.setHeader("Content-Type", "image/png");
          return response.end(rasterise(size));
        }
        const source = files[path];
        if (!source) return next();
        response.setHeader("Content-Type", path.endsWith(".txt") ? "text/plain; charset=utf-8" : "font/woff2");
        response.end(readFileSync(resolve(source)));
      });
    },
    generateBundle() {
      for (const [fileName, source] of Object.entries(files)) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(resolve(source)) });
      }
      for (const [fileName, size] of emblems) this.emitFile({ type: "asset", fileName, source: rasterise(size) });
    },
  };
}

export default defineConfig({
  root: here("./web"),
  publicDir: here("./web/public"),
  resolve: { alias: { "@wasm": here("./build/wasm") } },
  plugins: [fixedAssets(fontFiles)],
  build: {
    outDir: here("./build/web"),
    emptyOutDir: true,
    assetsDir: "assets",
    // Keep wasm, fonts and workers as separate fingerprinted files, never data URLs (CSP, caching).
    assetsInlineLimit: 0,
    target: "es2022",
    reportCompressedSize: false,
  },
  worker: { format: "es" },
});
