import { defineConfig } from "vitest/config";

// Measurements of the spatial views in Chromium; not part of the test run.
export default defineConfig({
  test: {
    environment: "node",
    include: ["pages/**/*.measure.ts"],
    testTimeout: 120000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
