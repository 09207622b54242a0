import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FakeAnswer } from "../src/testing/fake_bridge";
import { type Launched, bridgeCalls, injectTestHooks, launchChromium, openSeeded } from "./browser";
import { RESET_KEYS } from "../src/hearing/signature/reset_export";
import { serveFolder } from "./static_server";

// What the built page sends of the listener's Signature at start-up and when
// an assessment closes, with the recording bridge and Playwright's clock.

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

const ANSWERS: Record<string, FakeAnswer> = {
  driverless_supported: true,
  get_output_volume: 0.5,
  get_output_level: { device: "Headphones", scalar: 0.5, db: -12, transport: "virtual" },
  get_default_output: { id: "hp", name: "Headphones" },
};

const audiogram = (left: Record<number, number>, right = left) => {
  const list = (hl: Record<number, number>) => [250, 500, 1000, 2000, 4000, 8000].map((freq) => ({ freq, hl: hl[freq] ?? 0 }));
  return JSON.stringify({ entered_at: "2026-12-01T10:00:00Z", tested_on: null, left: list(left), right: list(right) });
};

const STORED: Record<string, string> = {
  brelvantine_audiogram: audiogram({ 1000: 40, 4000: 50 }, { 1000: 40, 4000: 30 }),
  brelvantine_masking: JSON.stringify({
    results: [],
    signature: { resolution_grade: "reduced", upward_masking_strength: "high" },
    recommendations: { eq_max_q: 1.8, source_separation_strength: 0.8, stereo_width_default: 0.85, reverb_max_send: 0.35, clarity_enhancement_default: 0.7 },
  }),
  brelvantine_sound_tolerance: JSON.stringify({ bands: [{ freq: 6000, ldl_dbfs: null, aversion: 1, capped: false }] }),
  // Known as virtual from the start: the device-binding watcher leaves the chosen headphone alone.
  kq_output_transports: JSON.stringify({ Headphones: "virtual" }),
  kq_headphone_id: "sennheiser-hd600",
  brelvantine_headphones: JSON.stringify({ id: "sennheiser-hd600", brand: "Sennheiser", model: "HD 600" }),
};

const SIGNATURE = new Set([
  "apply_eq", "set_ear_eq", "set_ear_balance", "set_upmix_width", "set_upmix_depth", "set_object_spread", "set_reverb_amount",
  "set_channel_balance", "set_spatial_cues", "set_spatial_profile", "set_spatial_emphasis", "set_upmix_mode",
  "set_hearing_assist", "set_hearing_stage", "set_tolerance_limits", "set_dialogue_boost",
  "set_speech_clarity_shape", "set_speech_clarity_amount",
]);

async function signatureCalls(page: Page, from = 0): Promise<string[]> {
  return (await bridgeCalls(page)).slice(from).map((c) => c.name).filter((name) => SIGNATURE.has(name));
}

async function open(stored: Record<string, string>): Promise<Page> {
  const page = await openSeeded(chromium.browser, server.url, ANSWERS, stored);
  await startedUp(page);
  return page;
}

// The start-up ends with the stage sent again once the headphone database loaded.
async function startedUp(page: Page): Promise<void> {
  for (let i = 0; i < 60; i++) {
    await page.clock.runFor(500);
    if ((await signatureCalls(page)).filter((name) => name === "set_hearing_stage").length >= 2) return;
  }
  throw new Error("the start-up did not finish");
}

const SPATIAL = ["set_channel_balance", "set_spatial_cues", "set_spatial_profile", "set_spatial_emphasis", "set_upmix_mode"];
const PERSONALIZATION = ["apply_eq", "set_ear_eq", "set_upmix_width", ...SPATIAL, "set_reverb_amount", "set_object_spread"];
const CLARITY = ["set_speech_clarity_shape", "set_speech_clarity_amount"];

const FITS = ["set_hearing_assist", "set_hearing_stage", "set_ear_eq", "set_tolerance_limits"];

describe("the Signature in the built page", () => {
  it("the first start-up applies the Signature once, in order; the next one re-sends the fits", async () => {
    const page = await open(STORED);
    const first = await signatureCalls(page);
    // after the workspace's own settings: the spatial profile, speech clarity (switched on once),
    // the Signature (the stage default asks for it), the fits, and the stage for the loaded database
    const expected = [...SPATIAL, ...CLARITY, ...PERSONALIZATION, ...FITS, "set_hearing_stage"];
    const start = first.indexOf("set_channel_balance");
    expect(first.slice(start, start + expected.length)).toEqual(expected);
    const calls = await bridgeCalls(page);
    const profile = JSON.parse(calls.find((c) => c.name === "apply_eq")!.args.profileJson as string);
    expect(profile).toEqual({ profile_name: "Your Signature", explanation: "Matched to your chosen listening style.", bands: [{ freq: 6000, gain_db: -2, q: 1.4 }] });
    expect(calls.find((c) => c.name === "set_hearing_stage")!.args).toMatchObject({ enabled: true });
    expect(calls.find((c) => c.name === "set_tolerance_limits")!.args).toEqual({ limits: [[6000, 1.5]] });

    await page.reload();
    await startedUp(page);
    const second = await signatureCalls(page);
    // the stored profile first, then no second apply of the Signature
    const again = [...SPATIAL, ...CLARITY, ...FITS, "set_hearing_stage"];
    const restart = second.indexOf("set_channel_balance");
    expect(second.slice(restart, restart + again.length)).toEqual(again);
    expect(second.filter((name) => name === "set_ear_eq")).toHaveLength(1);
    expect(second.filter((name) => name === "apply_eq").length).toBeGreaterThanOrEqual(1);
    expect(second.indexOf("apply_eq")).toBeLessThan(second.indexOf("set_channel_balance"));
    await page.context().close();
  });

  it("closing an assessment sends limits, assist, stage, clarity, then the Signature", async () => {
    const page = await open(STORED);
    await page.click('nav button[data-route="personalization"]');
    await page.click("[data-assessment-card='loudness'] button:text-is('Take test')");
    const from = (await bridgeCalls(page)).length;
    await page.click(".assessment button:text-is('Leave')");
    await expect.poll(async () => (await signatureCalls(page, from)).includes("set_object_spread")).toBe(true);
    const expected = ["set_tolerance_limits", "set_hearing_assist", "set_hearing_stage", ...CLARITY, ...PERSONALIZATION];
    // (the device-binding watcher resumes with the page and may re-apply after these)
    expect((await signatureCalls(page, from)).slice(0, expected.length)).toEqual(expected);
    await page.context().close();
  });
});

const RESET = [
  "apply_eq", "set_tolerance_limits", "set_channel_balance", "set_ear_balance", "set_ear_eq", "set_spatial_cues",
  "set_spatial_emphasis", "set_object_spread", "set_reverb_amount", "set_upmix_width", "set_upmix_depth",
];

describe("the reset in the built page", () => {
  it("sends its eleven commands together, then assist, clarity and the stage; only the spatial tune stays", async () => {
    const stored = {
      ...STORED,
      ...Object.fromEntries(RESET_KEYS.filter((key) => !(key in STORED)).map((key) => [key, "{}"])),
      kq_hpprofile__sennheiser_hd600: "{}",
      brelvantine_spatial_tune: JSON.stringify({ head_radius: 0.09, cue_strength: 0.8, pinna_scale: 1 }),
    };
    const page = await open(stored);
    await injectTestHooks(page);
    // No timer of the page runs during the reset (it reacts to it afterwards).
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
    const from = (await bridgeCalls(page)).length;
    await page.evaluate(() => window.__ONDARA_TEST_HOOKS__!.resetPersonalization());
    const left = await page.evaluate(() => Object.keys(localStorage));
    expect(left.filter((key) => RESET_KEYS.includes(key) || key.startsWith("kq_hpprofile__"))).toEqual([]);
    expect(left).toContain("brelvantine_spatial_tune");

    const sent = (await bridgeCalls(page)).slice(from).filter((c) => SIGNATURE.has(c.name));
    expect(sent.map((c) => c.name)).toEqual([...RESET, "set_hearing_assist", ...CLARITY, "set_hearing_stage"]);
    const args = (name: string) => sent.find((c) => c.name === name)!.args;
    expect(JSON.parse(args("apply_eq").profileJson as string)).toEqual({ profile_name: "Flat", explanation: "", bands: [{ freq: 1000, gain_db: 0, q: 1 }] });
    expect(JSON.parse(args("set_ear_balance").profileJson as string)).toEqual({ profile_name: "Flat", explanation: "", bands: [] });
    expect(sent.slice(1, 11).map((c) => c.args)).toEqual([
      { limits: [] }, { balance: 0 }, args("set_ear_balance"), { leftJson: "[]", rightJson: "[]" }, { frontBack: 0, elevation: 0 },
      { lateral: 0, distance: 0 }, { spread: 1 }, { amount: 0.5 }, { width: 0.5 }, { depth: 0.5 },
    ]);
    // the stage no longer amplifies with the deleted fit
    expect(args("set_hearing_stage")).toEqual({ enabled: false, fit: null, callFit: null });
    await page.context().close();
  });
});
