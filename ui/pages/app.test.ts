import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Launched, bridgeCalls, launchChromium, openWithFakeBridge, settledFrame } from "./browser";
import { serveFolder } from "./static_server";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const artifacts = fileURLToPath(new URL("../../test-artifacts/ui/", import.meta.url));

const ROUTES: Array<[string, string]> = [
  ["home", "Home"],
  ["spaces", "Acoustic spaces"],
  ["mix", "Mix"],
  ["headphones", "Headphones"],
  ["personalization", "Personalization"],
];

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

function onlyLocal(requests: string[]): string[] {
  return requests.filter((url) => !url.startsWith(server.url) && !url.startsWith("data:"));
}

describe("the built page with the recording bridge", () => {
  it("boots, re-sends the settings, starts capture and navigates every route", async () => {
    const { page, requests } = await openWithFakeBridge(chromium.browser, server.url, {
      driverless_supported: true,
      get_output_volume: 0.6,
    });
    await page.waitForSelector("h1");
    await expect.poll(async () => (await bridgeCalls(page)).map((c) => c.name)).toContain("start_driverless");
    // The start-up's first command takes the engine out of bypass; only the
    // desktop shell's own calls (shortcut registration) may come before it.
    const calls = (await bridgeCalls(page)).filter((c) => !c.name.startsWith("shell_"));
    expect(calls[0]).toEqual({ name: "set_bypass", args: { bypassed: false } });
    expect(calls.map((c) => c.name)).not.toContain("set_default_output");

    for (const [route, title] of ROUTES) {
      await page.click(`nav button[data-route="${route}"]`);
      await expect.poll(() => page.textContent("main h1")).toBe(title);
      await settledFrame(page);
      await page.screenshot({ path: `${artifacts}route-${route}.png` });
    }
    // Ctrl+1 goes back to the first route by position.
    await page.keyboard.press("Control+1");
    await expect.poll(() => page.textContent("main h1")).toBe("Home");
    expect(onlyLocal(requests)).toEqual([]);
    await page.context().close();
  });

  it("without per-application capture, routes through the cable and offers the audio setup", async () => {
    const cable = { id: "cable-sink", name: "Ondara Audio" };
    const { page } = await openWithFakeBridge(chromium.browser, server.url, {
      driverless_supported: false,
      list_input_devices: ["Microphone", "Ondara Audio"],
      list_output_devices: ["Ondara Audio", "Speakers"],
      list_render_endpoints: [cable, { id: "spk", name: "Speakers" }],
      find_virtual_device: cable,
      get_default_output: { id: "spk", name: "Speakers" },
      get_output_volume: 1,
    });
    await page.waitForSelector("role=dialog[name='Audio setup']");
    const sent = (await bridgeCalls(page)).filter((c) => c.name === "set_default_output");
    expect(sent).toEqual([{ name: "set_default_output", args: { id: "cable-sink" } }]);
    await settledFrame(page);
    await page.screenshot({ path: `${artifacts}audio-setup.png` });
    await page.click("role=button[name='Connect']");
    await page.click("role=button[name='Done']");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("kq_audio_setup_done"))).toBe("true");
    expect(await page.locator("role=dialog").count()).toBe(0);
    await page.context().close();
  });

  it("renders the mini view with nothing playing", async () => {
    const { page, requests } = await openWithFakeBridge(chromium.browser, `${server.url}?mini=1`, {
      get_now_playing: null,
    });
    await expect.poll(() => page.textContent(".mini-title")).toBe("Nothing playing");
    await settledFrame(page);
    await page.screenshot({ path: `${artifacts}mini-nothing-playing.png` });
    // The mini view starts nothing: no start-up commands.
    expect((await bridgeCalls(page)).map((c) => c.name)).not.toContain("set_bypass");
    expect(onlyLocal(requests)).toEqual([]);
    await page.context().close();
  });

  it("shows another application's track title as text, never as markup", async () => {
    const title = '<img src=x onerror="window.__pwned=1">Song';
    const { page } = await openWithFakeBridge(chromium.browser, `${server.url}?mini=1`, {
      get_now_playing: { title, artist: "<b>Band</b>", playing: true, thumb: null, art_unchanged: false },
    });
    await expect.poll(() => page.textContent(".mini-title")).toBe(`${title} by <b>Band</b>`);
    expect(await page.locator(".mini-title img, .mini-title b").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await settledFrame(page);
    await page.screenshot({ path: `${artifacts}mini-playing.png` });
    await page.context().close();
  });
});
