import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type FakeAnswer, installFakeBridge } from "../src/testing/fake_bridge";
import { ONBOARDED } from "../src/testing/onboarded";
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

// The page with the recording bridge and a clock that moves when told.
async function open(answers: Record<string, FakeAnswer> = ANSWERS, stored: Record<string, string> = {}, route = "personalization"): Promise<Page> {
  // Seeded randomness: countdowns, attention and catch trials and draws repeat run to run.
  const init = (page: Page) =>
    page.addInitScript(() => {
      let state = 12345;
      Math.random = () => {
        state = (state * 1103515245 + 12345) % 2147483648;
        return state / 2147483648;
      };
    });
  const page = await openSeeded(chromium.browser, server.url, answers, stored, { init });
  await page.clock.runFor(1000);
  await page.click(`nav button[data-route="${route}"]`);
  return page;
}

async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: `${artifacts}hearing-${name}.png` });
}

async function step(page: Page): Promise<string> {
  return (await page.getAttribute(".assessment [data-step]", "data-step")) ?? "";
}

// Moves the clock until the view asks something, then answers with choose's
// button label; stops when choose answers null.
async function answerUntil(page: Page, choose: (step: string, title: string) => string | null, limit = 400): Promise<number> {
  for (let i = 0; i < limit; i++) {
    // Every wait of the views is shorter than this, and they wait on presses.
    await page.clock.runFor(3000);
    const buttons = page.locator(".assessment .assessment-buttons button");
    if ((await buttons.count()) === 0) continue;
    const label = choose(await step(page), (await page.locator(".assessment h2").first().textContent().catch(() => "")) ?? "");
    if (label === null) return i;
    await page.click(`.assessment .assessment-body button:text-is("${label}")`);
  }
  throw new Error("the assessment did not finish");
}

async function namedCalls(page: Page, name: string) {
  return (await bridgeCalls(page)).filter((c) => c.name === name).map((c) => c.args);
}

describe("the hearing assessments in the built page", () => {
  it("lists the assessments and takes the threshold test to its extended result", { timeout: 240000 }, async () => {
    const page = await open();
    await page.waitForSelector("[data-assessment-card]");
    expect(await page.locator("[data-assessment-card]").count()).toBe(6);
    expect(await page.locator("text=Not taken yet").count()).toBe(6);
    await expect.poll(() => page.textContent("section[aria-label='Your Signature']")).toContain("0% Signature complete");
    expect(await page.textContent("section[aria-label='Your Signature']")).toContain("Next: Spatial Hearing, about 6 minutes.");
    await shot(page, "list");

    await page.click("[data-assessment-card='threshold'] button:text-is('Take test')");
    await page.clock.runFor(1000);
    await expect.poll(() => page.inputValue("input[aria-label='Listening volume']")).toBe("50");
    await page.click("button:text-is('Play a sample')");
    expect(await namedCalls(page, "play_band_complex")).toEqual([{ centerHz: 1000, bandwidthOct: 6, levelDb: -8, durationMs: 4000 }]);
    await shot(page, "volume-panel");
    await page.click("button:text-is('Begin hearing assessment')");
    await page.clock.runFor(2600);
    await page.waitForSelector("text=Can you hear the beeps in your left ear?");
    await shot(page, "trial");
    const tones = await namedCalls(page, "play_tone_at_db");
    expect(tones[0]).toEqual({ freq: 1000, dbLevel: -10, durationMs: 800, ear: "left" });

    // Nothing heard in the left ear: the test extends, raises the volume for anchors and scales loudness.
    await answerUntil(page, (s) => (s === "anchorIntro" ? null : s === "trial" ? "No" : "Continue"));
    expect(await page.textContent(".assessment h2")).toBe("A few more tones, a little louder");
    await shot(page, "anchor-intro");
    await answerUntil(page, (s, title) => {
      if (s === "anchorIntro") return "Continue";
      if (s === "anchor") return "No";
      if (s === "scaling") return "Can’t hear";
      if (s === "earSwitch") return "Measure the right ear";
      if (s === "reseat") return "They’re back on";
      if (s === "trial") return title.includes("right") ? "Yes" : "No";
      return null;
    });
    await page.waitForSelector("[data-step='complete']");
    await page.clock.runFor(20000);
    const text = await page.textContent("[data-step='complete']");
    expect(text).toContain("Your hearing profile");
    // The right ear's Yes to every catch trial makes the answers inconsistent.
    // Which of the two loss sentences comes depends on how far the clock ran
    // before the anchors' last answer landed; both are this listener's result.
    // The explanation leads: the better (right) ear is even, the left ear differs, the
    // fit check was unstable; the unheard anchors add the referral for pitches past range.
    const explanation =
      "Your hearing is even across pitches, so we keep the tuning natural. Your left ear hears less across part of the range than your right, so each ear gets its own correction. Your headphones sat differently each time you put them on, which changes the bass, so we left the bass alone. Wearing them the same way each time helps. A difference this large between your ears is worth having checked by an audiologist or a doctor, especially if it is new.";
    const pastRange = "Some pitches were too quiet to hear even at full volume, which is past what these headphones can measure.";
    expect([
      [`${explanation} ${pastRange} Ondara corrects only up to what it measured there. An audiologist can measure them properly.`, pastRange],
      [explanation, "Your weakest pitch measured about 65 dB below normal (severe), so Ondara can reach further where you need it."],
    ].map(([explained, loss]) =>
      `Your hearing profile${explained} Your responses unlocked a deeper measurement: more frequencies, a full-volume reference, and loudness mapping. ${loss} These are estimates, not a clinical hearing test. Some answers were inconsistent. You can retake this any time for a more accurate result.Done`,
    )).toContain(text);
    await shot(page, "threshold-result");

    const volumes = await namedCalls(page, "set_output_volume");
    expect(volumes).toEqual([{ scalar: 1 }, { scalar: 0.5 }]);
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("brelvantine_hearing_test")))!);
    expect(stored.extended.anchor_probes.every((p: { threshold_dbfs: null; ear: string }) => p.threshold_dbfs === null && p.ear === "left")).toBe(true);
    expect(stored.test_volume).toMatchObject({ mode: "own", scalar: 0.5, db: -18.06, device: HEADPHONES });
    const ours = ["play_tone_at_db", "set_output_volume", "set_user_balance", "set_channel_balance", "play_band_complex"];
    for (const call of (await bridgeCalls(page)).filter((c) => ours.includes(c.name))) expect(Object.values(call.args)).not.toContainEqual(null);
    await page.click("button:text-is('Done')");
    await expect.poll(() => page.textContent("[data-assessment-card='threshold']")).toContain("Complete");
    await page.context().close();
  });

  it("takes the loudness, masking and spatial tests", { timeout: 240000 }, async () => {
    const page = await open();
    await page.click("[data-assessment-card='loudness'] button:text-is('Take test')");
    await page.click("button:text-is('Begin loudness assessment')");
    await page.clock.runFor(3500);
    await page.waitForSelector("text=Which tone sounded louder?");
    const pair = (await namedCalls(page, "play_tone_at_db")).slice(0, 2);
    expect(pair).toEqual([
      { freq: 1000, dbLevel: -25, durationMs: 500 },
      // The prior's mean on the −50…−5 grid lies a little below −25.
      { freq: 250, dbLevel: -26, durationMs: 500 },
    ]);
    await answerUntil(page, (s) => (s === "trial" ? "About the same" : s === "between" ? "Continue" : null));
    await page.clock.runFor(20000);
    expect(await page.textContent("[data-step='complete']")).toContain(
      "Your loudness curveMost people perceive bass and treble as quieter than mids at low volumes. Your curve shows you’re less sensitive to this.",
    );
    await shot(page, "loudness-result");
    await page.click("button:text-is('Done')");

    await page.click("[data-assessment-card='masking'] button:text-is('Take test')");
    await page.click("button:text-is('Begin masking assessment')");
    await answerUntil(page, (s) => (s === "trial" ? "Just the steady tone" : s === "between" ? "Next round" : null));
    await page.clock.runFor(20000);
    expect(await page.textContent("[data-step='complete']")).toContain("Your listening result");
    await shot(page, "masking-result");
    const probe = (await namedCalls(page, "play_masker_probe"))[0];
    expect(probe).toMatchObject({ maskerFreq: 500, maskerDb: -20, probeFreq: 600, durationMs: 1200 });
    await page.click("button:text-is('Done')");

    await page.click("[data-assessment-card='spatial'] button:text-is('Take test')");
    await page.click("button:text-is('Begin spatial assessment')");
    await page.clock.runFor(3000);
    await page.waitForSelector("input[aria-label='Direction']");
    await shot(page, "spatial-widget");
    await answerUntil(page, (s) => {
      if (s === "azimuth" || s === "elevation") return "Confirm";
      if (s === "frontback") return "In front of me";
      if (s === "distance") return "Across the room";
      if (s === "motion") return "Left → Right";
      return null;
    });
    await page.clock.runFor(20000);
    expect(await page.textContent("[data-step='complete']")).toContain("Your spatial profile");
    await shot(page, "spatial-result");
    await page.click("button:text-is('Done')");
    expect(await page.locator("text=Complete").count()).toBeGreaterThanOrEqual(3);
    const names = (await bridgeCalls(page)).map((c) => c.name);
    expect(names.filter((n) => n === "resume_after_test")).toHaveLength(3);
    await page.context().close();
  });

  it("tunes the spatial profile live and stores it", async () => {
    const page = await open();
    await page.click("[data-assessment-card='spatialTune'] button:text-is('Take test')");
    await page.locator("input[aria-label='Head size']").fill("0.1");
    await shot(page, "spatial-profile");
    await page.click("button:text-is('Save your profile')");
    await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("brelvantine_spatial_tune") ?? "null")?.head_radius)).toBe(0.1);
    const sent = await namedCalls(page, "set_spatial_profile");
    expect(sent).toContainEqual({ headRadius: 0.1, cueStrength: 0.75, pinnaScale: 1 });
    await page.context().close();
  });

  it.each([
    ["unreadable", { brelvantine_hearing_test: "{", brelvantine_loudness: "[1]", brelvantine_masking: '{"results":1e999}', brelvantine_spatial: "null", kq_device_bindings: "7", kq_output_transports: '"x"', kq_hw_calibration: "[]" }],
  ])("stored keys that are %s read as not taken", async (_case, stored) => {
    const page = await open(ANSWERS, stored);
    await page.waitForSelector("[data-assessment-card]");
    expect(await page.locator("text=Not taken yet").count()).toBe(6);
    await page.context().close();
  });
});

describe("the Headphones page", () => {
  it("searches the database, reports no match and switches the headphone", async () => {
    const page = await open(ANSWERS, {}, "headphones");
    await page.waitForSelector("text=Playing through Headphones (WH-1000XM4)");
    await page.click("button:text-is('Change')");
    await expect.poll(() => page.getAttribute("input[type=search]", "placeholder")).toBe("Search 142 headphones…");
    await page.fill("input[type=search]", "hd 6");
    await shot(page, "picker-results");
    expect(await page.locator(".picker button").count()).toBeGreaterThan(1);
    await page.fill("input[type=search]", "zzzz");
    expect(await page.textContent(".picker")).toBe("No match in 142 headphones");
    await shot(page, "picker-no-match");
    await page.fill("input[type=search]", "Sennheiser HD 600");
    await page.click(".picker button >> nth=0");
    await expect.poll(() => page.textContent("[data-testid=headphone-label]")).toBe("Sennheiser HD 600");
    expect(await page.evaluate(() => localStorage.getItem("kq_headphone_id"))).toBe("sennheiser-hd600");
    await page.context().close();
  });

  it("without the database offers the curated presets only", async () => {
    const context = await chromium.browser.newContext();
    await context.route("**/headphones-autoeq.json", (route) => route.fulfill({ status: 404, body: "" }));
    const page = await context.newPage();
    await page.addInitScript(installFakeBridge, ANSWERS);
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, ONBOARDED);
    await page.goto(server.url);
    await page.click(`nav button[data-route="headphones"]`);
    await page.click("button:text-is('Change')");
    await page.waitForSelector(".picker button");
    expect(await page.getAttribute("input[type=search]", "placeholder")).toBe("Search headphones…");
    expect(await page.locator(".picker button").count()).toBe(26);
    await page.fill("input[type=search]", "zzzz");
    expect(await page.textContent(".picker")).toBe("No match");
    await context.close();
  });

  it("asks once which headphone an unknown output is", async () => {
    const builtin = "Built-in Audio Analog Stereo";
    // The question can cover the page before any click lands on a slow
    // machine, so this test does not navigate.
    const answers = { ...ANSWERS, get_default_output: { id: "b", name: builtin }, get_output_level: { device: builtin, scalar: 0.4, db: null, transport: "builtin" } };
    const page = await openSeeded(chromium.browser, server.url, answers, {});
    const question = page.locator("role=dialog[name='Which headphones are these?']");
    for (let i = 0; i < 30 && (await question.count()) === 0; i++) await page.clock.runFor(1000);
    expect(await page.inputValue("role=dialog >> input[type=search]")).toBe("Built-in Audio");
    await shot(page, "unknown-device");
    await page.click("button:text-is('Not now')");
    await page.clock.runFor(7000);
    expect(await page.locator("role=dialog[name='Which headphones are these?']").count()).toBe(0);
    await page.context().close();
  });
});
