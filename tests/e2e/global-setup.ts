import type { TestProject } from "vitest/node";
import { startServe, type Serve } from "../../scripts/studio-launch.mjs";

declare module "vitest" {
  export interface ProvidedContext {
    baseURL: string;
  }
}

let server: Serve | undefined;

export async function setup(project: TestProject): Promise<void> {
  server = await startServe();
  project.provide("baseURL", server.address);
}

export async function teardown(): Promise<void> {
  await server?.stop();
}
