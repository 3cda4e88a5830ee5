import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { dspLicenses, stretchLicense } from "./scripts/notices.ts";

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
  // The music font of the tab sheet, under the directory alphaTab is pointed at.
  "fonts/alphatab/Bravura.woff2": "@coderline/alphatab/dist/font/Bravura.woff2",
  "fonts/alphatab/Bravura.woff": "@coderline/alphatab/dist/font/Bravura.woff",
  "fonts/alphatab/Bravura-OFL.txt": "@coderline/alphatab/dist/font/Bravura-OFL.txt",
};

// The emblem is our own vector artwork, rasterised at the three sizes the page and manifest use.
const emblemSizes = [180, 192, 512];
const rasterise = (size: number): Buffer =>
  execFileSync("rsvg-convert", ["-w", String(size), "-h", String(size), here("./web/assets/emblem.svg")]);

/**
 * Files served under fixed names (fonts, emblems, notices, manifest) go into a generated public
 * folder, so the style sheet's absolute URLs resolve in the dev server and the build alike.
 */
function preparePublicDir(): string {
  const dir = here("./build/public");
  rmSync(dir, { recursive: true, force: true });
  cpSync(here("./web/public"), dir, { recursive: true });
  const write = (name: string, data: string | Buffer) => {
    mkdirSync(dirname(`${dir}/${name}`), { recursive: true });
    writeFileSync(`${dir}/${name}`, data);
  };
  for (const [name, source] of Object.entries(fontFiles)) write(name, readFileSync(here(`./node_modules/${source}`)));
  for (const size of emblemSizes) write(`var-nok-emblem-${size}.png`, rasterise(size));
  write("dsp-licenses.txt", dspLicenses());
  write("signalsmith-stretch-license.txt", stretchLicense(here("./node_modules/signalsmith-stretch")));
  return dir;
}

export default defineConfig({
  root: here("./web"),
  publicDir: preparePublicDir(),
  resolve: { alias: { "@wasm": here("./build/wasm") } },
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
