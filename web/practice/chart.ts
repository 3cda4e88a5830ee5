// The progress chart: share of notes in tune and share of matched notes per session, oldest first.
import type { SessionSummary } from "./sessions";

const gridColour = "#54372e";
const labelColour = "#c4aea3";
const inTuneColour = "#e9b47e";
const matchedColour = "#a9dac0";

export interface ChartPoint {
  x: number;
  y: number;
}

/** The two series' points for a chart W × H over sessions given newest first. */
export function chartSeries(sessions: readonly SessionSummary[], width: number, height: number): { inTune: ChartPoint[]; matched: ChartPoint[] } {
  const chronological = [...sessions].reverse();
  const n = chronological.length;
  const x = (i: number) => 36 + (width - 43) * (n === 1 ? 0.5 : i / (n - 1));
  const y = (v: number) => 9 + (1 - v) * (height - 18);
  const inTune: ChartPoint[] = [];
  const matched: ChartPoint[] = [];
  chronological.forEach((s, i) => {
    inTune.push({ x: x(i), y: y(s.inTune / s.notes) });
    if (s.compared > 0) matched.push({ x: x(i), y: y(s.matched / s.compared) });
  });
  return { inTune, matched };
}

/** Draws the chart at the canvas's CSS size; does nothing while the canvas has no width. */
export function drawProgress(canvas: HTMLCanvasElement, sessions: readonly SessionSummary[]): boolean {
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (!width) return false;
  const ratio = Math.min(2, globalThis.devicePixelRatio || 1);
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  if (!g) return false;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = "10px monospace";
  for (const v of [0, 0.5, 1]) {
    const y = 9 + (1 - v) * (height - 18);
    g.fillStyle = labelColour;
    g.fillText(`${v * 100}%`, 1, y + 3);
    g.fillStyle = gridColour;
    g.fillRect(32, y, width - 34, 1);
  }
  const series = chartSeries(sessions, width, height);
  for (const [points, colour] of [[series.inTune, inTuneColour], [series.matched, matchedColour]] as const) {
    if (points.length === 0) continue;
    g.strokeStyle = colour;
    g.fillStyle = colour;
    g.lineWidth = 2;
    g.beginPath();
    points.forEach((p, k) => (k === 0 ? g.moveTo(p.x, p.y) : g.lineTo(p.x, p.y)));
    g.stroke();
    for (const p of points) {
      g.beginPath();
      g.arc(p.x, p.y, 2.7, 0, Math.PI * 2);
      g.fill();
    }
  }
  return true;
}
