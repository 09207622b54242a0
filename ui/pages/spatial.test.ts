import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type Launched, launchChromium, settledFrame } from "./browser";
import { engineSources, goTo, openSpatial, stored } from "./spatial_page";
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

describe("the spatial pages on the fake engine", () => {
  it("applies a room from its card and fills the mixer from the picker", async () => {
    const page = await openSpatial(chromium.browser, server.url);
    await goTo(page, "spaces");
    await page.click(".env-card:has-text('Concert Hall')");
    await expect.poll(() => stored(page, "kq_active_env_id")).toBe("concert-hall");
    await settledFrame(page);
    await page.screenshot({ path: `${artifacts}spaces-concert-hall.png` });
    await goTo(page, "mix");
    await page.click(".picker-grid button:has-text('The Ondara')");
    await expect.poll(async () => (await engineSources(page)).length).toBe(13);
    await expect.poll(() => page.textContent(".mixer-title")).toBe("The Ondara");
    await settledFrame(page);
    await page.screenshot({ path: `${artifacts}mix-ondara.png` });
    await page.click("button:text-is('3D')");
    await page.click("button:has-text('Visualize sound')");
    await page.waitForTimeout(500);
    await page.evaluate(() => window.__ONDARA_FAKE__!.emit("audio-levels", { rms_l: 0.5, rms_r: 0.5, bands: [0.9, 0.9] }));
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${artifacts}mix-3d.png` });
    await page.context().close();
  });
});
