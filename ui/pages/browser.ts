import { chromium, type Browser, type Page } from "playwright-core";
import { fileURLToPath } from "node:url";
import { type FakeAnswer, type FakeBridgeControl, installFakeBridge } from "../src/testing/fake_bridge";
import { ONBOARDED } from "../src/testing/onboarded";

// Debian's Chromium, kept off the network: this machine allows no outside
// connections and the page must need none.
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface Launched {
  browser: Browser;
  close: () => Promise<void>;
}

// Playwright gives each launch a fresh, empty user-data directory of its own.
export async function launchChromium(): Promise<Launched> {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args: FLAGS,
  });
  return { browser, close: () => browser.close() };
}

const CLOCK_START = Date.UTC(2026, 0, 5, 9, 0, 0);

export interface OpenOptions {
  // Playwright's clock, paused: timers fire only when the test moves it.
  clock?: boolean;
  // Local storage as the first load finds it (with the onboarding done
  // unless `onboarding` asks for a first start).
  stored?: Record<string, string>;
  onboarding?: boolean;
}

// A page whose desktop bridge is the recording fake, installed before any
// of the page's own scripts run.
export async function openWithFakeBridge(
  browser: Browser,
  url: string,
  answers: Record<string, FakeAnswer>,
  options: OpenOptions = {},
): Promise<{ page: Page; requests: string[] }> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  const page = await context.newPage();
  const requests: string[] = [];
  page.on("request", (request) => requests.push(request.url()));
  if (options.clock) {
    // Installed a minute early: the clock runs until the pause, and pausing
    // at a time already passed fails on a busy machine.
    await page.clock.install({ time: CLOCK_START + 1 - 60_000 });
    await page.clock.pauseAt(CLOCK_START + 1);
  }
  await page.addInitScript(installFakeBridge, answers);
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, { ...(options.onboarding ? {} : ONBOARDED), ...options.stored });
  await page.goto(url);
  return { page, requests };
}

export async function bridgeCalls(page: Page): Promise<FakeBridgeControl["calls"]> {
  return page.evaluate(() => window.__ONDARA_FAKE__!.calls);
}

// The splash gone and two animation frames later, so a screenshot shows
// the frame just rendered.
export async function settledFrame(page: Page): Promise<void> {
  await page.waitForSelector("#splash", { state: "detached" });
  await page.evaluate(
    () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
  );
}

export interface SeededOptions {
  viewport?: { width: number; height: number };
  // Replaces the headphone database's answer.
  database?: { status: number; body: string };
  // More init scripts, added before the page loads.
  init?: (page: Page) => Promise<unknown>;
  // A first start: the onboarding's flags are not seeded.
  onboarding?: boolean;
}

// A page with the recording bridge, Playwright's clock (moving only when
// told) and local storage seeded once per context (a reload keeps what the
// page stored since).
export async function openSeeded(
  browser: Browser,
  url: string,
  answers: Record<string, FakeAnswer>,
  stored: Record<string, string>,
  options: SeededOptions = {},
): Promise<Page> {
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 1100, height: 760 } });
  const page = await context.newPage();
  await page.clock.install();
  const database = options.database;
  if (database) await page.route("**/headphones-autoeq.json", (r) => r.fulfill({ status: database.status, body: database.body }));
  await options.init?.(page);
  await page.addInitScript(installFakeBridge, answers);
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, { ...(options.onboarding ? {} : ONBOARDED), ...stored });
  await page.goto(url);
  return page;
}

const TEST_HOOKS = fileURLToPath(new URL("../dist-hooks/page_hooks.js", import.meta.url));

// Adds window.__ONDARA_TEST_HOOKS__ (src/testing/page_hooks.ts) to a loaded
// page; built beside dist/ by `npx vite build --config vite.hooks.config.ts`.
export async function injectTestHooks(page: Page): Promise<void> {
  await page.addScriptTag({ path: TEST_HOOKS });
}
