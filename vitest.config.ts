import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";

export default defineConfig({
  resolve: { alias: { "@wasm": fileURLToPath(new URL("./build/wasm", import.meta.url)) } },
  test: {
    include: ["web/**/*.test.ts"],
    environment: "node",
  },
});
