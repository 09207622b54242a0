import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FakeAnswer } from "../src/testing/fake_bridge";
import { type Launched, bridgeCalls, launchChromium, openSeeded } from "./browser";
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

const ANSWERS: Record<string, FakeAnswer> = {
  driverless_supported: true,
  get_output_volume: 0.5,
  get_output_level: { device: "Headphones", scalar: 0.5, db: -18.06, transport: "usb" },
  get_default_output: { id: "hp", name: "Headphones" },
};

const names = async (page: Page) => (await bridgeCalls(page)).map((c) => c.name);
const stepName = (page: Page) => page.getAttribute("[data-onboarding-step]", "data-onboarding-step");

describe("a first start", () => {
  it("walks the onboarding with every assessment skipped, then the application starts with capture", async () => {
    const page = await openSeeded(chromium.browser, server.url, ANSWERS, {}, { onboarding: true });
    await page.clock.runFor(1000);
    await page.waitForSelector("[data-onboarding-step=headphones]");
    expect(await page.locator("nav").count()).toBe(0);
    // The shortlist leads the headphone list, in its order.
    const rows = await page.locator(".picker button").allTextContents();
    expect(rows.slice(0, 9)).toEqual([
      "Sony WH-1000XM5",
      "Sony WH-1000XM4",
      "Apple AirPods Max",
      "Bose QuietComfort 45",
      "Bose Noise Cancelling Headphones 700",
      "Sennheiser HD 6XX",
      "Audio-Technica ATH-M50x",
      "Beyerdynamic DT 770 Pro (80 Ohm)",
      "HIFIMAN Sundara (post-2020 earpads)",
    ]);
    // The other presets follow, then the generic choice.
    expect(rows).toHaveLength(26);
    expect(rows.at(-1)).toBe("Other / Generic");
    await page.screenshot({ path: `${artifacts}onboarding-headphones.png` });
    await page.click(".picker button:has-text('Sony WH-1000XM4')");
    await expect.poll(() => stepName(page)).toBe("threshold");
    expect(await page.evaluate(() => localStorage.getItem("kq_headphone_id"))).toBe("sony-wh1000xm4");

    for (const step of ["threshold", "loudness", "masking", "spatial", "spatialTune", "preferences"]) {
      await expect.poll(() => stepName(page)).toBe(step);
      expect(await page.textContent(".onboarding-progress")).toContain(`of 9`);
      await page.click(".onboarding-progress button:text-is('Skip')");
    }
    await expect.poll(() => stepName(page)).toBe("age");
    // Back returns to the step before.
    await page.click(".onboarding-progress button:text-is('Back')");
    await expect.poll(() => stepName(page)).toBe("preferences");
    await page.click(".onboarding-progress button:text-is('Skip')");
    await page.click("button:text-is('45 to 54')");
    await expect.poll(() => stepName(page)).toBe("audio");
    // Until the audio step, the start-up sent no capture and no room.
    await expect.poll(() => names(page)).toContain("start_driverless");
    expect(await page.evaluate(() => localStorage.getItem("kq_age_band"))).toBe("45_54");
    await page.waitForSelector("h1:text-is('Your sound is on')");
    await page.screenshot({ path: `${artifacts}onboarding-audio.png` });
    await page.click("button:text-is('Finish')");

    // The reload shows the application and starts capture again.
    await page.waitForSelector("nav");
    await page.clock.runFor(1000);
    await expect.poll(() => page.textContent("main h1")).toBe("Home");
    await expect.poll(() => names(page)).toContain("start_driverless");
    const stored = await page.evaluate(() => ({
      completed: localStorage.getItem("brelvantine_onboarding_completed"),
      version: localStorage.getItem("brelvantine_onboarding_version"),
      data: JSON.parse(localStorage.getItem("brelvantine_onboarding_data") ?? "null"),
      justFinished: sessionStorage.getItem("kq_onboarding_just_finished"),
    }));
    expect(stored).toMatchObject({ completed: "true", version: "1", justFinished: "1" });
    expect(stored.data).toMatchObject({ ageBand: "45_54", headphones: { id: "sony-wh1000xm4" }, hearingTest: null });
    // No "Updated to" greeting on a first start; the nudge to finish the Signature comes at 4.2 s.
    await page.clock.runFor(6000);
    const toasts = await page.locator(".toast strong").allTextContents();
    expect(toasts).toEqual(["Finish your Signature"]);
    await page.context().close();
  });

  it("during the onboarding the start-up leaves capture, room and stored profile alone", async () => {
    const profile = JSON.stringify({ profile_name: "Mine", explanation: "", bands: [{ freq: 100, gain_db: 3, q: 1 }] });
    const page = await openSeeded(chromium.browser, server.url, ANSWERS, { kq_active_profile: profile, kq_volume: "40" }, { onboarding: true });
    await page.waitForSelector("[data-onboarding-step=headphones]");
    // The start-up's last steps ran: head tracking and call mode come after the skipped watcher.
    await expect.poll(() => names(page)).toContain("set_call_mode");
    await page.clock.runFor(5000);
    const sent = await names(page);
    expect(sent).not.toContain("start_driverless");
    expect(sent).not.toContain("get_default_output");
    expect(sent).toContain("set_volume");
    expect(await page.locator(".toast").count()).toBe(0);
    await page.context().close();
  });
});
