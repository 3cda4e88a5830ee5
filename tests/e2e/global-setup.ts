import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    baseURL: string;
  }
}

let server: ChildProcess | undefined;

export async function setup(project: TestProject): Promise<void> {
  server = spawn("build/native/varnok-serve", ["--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const address = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: server!.stdout! });
    lines.on("line", (line) => {
      const match = /https?:\/\/\S+/.exec(line);
      if (match) resolve(match[0]);
    });
    server!.once("exit", (code) => reject(new Error(`varnok-serve exited with ${code}`)));
    server!.once("error", reject);
  });
  project.provide("baseURL", address);
}

export async function teardown(): Promise<void> {
  if (server && server.exitCode === null) {
    const exited = new Promise((resolve) => server!.once("exit", resolve));
    server.kill("SIGTERM");
    await exited;
  }
}
