import type { Page } from "playwright-core";
import type { LoggedTrace, ReportTrace } from "../web/flows/input";

export type { LoggedTrace, ReportTrace };

export interface Truth {
  duration: number;
  notes: { midi: number; start: number; end: number }[];
}
export interface Pass {
  reports: ReportTrace[];
  logged: LoggedTrace[];
  rate: number | undefined;
}
export interface NoteResult {
  midi: number;
  found: boolean;
  /** The onset of the captured sound the note was logged in. */
  onset: number | undefined;
  latency: number | undefined;
  loggedCents: number | undefined;
  steady: number;
  wrongNote: number;
  cents: number[];
}
export interface PassAnalysis {
  t0: number;
  onsets: number;
  notes: NoteResult[];
  found: number;
  extra: number;
  latency: { median: number; p90: number; max: number };
  cents: { readings: number; maxAbs: number; medianAbs: number };
}
export const fixtureWav: string;
export function readTruth(): Truth;
export function fakeCaptureArgs(wav?: string): string[];
export function recordPass(page: Page, duration: number): Promise<Pass>;
export function stitch(reports: ReportTrace[]): { time: number[]; value: number[] };
export function onsets(signal: { time: number[]; value: number[] }, rate: number): number[];
export function loopStart(reports: ReportTrace[], heard: number[], duration: number): number | undefined;
export function quantile(values: number[], q: number): number;
export function analysePass(pass: Pass, truth: Truth): PassAnalysis;
