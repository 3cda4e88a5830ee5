// Export of a 2,000-note line to each format in the page (median of 7 runs, target 50 ms each) and
// the tab sheet of the same line (no song tempo: the 120 BPM grid): time to the first rendered part and to the whole sheet.
import { startStudio } from "./studio-launch.mjs";

const bench = await startStudio();
try {
  const page = await bench.newPage({ viewport: { width: 1280, height: 900 } });
  const results = await page.evaluate(async () => {
    const report = window.varnokStudio;
    const line = [];
    let seed = 4242;
    let t = 0;
    const sixteenth = 0.15; // 100 BPM
    for (let i = 0; i < 2000; i++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      const steps = 1 + ((seed >>> 8) % 6);
      line.push({ midi: 28 + ((seed >>> 16) % 25), start: t, end: t + steps * sixteenth * 0.9 });
      t += steps * sixteenth;
    }
    report.startSong("Bench", line, Math.ceil(t) + 1, false);
    const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
    const out = {};
    for (const kind of ["midi", "musicxml", "tab"]) {
      report.flows.exporter.build(kind); // warm-up
      const times = [];
      for (let i = 0; i < 7; i++) {
        const begin = performance.now();
        report.flows.exporter.build(kind);
        times.push(performance.now() - begin);
      }
      out[kind] = median(times);
    }
    await report.flows.tabSheet.open();
    out.sheet = report.flows.tabSheet.timing;
    return out;
  });
  for (const kind of ["midi", "musicxml", "tab"]) {
    console.log(`export ${kind.padEnd(8)} 2000 notes: ${results[kind].toFixed(1)} ms (target 50 ms, ratio ${(results[kind] / 50).toFixed(2)})`);
  }
  console.log(`tab sheet 2000 notes: first rendered part ${results.sheet.firstPart.toFixed(0)} ms, whole sheet ${results.sheet.whole.toFixed(0)} ms`);
} finally {
  await bench.close();
}
