import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, it } from "vitest";
import { type Launched, launchChromium } from "./browser";
import { goTo, openSpatial } from "./spatial_page";
import { serveFolder } from "./static_server";

// Script time per animation frame of the room views (every requestAnimationFrame
// callback timed in the page, and the thread time Chromium's trace gives for
// them), frame intervals, and the hidden workspace's poll rates. Run: npx vite build && npx vitest run --config vitest.measure.config.ts

const dist = fileURLToPath(new URL("../dist", import.meta.url));
let server: { url: string; close: () => Promise<void> };
let chromium: Launched;

beforeAll(async () => {
  server = await serveFolder(dist);
  chromium = await launchChromium();
});
afterAll(async () => {
  await chromium?.close();
  await server?.close();
});

function timeFrames(): void {
  const w = window as unknown as { __frames: { script: number[]; at: number[] } };
  w.__frames = { script: [], at: [] };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    raf((t) => {
      const start = performance.now();
      callback(t);
      w.__frames.script.push(performance.now() - start);
      w.__frames.at.push(t);
    });
}

const pct = (list: number[], p: number) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] ?? NaN;
};

// The page's thread time in each frame's animation callbacks, from Chromium's
// trace: on a busy machine the wall-clock times above include the time the
// page waited for a core, this does not.
async function traced<T>(page: Page, work: () => Promise<T>): Promise<{ result: T; cpu: number[] }> {
  const cdp = await page.context().newCDPSession(page);
  const events: Array<{ name: string; ph: string; tdur?: number }> = [];
  cdp.on("Tracing.dataCollected", (d) => events.push(...(d.value as unknown as typeof events)));
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", { categories: "devtools.timeline", transferMode: "ReportEvents" });
  const result = await work();
  await cdp.send("Tracing.end");
  await complete;
  await cdp.detach();
  const cpu = events.filter((e) => e.name === "FireAnimationFrame" && e.ph === "X" && e.tdur !== undefined).map((e) => e.tdur! / 1000);
  return { result, cpu };
}

async function sample(page: Page, ms: number, label: string): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __frames: { script: number[]; at: number[] } };
    w.__frames.script.length = 0;
    w.__frames.at.length = 0;
  });
  // Beats every 250 ms keep the pulses running.
  const { cpu } = await traced(page, () =>
    page.evaluate(async (total) => {
      const end = performance.now() + total;
      let n = 0;
      while (performance.now() < end) {
        const low = n++ % 2 === 0 ? 0.9 : 0.1;
        window.__ONDARA_FAKE__!.emit("audio-levels", { rms_l: 0.5, rms_r: 0.4, bands: [low, low] });
        await new Promise((r) => setTimeout(r, 125));
      }
    }, ms),
  );
  const f = await page.evaluate(() => (window as unknown as { __frames: { script: number[]; at: number[] } }).__frames);
  const intervals = f.at.slice(1).map((t, i) => t - f.at[i]);
  console.log(
    `${label}: ${f.script.length} frames, script p50 ${pct(f.script, 50).toFixed(2)} ms p95 ${pct(f.script, 95).toFixed(2)} ms, ` +
      `interval p50 ${pct(intervals, 50).toFixed(1)} ms p95 ${pct(intervals, 95).toFixed(1)} ms; ` +
      `thread time p50 ${pct(cpu, 50).toFixed(2)} ms p95 ${pct(cpu, 95).toFixed(2)} ms`,
  );
}

const RAYS = Array.from({ length: 13 * 24 }, (_, i) => ({
  source: Math.floor(i / 24),
  pts: [[20, 14, 1.7], [5 + (i % 30), 23.9, 4], [39.9, 3 + (i % 18), 8], [20, 12, 1.7]],
  energy: [1, 0.7, 0.4, 0.2],
}));
const PATHS = Array.from({ length: 40 }, (_, i) => ({
  gain: 1 / (1 + i),
  bounce_count: i === 0 ? 0 : 1 + (i % 3),
  image: [20 + ((i * 7) % 50) - 25, 12 + ((i * 5) % 40) - 20, 1.7 + (i % 4)],
  occlusion: [1, 1, 1],
}));

it("measures the views with Concert Hall, The Ondara and rays on", async () => {
  const page = await openSpatial(chromium.browser, server.url, {
    answers: { get_traced_rays: RAYS, get_reflection_paths: PATHS },
    stored: { kq_show_rays: "true", kq_room_view: "3d" },
    before: timeFrames,
  });
  await goTo(page, "spaces");
  await page.click(".env-card:has-text('Concert Hall')");
  await goTo(page, "mix");
  await page.click(".picker-grid button:has-text('The Ondara')");
  await page.waitForFunction(() => document.querySelectorAll(".source-chip").length === 14);
  await page.click(".source-chip:has-text('Left')");
  await sample(page, 5000, "3D view");
  await page.click("button:text-is('2D')");
  await sample(page, 5000, "plan view with pulses");

  await goTo(page, "home");
  const before = await page.evaluate(() => window.__ONDARA_FAKE__!.calls.length);
  const t0 = Date.now();
  await page.waitForTimeout(10000);
  const calls = (await page.evaluate(() => window.__ONDARA_FAKE__!.calls.map((c) => c.name))).slice(before);
  const seconds = (Date.now() - t0) / 1000;
  const rate = (name: string) => (calls.filter((c) => c === name).length / seconds).toFixed(2);
  console.log(`hidden workspace: get_current_listener_position ${rate("get_current_listener_position")}/s, get_all_sources ${rate("get_all_sources")}/s`);
  await page.context().close();
});
