import type { Browser, Page } from "playwright-core";
import { type FakeAnswer, installFakeBridge } from "../src/testing/fake_bridge";
import { installFakeSpatialEngine } from "../src/testing/fake_spatial_engine";
import { ONBOARDED } from "../src/testing/onboarded";
import { bridgeCalls } from "./browser";

// The built page with the recording bridge and the fake engine's mixer;
// `stored` seeds local storage before the page's first script runs.
export async function openSpatial(
  browser: Browser,
  url: string,
  options: { answers?: Record<string, FakeAnswer>; stored?: Record<string, string>; before?: () => void } = {},
): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.on("pageerror", (error) => console.log("page error:", error.message));
  await page.addInitScript((stored: Record<string, string>) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  }, { ...ONBOARDED, ...options.stored });
  await page.addInitScript(installFakeBridge, { driverless_supported: true, get_output_volume: 0.8, ...options.answers });
  await page.addInitScript(installFakeSpatialEngine);
  if (options.before) await page.addInitScript(options.before);
  await page.goto(url);
  await page.waitForSelector("nav");
  return page;
}

export async function callsOf(page: Page, name: string): Promise<Array<Record<string, unknown>>> {
  return (await bridgeCalls(page)).filter((c) => c.name === name).map((c) => c.args);
}

export async function clearCalls(page: Page): Promise<void> {
  await page.evaluate(() => void (window.__ONDARA_FAKE__!.calls.length = 0));
}

export const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

export async function engineSources(page: Page): Promise<Array<Record<string, unknown>>> {
  return page.evaluate(async () => JSON.parse((await window.__ONDARA__!.invoke("get_all_sources", {})) as string));
}

export async function goTo(page: Page, route: string): Promise<void> {
  await page.click(`nav button[data-route="${route}"]`);
}
