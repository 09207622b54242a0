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

const SONY = { kq_headphone_id: "sony-wh1000xm4", brelvantine_headphones: JSON.stringify({ id: "sony-wh1000xm4", brand: "Sony", model: "WH-1000XM4" }) };
// A threshold result on other headphones whose fit check found them loose.
const LOOSE_ELSEWHERE = JSON.stringify({
  completed_at: "2026-12-01T10:00:00Z",
  thresholds: [{ freq: 1000, threshold_db: -60 }],
  test_volume: { headphone: "Sennheiser HD 600", scalar: 0.5, db: -18 },
  fit_check: { freq: 250, left: [-50, -56.2], right: [-50, -51], unstable: true },
});

describe("the Headphones page", () => {
  const card = (page: Page, name: string) => page.textContent(`section[aria-label='${name}']`);

  it("says what it knows of an unmeasured headphone and finds the output again", { timeout: 60000 }, async () => {
    const page = await open("headphones", { brelvantine_headphones: JSON.stringify({ id: "acme-x1", brand: "Acme", model: "X1" }) });
    await expect.poll(() => card(page, "Your headphones now")).toContain(`Playing through ${HEADPHONES}`);
    expect(await card(page, "How they sound")).toBe("How they soundNot measuredNo measurements for Acme X1, so Ondara treats them as neutral.Neutralize sound");
    expect(await page.isDisabled("section[aria-label='How they sound'] input[type=checkbox]")).toBe(true);
    expect(await card(page, "How they sit")).toBe("How they sitNot checkedChecked during your hearing test.");
    expect(await card(page, "Your hearing on these headphones")).toBe("Your hearing on these headphonesNot testedNo hearing test yet.Take the test");
    // Head tracking keeps its place at the bottom.
    expect(await page.locator(".headphones-page > h2").last().textContent()).toBe("Head tracking");
    await shot(page, "headphones-not-measured", true);

    await page.evaluate(() => window.__ONDARA_FAKE__!.setAnswer("get_output_level", { reject: "no output device" }));
    await page.clock.runFor(3500);
    await expect.poll(() => card(page, "Your headphones now")).toContain("Looking for the output…");
    await page.evaluate(() => window.__ONDARA_FAKE__!.setAnswer("get_output_level", { device: "USB Headset", scalar: 0.4, db: -20, transport: "usb" }));
    await page.clock.runFor(3500);
    await expect.poll(() => card(page, "Your headphones now")).toContain("Playing through USB Headset");
    await page.context().close();
  });

  it("shows the neutralized curve, switches it off with an undo step, and a loose fit carried over", { timeout: 60000 }, async () => {
    const page = await open("headphones", { ...SONY, kq_reference_sound: "1", brelvantine_hearing_test: LOOSE_ELSEWHERE });
    await page.waitForSelector("svg[aria-label='Neutralized response'] path.faint");
    expect(await card(page, "How they sound")).toMatch(/^How they soundNeutralized.*Neutralized(, compared with neutral: [a-z ,]+|: close to neutral)\.Neutralize sound$/);
    expect(await card(page, "How they sit")).toBe(
      "How they sitLooseThe bass changed by about 6 dB when you put them back on, so Ondara holds back its bass correction. That was on your Sennheiser HD 600.",
    );
    expect(await card(page, "Your hearing on these headphones")).toBe(
      "Your hearing on these headphonesCarried overYour hearing test was taken on your Sennheiser HD 600.Retest on these",
    );
    await shot(page, "headphones-neutralized-loose-carried-over", true);

    await page.evaluate(() => {
      const seen: unknown[] = [];
      Object.assign(window, { seen });
      window.addEventListener("kq:sound-state", (e) => seen.push((e as CustomEvent).detail.changed));
    });
    await page.click("section[aria-label='How they sound'] input[type=checkbox]");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("kq_reference_sound"))).toBe("0");
    // The switch goes through the sound state, which keeps it as an undo step.
    await expect.poll(() => page.evaluate(() => (window as unknown as { seen: unknown[] }).seen)).toEqual([["neutralize"]]);
    await page.waitForSelector("svg[aria-label='Response as shipped']");
    expect(await card(page, "How they sound")).toMatch(/^How they soundNatural.*(Compared with neutral: [a-z ,]+|Close to neutral)\.Neutralize sound$/);
    await shot(page, "headphones-natural", true);

    await page.click("section[aria-label='Your hearing on these headphones'] button:text-is('Retest on these')");
    await page.waitForSelector("[data-assessment-card='threshold']");
    await page.context().close();
  });
});
