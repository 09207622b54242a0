import { defineConfig } from "vitest/config";

// Page tests drive Debian's Chromium against the built page in ui/dist.
export default defineConfig({
  test: {
    environment: "node",
    include: ["pages/**/*.test.ts"],
    testTimeout: 30000,
    hookTimeout: 60000,
    fileParallelism: false,
    // A page's answer can take seconds on a busy machine (a headphone switch
    // refits the profile before the label changes); a poll still ends as
    // soon as its condition holds.
    expect: { poll: { timeout: 10000 } },
  },
});
