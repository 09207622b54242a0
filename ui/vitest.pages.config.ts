import { defineConfig } from "vitest/config";

// Page tests drive Debian's Chromium against the built page in ui/dist.
export default defineConfig({
  test: {
    environment: "node",
    include: ["pages/**/*.test.ts"],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
