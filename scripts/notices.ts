// Licence notices served with the page, made at build time from what the packages installed.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

/** The open components compiled into the DSP code: the separation engine and core.wasm. */
const dspComponents = [
  { name: "KissFFT", debianPackage: "libkissfft-dev" },
  { name: "LLVM libc++ and libc++abi (wasm32)", debianPackage: "libc++-14-dev-wasm32" },
  { name: "wasi-libc", debianPackage: "wasi-libc" },
];

function debianVersion(pkg: string): string {
  return execFileSync("dpkg-query", ["-W", "-f=${Version}", pkg], { encoding: "utf8" }).trim();
}

export function dspLicenses(): string {
  const sections = dspComponents.map(({ name, debianPackage }) => {
    const text = readFileSync(`/usr/share/doc/${debianPackage}/copyright`, "utf8").trimEnd();
    return `=====\n${name} ${debianVersion(debianPackage)}\n=====\n${text}\n`;
  });
  return ["VAR-NOK DSP | Third-party license notices", "", ...sections].join("\n");
}

/** The time-stretch package ships no licence file; its manifest names MIT and its author. */
export function stretchLicense(packageDir: string): string {
  const manifest = JSON.parse(readFileSync(`${packageDir}/package.json`, "utf8")) as {
    version: string;
    license: string;
    author: string;
  };
  if (manifest.license !== "MIT") throw new Error(`signalsmith-stretch is licensed ${manifest.license}, not MIT`);
  return `Signalsmith Stretch ${manifest.version} (npm package signalsmith-stretch)

MIT License

Copyright (c) ${manifest.author}

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
`;
}
