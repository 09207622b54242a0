import { defineConfig } from "vite";
import { readFileSync } from "node:fs";

const version = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")).version;

// The test hooks as one script to inject into the built page (see
// src/testing/page_hooks.ts); kept out of dist/, which the program embeds.
export default defineConfig({
  define: { __APP_VERSION__: JSON.stringify(version) },
  logLevel: "warn",
  publicDir: false,
  build: {
    outDir: "dist-hooks",
    emptyOutDir: true,
    minify: false,
    lib: { entry: "src/testing/page_hooks.ts", formats: ["iife"], name: "OndaraTestHooks", fileName: () => "page_hooks.js" },
  },
});
