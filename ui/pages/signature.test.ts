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

const HEADPHONES = "Headphones (WH-1000XM4)";
const ANSWERS: Record<string, FakeAnswer> = {
  driverless_supported: true,
  get_output_volume: 0.5,
  get_output_level: { device: HEADPHONES, scalar: 0.5, db: -18.06, transport: "usb" },
  get_default_output: { id: "hp", name: HEADPHONES },
};

// The page on a route, seeded with these stored keys.
async function open(route: string, stored: Record<string, string> = {}, answers = ANSWERS, database?: { status: number; body: string }): Promise<Page> {
  const page = await openSeeded(chromium.browser, server.url, answers, stored, { viewport: { width: 1100, height: 900 }, database });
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
    // Typed out one character at a time.
    await expect.poll(() => page.textContent(".taste-view [data-step='complete'] p")).toBe("Your Signature: rich bass.");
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
    await expect.poll(async () => (await names(page)).slice(beforeClose)).toEqual(expect.arrayContaining(["stop_tone", "resume_after_test", "apply_eq"]));
    // The house profile takes the main EQ back from the taste EQ.
    const after = (await bridgeCalls(page)).slice(beforeClose);
    const house = after.filter((c) => c.name === "apply_eq").map((c) => JSON.parse(c.args.profileJson as string));
    expect(house[house.length - 1]).toMatchObject({ profile_name: "Your Signature", explanation: "Your Signature: rich bass." });
    expect(after.map((c) => c.name).lastIndexOf("apply_eq")).toBeGreaterThan(after.findIndex((c) => c.name === "stop_tone"));
    await expect.poll(() => page.textContent("[data-assessment-card='preferences']")).toContain("Complete");
    await page.context().close();
  });
});

// A virtual output: the device-binding watcher leaves the chosen headphone alone.
const CABLE = "CABLE Input (VB-Audio Virtual Cable)";
const QUIET_OUTPUT: Record<string, FakeAnswer> = {
  ...ANSWERS,
  get_output_level: { device: CABLE, scalar: 0.5, db: -18.06, transport: "virtual" },
  get_default_output: { id: "cable", name: CABLE },
};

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

  it("without the database a database headphone is not measured; the output is found again and fitted", { timeout: 60000 }, async () => {
    const hd600 = { kq_headphone_id: "sennheiser-hd-600", brelvantine_headphones: JSON.stringify({ id: "sennheiser-hd-600", brand: "Sennheiser", model: "HD 600" }) };
    for (const database of [{ status: 404, body: "" }, { status: 200, body: '{"not": "a list"}' }]) {
      const broken = await open("headphones", hd600, QUIET_OUTPUT, database);
      await expect.poll(() => card(broken, "How they sound")).toBe(
        "How they soundNot measuredNo measurements for Sennheiser HD 600, so Ondara treats them as neutral.Neutralize sound",
      );
      expect(await broken.isDisabled("section[aria-label='How they sound'] input[type=checkbox]")).toBe(true);
      await broken.context().close();
    }
    const page = await open("headphones", { brelvantine_headphones: JSON.stringify({ id: "acme-x1", brand: "Acme", model: "X1" }) }, QUIET_OUTPUT);
    await expect.poll(() => card(page, "Your headphones now")).toContain(`Playing through ${CABLE}`);
    expect(await card(page, "How they sound")).toBe("How they soundNot measuredNo measurements for Acme X1, so Ondara treats them as neutral.Neutralize sound");
    expect(await page.isDisabled("section[aria-label='How they sound'] input[type=checkbox]")).toBe(true);
    expect(await card(page, "How they sit")).toBe("How they sitNot checkedChecked during your hearing test.");
    expect(await card(page, "Your hearing on these headphones")).toBe("Your hearing on these headphonesNot testedNo hearing test yet.Take the test");
    // Head tracking keeps its place at the bottom.
    expect(await page.locator(".headphones-page > h2").last().textContent()).toBe("Head tracking");
    await shot(page, "headphones-not-measured", true);

    await page.evaluate(() => {
      window.__ONDARA_FAKE__!.setAnswer("get_output_level", { reject: "no output device" });
      window.__ONDARA_FAKE__!.setAnswer("get_default_output", { reject: "no output device" });
    });
    await page.clock.runFor(3500);
    await expect.poll(() => card(page, "Your headphones now")).toContain("Looking for the output…");
    const from = (await bridgeCalls(page)).length;
    await page.evaluate(() => {
      window.__ONDARA_FAKE__!.setAnswer("get_output_level", { device: "Headphones (WH-1000XM4)", scalar: 0.5, db: -18.06, transport: "usb" });
      window.__ONDARA_FAKE__!.setAnswer("get_default_output", { id: "hp", name: "Headphones (WH-1000XM4)" });
    });
    await page.clock.runFor(3500);
    await expect.poll(() => card(page, "Your headphones now")).toContain("Playing through Headphones (WH-1000XM4)");
    // The watcher takes up the output that follows (at the same volume: no volume event): the stage and the assist are fitted for it.
    await page.clock.runFor(3500);
    await expect
      .poll(async () => (await names(page)).slice(from), { timeout: 10000 })
      .toEqual(expect.arrayContaining(["set_hearing_stage", "set_hearing_assist", "set_tolerance_limits"]));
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

const monthsAgo = (months: number) => new Date(Date.now() - months * 30 * 86400000).toISOString();
const VECTOR = { warmth: 0.4, brightness: 0, bass_quantity: 0.5, bass_character: 0, midrange_forwardness: 0, presence: 0.4, spatial_width: 0, spatial_depth: 0, dynamic_range: 0, reverb_amount: 0 };
const thresholdOn = (headphone: string) =>
  JSON.stringify({
    completed_at: monthsAgo(0.2),
    thresholds: [250, 500, 1000, 2000, 4000, 8000].map((freq) => ({ freq, threshold_db: freq >= 4000 ? -40 : -70 })),
    ears: {
      left: [250, 500, 1000, 2000, 4000, 8000].map((freq) => ({ freq, threshold_db: freq >= 4000 ? -30 : -70 })),
      right: [250, 500, 1000, 2000, 4000, 8000].map((freq) => ({ freq, threshold_db: freq >= 4000 ? -40 : -70 })),
    },
    catch_trial_accuracy: 1,
    test_volume: { headphone, scalar: 0.5, db: -18 },
  });
const ALL_SIX = {
  ...SONY,
  brelvantine_hearing_test: thresholdOn("Sony WH-1000XM4"),
  brelvantine_loudness: JSON.stringify({ completed_at: monthsAgo(2), equal_loudness_points: [] }),
  brelvantine_masking: JSON.stringify({ completed_at: monthsAgo(3), results: [], signature: { resolution_grade: "normal" } }),
  brelvantine_spatial: JSON.stringify({
    completed_at: monthsAgo(1),
    profile: { lateral_accuracy: "good", elevation_accuracy: 0.4, front_back_confusion: 0.2, asymmetry: 0, distance_accuracy: 0.7, motion_tracking: 0.8, recommendations: [] },
  }),
  brelvantine_spatial_tune: JSON.stringify({ completed_at: monthsAgo(1), head_radius: 0.09, cue_strength: 0.8, pinna_scale: 1 }),
  kq_app_profiles: JSON.stringify({ music: { preference: VECTOR } }),
};

describe("the Your Signature page", () => {
  const section = (page: Page, name: string) => page.textContent(`section[aria-label='${name}']`);

  it("starts empty and asks for a first test", { timeout: 60000 }, async () => {
    const page = await open("personalization");
    await page.waitForSelector("section[aria-label='Your signature sound']");
    expect(await section(page, "Your signature sound")).toBe("Take any test above to get started.");
    expect(await section(page, "Clinical audiogram")).toBe("Clinical audiogramEnter the numbers from a clinic hearing test.Enter audiogram");
    expect(await page.locator("section[aria-label='Your hearing profile']").count()).toBe(0);
    expect(await page.locator("section[aria-label='Your spatial signature']").count()).toBe(0);
    expect(await page.textContent("section[aria-label='Taste'] h2")).toBe("Your Music taste");
    expect(await page.textContent(".footnote")).toBe(
      "Your Signature is used to tune your sound. While you are signed in it is also saved to your account, so it follows you to your other computers. It is shared for research only if you join sound research.",
    );
    await shot(page, "your-signature-empty", true);

    // Without a taste result the sliders start flat; "Reset" shows once one moved, a double click sets 0.
    const sub = page.locator("section[aria-label='Taste'] input[aria-label='Sub']");
    await sub.fill("2");
    await page.clock.runFor(100);
    await page.waitForSelector("section[aria-label='Taste'] button:text-is('Reset')");
    expect(await page.evaluate(() => localStorage.getItem("kq_taste_adjust"))).toBe('{"music":{"sub":2}}');
    // Off the middle, so the clicks themselves would move it elsewhere.
    await sub.dblclick({ position: { x: 4, y: 5 } });
    await page.clock.runFor(100);
    await expect.poll(() => page.evaluate(() => localStorage.getItem("kq_taste_adjust"))).toBeNull();
    expect(await page.locator("section[aria-label='Taste'] button:text-is('Reset')").count()).toBe(0);
    await page.context().close();
  });

  it("shows everything complete at 100 % with its results, View results, taste and Signature card", { timeout: 60000 }, async () => {
    const page = await open("personalization", ALL_SIX);
    await page.waitForSelector("svg[aria-label='Your hearing chart']");
    expect(await section(page, "Your Signature")).toContain("100% Signature complete");
    expect(await section(page, "Your Signature")).toContain("All assessments complete.");
    expect(await page.locator("text=Needs update").count()).toBe(0);
    expect(await page.textContent("[data-testid='hearing-explanation']")).toContain(
      "Your left ear hears less in the highs than your right, so each ear gets its own correction.",
    );
    expect(await section(page, "Your spatial signature")).toContain("Your spatial hearing shows strong left/right awareness and a good sense of distance.");
    expect(await section(page, "Your signature sound")).toContain("Your Signature · Music");
    expect(await section(page, "Your signature sound")).toContain("Apply your SignatureExport my data");
    await shot(page, "your-signature-complete", true);

    // "View results" brings each measurement's result to the top of the view:
    // the page between the navigation and the control bar, which scrolls alone.
    const top = (id: string) =>
      page.evaluate((el) => {
        const view = document.querySelector(".page")!.getBoundingClientRect().top;
        return Math.round(document.getElementById(el)!.getBoundingClientRect().top - view) + 0; // never -0
      }, id);
    const scrollToStart = () => page.evaluate(() => document.querySelector(".page")!.scrollTo(0, 0));
    for (const [card, id] of [["threshold", "results-threshold"], ["spatial", "results-spatial"], ["masking", "signature-results"]]) {
      await scrollToStart();
      expect(await top(id)).toBeGreaterThan(100);
      await page.click(`[data-assessment-card='${card}'] button:text-is('View results')`);
      await expect.poll(() => top(id), { timeout: 10000 }).toBe(0);
    }
    await scrollToStart();

    // The sliders start at the vector's default; a move is sent as the house profile.
    expect(await page.textContent("section[aria-label='Taste']")).toContain("Bass+2.3 dB");
    const before = (await bridgeCalls(page)).length;
    await page.locator("section[aria-label='Taste'] input[aria-label='Sub']").fill("3");
    await page.clock.runFor(100);
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("kq_taste_adjust") ?? "null"))).toEqual({
      music: { sub: 3, bass: 2.3, low_mid: 1.1, presence: 1, air: -0.6 },
    });
    const sent = (await bridgeCalls(page)).slice(before).filter((c) => c.name === "apply_eq");
    expect(JSON.parse(sent[sent.length - 1].args.profileJson as string).bands).toContainEqual({ freq: 45, gain_db: 3, q: 0.7 });
    await page.click("section[aria-label='Taste'] button:text-is('Back to your test')");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("kq_taste_adjust"))).toBeNull();

    const applyBefore = (await bridgeCalls(page)).length;
    await page.click("button:text-is('Apply your Signature')");
    await expect.poll(async () => (await names(page)).slice(applyBefore)).toContain("apply_eq");
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("kq_active_profile")!).profile_name)).toBe("Music");
    await page.context().close();
  });

  it("shows the banners: headphones carried over, then an assessment due", { timeout: 60000 }, async () => {
    const page = await open("personalization", { ...SONY, brelvantine_hearing_test: thresholdOn("Sennheiser HD 600") });
    await page.waitForSelector("section[role='note']");
    expect(await page.textContent("section[role='note']")).toBe(
      "Your hearing test was taken on Sennheiser HD 600. Your hearing carries over to your Sony WH-1000XM4. A retest on them makes it more exact.Retake",
    );
    await shot(page, "your-signature-banner-carried-over");
    await page.context().close();

    const due = await open("personalization", { ...ALL_SIX, brelvantine_spatial: ALL_SIX.brelvantine_spatial.replace(/"completed_at":"[^"]+"/, `"completed_at":"${monthsAgo(8)}"`) });
    await due.waitForSelector("section[role='note']");
    expect(await due.textContent("section[role='note']")).toBe("Your spatial hearing was 8 months ago. Retake for accurate results.Retake");
    expect(await due.textContent("[data-assessment-card='spatial']")).toContain("Needs update");
    await shot(due, "your-signature-banner-due");
    await due.context().close();
  });

  it("takes a clinical audiogram: each message, then Save with the test date", { timeout: 60000 }, async () => {
    const page = await open("personalization");
    await page.click("button:text-is('Enter audiogram')");
    const box = (ear: string, label: string) => page.locator(`input[aria-label='${ear} ${label}']`);
    const alert = () => page.locator(".audiogram-editor [role='alert']");
    expect(await alert().count()).toBe(0);
    expect(await page.isDisabled("button:text-is('Save')")).toBe(true);
    await box("Left", "8k").fill("140");
    expect(await alert().textContent()).toBe("Each value is in dB HL, from -10 to 120.");
    await shot(page, "audiogram-range");
    await box("Left", "8k").fill("60");
    expect(await alert().textContent()).toBe("Fill in at least 500, 1000, 2000 and 4000 Hz for one ear.");
    await shot(page, "audiogram-required");
    for (const [label, value] of [["500", "20"], ["1k", "25"], ["2k", "30"], ["4k", "45"]]) await box("Right", label).fill(value);
    expect(await alert().count()).toBe(0);
    await page.fill("input[aria-label='Test date']", "2026-03-14");
    await shot(page, "audiogram-ready");
    await page.click("button:text-is('Save')");
    await page.waitForSelector("section[aria-label='Your hearing profile']");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("brelvantine_audiogram")!));
    expect(stored.tested_on).toBe("2026-03-14");
    expect(stored.right).toEqual([{ freq: 500, hl: 20 }, { freq: 1000, hl: 25 }, { freq: 2000, hl: 30 }, { freq: 4000, hl: 45 }]);
    expect(stored.left).toEqual([{ freq: 8000, hl: 60 }]);
    expect(await section(page, "Clinical audiogram")).toMatch(/^Clinical audiogramEntered [A-Z][a-z]+ \d+, \d{4}, from a test on March 14, 2026\.EditRemove$/);
    await shot(page, "audiogram-saved", true);
    await page.click("section[aria-label='Clinical audiogram'] button:text-is('Remove')");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("brelvantine_audiogram"))).toBeNull();
    await page.context().close();
  });

  it("keeps the listening options as sound-state changes", { timeout: 60000 }, async () => {
    const page = await open("personalization", { kq_dialogue_boost: JSON.stringify({ enabled: true, amount: 0.5 }) });
    await page.waitForSelector("section[aria-label='Speech clarity']");
    await page.locator("input[aria-label='Speech clarity strength']").fill("0.8");
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("kq_dialogue_boost")!))).toEqual({ enabled: true, amount: 0.8 });
    await page.click("section[aria-label='Loud sound guard'] input[role='switch']");
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("kq_loud_guard") ?? "{}").enabled)).toBe(false);
    await shot(page, "listening-options", true);
    await page.context().close();
  });

  it("renders from corrupted storage with finite profiles only", { timeout: 60000 }, async () => {
    const page = await open("personalization", {
      kq_active_profile: "{",
      kq_taste_adjust: '{"music": {"bass": "loud", "sub": 1e999}, "browser": 7}',
      kq_app_profiles: '{"music": {"preference": {"warmth": "x", "bass_quantity": 1e999}}}',
      brelvantine_audiogram: '{"left": [{"freq": 500, "hl": "forty"}], "right": []}',
      brelvantine_sound_tolerance: '{"bands": "none"}',
      kq_hearing_assist: '{"enabled": "yes", "amount": null}',
      kq_dialogue_boost: "[]",
    });
    await page.waitForSelector("section[aria-label='Taste']");
    expect(await section(page, "Clinical audiogram")).toContain("Enter the numbers from a clinic hearing test.");
    await page.click("button:text-is('Apply your Signature')");
    await page.clock.runFor(500);
    for (const call of (await bridgeCalls(page)).filter((c) => c.name === "apply_eq")) {
      const bands = JSON.parse(call.args.profileJson as string).bands as Array<Record<string, number>>;
      for (const band of bands) for (const value of [band.freq, band.gain_db, band.q]) expect(Number.isFinite(value)).toBe(true);
    }
    await page.context().close();
  });
});
