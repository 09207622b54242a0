import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Launched, bridgeCalls, launchChromium, openWithFakeBridge } from "./browser";
import { serveFolder } from "./static_server";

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

const SPEECH = { speech: 0.62, music: 0.08, singing: 0.02, rap: 0.01, at_secs: 4, infer_ms: 3.1, silent: false };
const MUSIC = { speech: 0.04, music: 0.71, singing: 0.12, rap: 0.02, at_secs: 6, infer_ms: 3.2, silent: false };

async function roomsSent(page: Page): Promise<string[]> {
  const calls = await bridgeCalls(page);
  return calls.filter((c) => c.name === "set_virtual_room").map((c) => String(c.args.roomJson));
}

async function clarityAmounts(page: Page): Promise<unknown[]> {
  const calls = await bridgeCalls(page);
  return calls.filter((c) => c.name === "set_speech_clarity_amount").map((c) => c.args.amount);
}

async function setAnswer(page: Page, name: string, answer: unknown): Promise<void> {
  await page.evaluate(([n, a]) => window.__ONDARA__ && window.__ONDARA_FAKE__!.setAnswer(n as string, a), [name, answer]);
}

describe("the conductor on the built page", () => {
  it("moves to the listener's room for what plays, the speech clarity follows, it waits while a dialog is open and survives a refused room", async () => {
    const { page } = await openWithFakeBridge(
      chromium.browser,
      server.url,
      { driverless_supported: true, get_output_volume: 0.6, get_content_tags: SPEECH, get_track_analysis: { content: "music" } },
      { clock: true, stored: { kq_content_rooms: JSON.stringify({ speech: "screening-room", music: "concert-hall" }) } },
    );
    await page.clock.runFor(1000);
    await expect.poll(async () => (await bridgeCalls(page)).map((c) => c.name)).toContain("start_driverless");

    // The settings dialog is open: readings wait, whatever plays.
    await page.click("button.nav-settings");
    await page.waitForSelector("role=dialog[name='Settings']");
    await page.clock.runFor(10000);
    expect((await bridgeCalls(page)).filter((c) => c.name === "get_content_tags")).toEqual([]);
    // The start-up restored the listener's last room.
    const restored = await roomsSent(page);

    await page.click("role=dialog[name='Settings'] >> role=button[name='Close']");
    await page.waitForSelector("role=dialog[name='Settings']", { state: "detached" });
    await page.clock.runFor(4000);
    await expect.poll(() => page.textContent(".toasts")).toContain("Moved to Screening Room for a video or talk");
    const screening = await page.evaluate(() => localStorage.getItem("kq_active_room"));
    await page.clock.runFor(8000);
    expect(await roomsSent(page)).toEqual([...restored, screening]);
    expect(await page.evaluate(() => localStorage.getItem("kq_active_env"))).toBe("Screening Room");
    // The speech clarity (on from the first start) follows the talk: 0.6 × 0.8 × 0.632.
    expect((await clarityAmounts(page)).at(-1)).toBe(0.3);

    // Music now, but the engine has no rooms: one try, one notice, the page lives on.
    await setAnswer(page, "set_virtual_room", { reject: "Command set_virtual_room not found" });
    await setAnswer(page, "get_content_tags", MUSIC);
    await page.clock.runFor(4000);
    await expect.poll(() => page.textContent(".toasts")).toContain("This room could not be applied");
    await page.clock.runFor(10000);
    expect(await roomsSent(page)).toHaveLength(restored.length + 2);
    expect(await page.textContent(".toasts")).not.toContain("Concert Hall");
    expect(await page.evaluate(() => localStorage.getItem("kq_active_env"))).toBe("Screening Room");
    expect((await clarityAmounts(page)).at(-1)).toBe(0);
    // 26 s since the dialog closed: it kept reading every 2 s.
    const readings = (await bridgeCalls(page)).filter((c) => c.name === "get_content_tags").length;
    expect(readings).toBeGreaterThanOrEqual(12);
    await page.context().close();
  });
});
