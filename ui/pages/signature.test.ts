import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type FakeAnswer, installFakeBridge } from "../src/testing/fake_bridge";
import { type Launched, bridgeCalls, launchChromium } from "./browser";
import { serveFolder } from "./static_server";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const artifacts = fileURLToPath(new URL("../../test-artifacts/ui/", import.meta.url));

let server: { url: string; close: () => Promise<void> };
let chromium: Launched;

beforeAll(async () => {
  mkdirSync(artifacts, { recursive: true });
  server = await serveFolder(dist);
  chromium = await launchChromium();
});

afterAll(async () => {
  await chromium?.close();
  await server?.close();
});

const HEADPHONES = "Headphones (WH-1000XM4)";
const ANSWERS: Record<string, FakeAnswer> = {
  driverless_supported: true,
  get_output_volume: 0.5,
  get_output_level: { device: HEADPHONES, scalar: 0.5, db: -18.06, transport: "usb" },
  get_default_output: { id: "hp", name: HEADPHONES },
};

// The page on a route, with the recording bridge, a clock that moves when
// told and local storage seeded once per context.
async function open(route: string, stored: Record<string, string> = {}, answers = ANSWERS): Promise<Page> {
  const context = await chromium.browser.newContext({ viewport: { width: 1100, height: 900 } });
  const page = await context.newPage();
  await page.clock.install();
  await page.addInitScript(installFakeBridge, answers);
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, stored);
  await page.goto(server.url);
  await page.clock.runFor(1000);
  await page.click(`nav button[data-route="${route}"]`);
  return page;
}

async function shot(page: Page, name: string, fullPage = false): Promise<void> {
  await page.screenshot({ path: `${artifacts}signature-${name}.png`, fullPage });
}

const names = async (page: Page) => (await bridgeCalls(page)).map((c) => c.name);

describe("Sound Preferences", () => {
  it("builds the Music profile's taste, plays it and hands the sound back on close", { timeout: 60000 }, async () => {
    const page = await open("personalization");
    await page.click("[data-assessment-card='preferences'] button:text-is('Take test')");
    await page.waitForSelector("text=How do you like your music?");
    await page.click(".taste-view button:text-is('More bass')");
    await page.click(".taste-view button:text-is('Punchy & dynamic')");
    await shot(page, "taste-questions");
    await page.click("button:text-is('Build your sound')");
    await page.waitForSelector("[data-step='complete']");
    expect(await page.textContent(".taste-view h2")).toBe("Natural & Bold");
    expect(await page.textContent(".taste-view [data-step='complete'] p")).toBe("Your Signature: rich bass.");
    await shot(page, "taste-result");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("kq_app_profiles")!));
    expect(stored.music.preference).toMatchObject({ bass_quantity: 0.8, dynamic_range: 0.3, warmth: 0 });

    const before = (await bridgeCalls(page)).length;
    const sound = async () => (await bridgeCalls(page)).slice(before).filter((c) => c.name === "apply_eq" || c.name === "play_preference_variant");
    await page.click("button:text-is('Hear it')");
    await expect.poll(async () => (await sound()).length).toBe(2);
    const played = await sound();
    expect(played[0].name).toBe("apply_eq");
    expect(JSON.parse(played[0].args.profileJson as string)).toEqual({
      profile_name: "Your Signature",
      explanation: "Your Signature: rich bass.",
      bands: [
        { freq: 80, gain_db: 2.4, q: 0.7 },
        { freq: 200, gain_db: 0.8, q: 1 },
      ],
    });
    expect(played[1].name).toBe("play_preference_variant");
    expect(played[1].args).toMatchObject({ demo: 0, durationMs: 4000 });
    expect(JSON.parse(played[1].args.settingsJson as string)).toMatchObject({ bass_quantity: 0.8, dynamic_range: 0.3 });

    const beforeClose = (await bridgeCalls(page)).length;
    await page.click("button:text-is('Continue')");
    await expect.poll(async () => (await names(page)).slice(beforeClose)).toEqual(expect.arrayContaining(["stop_tone", "resume_after_test"]));
    await expect.poll(() => page.textContent("[data-assessment-card='preferences']")).toContain("Complete");
    await page.context().close();
  });
});
