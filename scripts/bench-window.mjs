// bench-window.mjs VARNOK_SMOKE [RUNS]: time from spawning the desktop host to the page's ready
// signal in the real window, on one private Xvfb display. The first run is cold (files not yet in
// the page cache); the median is over the warm runs.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [smoke, runsArg = "6"] = process.argv.slice(2);
if (!smoke) {
  console.error("usage: bench-window.mjs VARNOK_SMOKE [RUNS]");
  process.exit(2);
}
const runs = Number(runsArg);
const scratch = mkdtempSync(join(tmpdir(), "varnok-window-bench-"));

// -displayfd picks a free display and writes its number to the given descriptor.
const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
  stdio: ["ignore", "ignore", "ignore", "pipe"],
});
const display = await new Promise((resolve, reject) => {
  let text = "";
  xvfb.stdio[3].on("data", (chunk) => {
    text += chunk;
    if (text.includes("\n")) resolve(`:${text.trim()}`);
  });
  xvfb.once("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
});

const env = {
  ...process.env,
  DISPLAY: display,
  GDK_BACKEND: "x11",
  NO_AT_BRIDGE: "1",
  WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  LIBGL_ALWAYS_SOFTWARE: "1",
  XDG_RUNTIME_DIR: scratch,
};
delete env.WAYLAND_DISPLAY;

function once(i) {
  return new Promise((resolve, reject) => {
    const spawnedAt = Date.now();
    const child = spawn(smoke, [join(scratch, `shot-${i}.png`)], { env, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.once("exit", (code) => {
      const line = out.trim().split("\n").filter((l) => l.startsWith("{")).at(-1);
      const report = line ? JSON.parse(line) : undefined;
      if (code !== 0 || !report || report.ready !== "true") {
        reject(new Error(`run ${i} failed (${code}): ${out.trim()}`));
        return;
      }
      resolve(report.readyEpochMs - spawnedAt);
    });
  });
}

try {
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await once(i));
  const warm = times.slice(1).sort((a, b) => a - b);
  const median = warm.length ? warm[Math.floor(warm.length / 2)] : times[0];
  console.log("window start to page ready (ms):", times.map((t) => t.toFixed(0)).join(" "));
  console.log(`cold ${times[0].toFixed(0)} ms, warm median ${median.toFixed(0)} ms over ${warm.length} runs`);
} finally {
  xvfb.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
}
