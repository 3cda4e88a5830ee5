// bench-window.mjs VARNOK_SMOKE [RUNS] [EMPTY_WINDOW]: time from spawning the desktop host to the
// page's ready signal in the real window, on one private Xvfb display. The first run is cold (files
// not yet in the page cache); the median is over the warm runs. With EMPTY_WINDOW (an empty WebKit
// window of the same size) both are started in alternate rounds, each until its page is ready, and
// their wall and CPU (the whole process tree, web and network processes included) are set side by side.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { loadavg } from "node:os";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [smoke, runsArg = "6", empty] = process.argv.slice(2);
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

// CPU seconds of a whole process tree: perf counts every descendant (inherited counters), where
// rusage would miss the web processes the toolkit does not wait for.
const perf = ["/usr/bin/perf", "/usr/sbin/perf"].find((path) => existsSync(path) && spawnSync(path, ["--version"]).status === 0);

function once(i, program = smoke, extra = []) {
  return new Promise((resolve, reject) => {
    const spawnedAt = Date.now();
    const cpuFile = join(scratch, `cpu-${i}.txt`);
    const args = [join(scratch, `shot-${i}.png`), ...extra];
    const child = perf
      ? spawn(perf, ["stat", "-x", ",", "-e", "task-clock", "-o", cpuFile, "--", program, ...args], { env, stdio: ["ignore", "pipe", "ignore"] })
      : spawn(program, args, { env, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.once("exit", (code) => {
      const line = out.trim().split("\n").filter((l) => l.startsWith("{")).at(-1);
      const report = line ? JSON.parse(line) : undefined;
      if (code !== 0 || !report || report.ready !== "true") {
        reject(new Error(`run ${i} failed (${code}): ${out.trim()}`));
        return;
      }
      const wall = report.readyEpochMs - spawnedAt;
      if (!perf) return resolve(wall);
      // task-clock in milliseconds, the first field of perf's CSV line.
      const cpuLine = readFileSync(cpuFile, "utf8").split("\n").find((l) => l.includes("task-clock"));
      resolve({ wall, cpu: cpuLine ? Number(cpuLine.split(",")[0]) : NaN });
    });
  });
}

const middle = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

try {
  if (empty && perf) {
    // Alternate rounds, the first (cold) of each dropped.
    const studio = [];
    const floor = [];
    for (let i = 0; i < runs; i++) {
      floor.push(await once(`e${i}`, empty));
      studio.push(await once(`s${i}`, smoke, ["--ready-only"]));
    }
    const warm = (list) => (list.length > 1 ? list.slice(1) : list);
    const figure = (list, key) => middle(warm(list).map((r) => r[key]));
    const [studioWall, studioCpu, emptyWall, emptyCpu] = [figure(studio, "wall"), figure(studio, "cpu"), figure(floor, "wall"), figure(floor, "cpu")];
    console.log(`window start to ready, median of ${warm(studio).length} warm rounds  load ${loadavg()[0].toFixed(2)} on ${spawnSync("nproc").stdout.toString().trim()} cores`);
    console.log(`  empty WebKit window  wall ${emptyWall.toFixed(0)} ms  CPU ${emptyCpu.toFixed(0)} ms`);
    console.log(`  studio window        wall ${studioWall.toFixed(0)} ms  CPU ${studioCpu.toFixed(0)} ms  (CPU ${(studioCpu / emptyCpu).toFixed(2)} × the empty window's; target 1.2 × → ${(studioCpu / emptyCpu / 1.2).toFixed(2)} of target; wall ${(studioWall / emptyWall).toFixed(2)} ×)`);
  }
  const times = [];
  for (let i = 0; i < runs; i++) {
    const run = await once(i);
    times.push(typeof run === "number" ? run : run.wall);
  }
  const warm = times.slice(1).sort((a, b) => a - b);
  const median = warm.length ? warm[Math.floor(warm.length / 2)] : times[0];
  console.log("window start to page ready (ms):", times.map((t) => t.toFixed(0)).join(" "));
  console.log(`cold ${times[0].toFixed(0)} ms, warm median ${median.toFixed(0)} ms over ${warm.length} runs`);
} finally {
  xvfb.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
}
