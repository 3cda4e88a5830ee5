import type { Browser, BrowserContextOptions, Page } from "playwright-core";

export const chromiumArgs: readonly string[];
export function launchBrowser(extraArgs?: readonly string[]): Promise<Browser>;
export interface Serve {
  readonly address: string;
  readonly pid: number | undefined;
  stop(): Promise<void>;
}
export function startServe(args?: readonly string[]): Promise<Serve>;
export interface BenchStudio {
  readonly address: string;
  readonly serverPid: number | undefined;
  readonly browser: Browser;
  newPage(options?: BrowserContextOptions): Promise<Page>;
  close(): Promise<void>;
}
export function startStudio(extraArgs?: readonly string[]): Promise<BenchStudio>;
