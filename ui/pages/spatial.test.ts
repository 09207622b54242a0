import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { basis, fitView, screenToPlane, toPixels } from "../src/spatial/camera";
import { fitRoom, roomToScreen, screenToRoom, spreadPosition } from "../src/spatial/geometry";
import { type Launched, launchChromium, settledFrame } from "./browser";
import { decodePng } from "./png";
import { callsOf, clearCalls, engineSources, goTo, openSpatial, stored } from "./spatial_page";
import { serveFolder } from "./static_server";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const artifacts = fileURLToPath(new URL("../../test-artifacts/ui/", import.meta.url));
const INSETS = { top: 46, right: 40, bottom: 152, left: 64 };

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

const shot = async (page: Page, name: string) => {
  await settledFrame(page);
  await page.screenshot({ path: `${artifacts}${name}.png` });
};

async function toasts(page: Page): Promise<string[]> {
  return page.locator(".toast").allTextContents();
}

// The plan's transform for the view as laid out now.
async function planFit(page: Page, width: number, length: number) {
  const box = (await page.locator(".plan-view").boundingBox())!;
  return { box, fit: fitRoom(width, length, box.width, box.height, INSETS) };
}

async function dragInSteps(page: Page, from: { x: number; y: number }, to: { x: number; y: number }, steps = 5) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

describe("the spatial pages on the fake engine", () => {
  it("applies a room from its card and fills the mixer from the picker", async () => {
    const page = await openSpatial(chromium.browser, server.url);
    await goTo(page, "spaces");
    await page.click(".env-card:has-text('Concert Hall')");
    await expect.poll(() => stored(page, "kq_active_env_id")).toBe("concert-hall");
    expect(await page.textContent(".env-card[aria-pressed='true']")).toContain("Active");
    await shot(page, "spaces-concert-hall");
    await goTo(page, "mix");
    expect(await page.textContent(".inspector")).toContain("Pick a speaker in the room, or in the row under it, to tune it.");
    await page.click(".picker-grid button:has-text('The Ondara')");
    await expect.poll(async () => (await engineSources(page)).length).toBe(13);
    await expect.poll(() => page.textContent(".mixer-title")).toBe("The Ondara");
    expect(await page.textContent(".mixer-subtitle")).toBe("13 speakers, 4 overhead · Concert Hall, 40 × 24 × 12 m");
    expect(await page.locator(".picker-grid button[aria-pressed='true']").textContent()).toContain("The Ondara");
    await shot(page, "mix-ondara");
    await page.context().close();
  });

  it("drags sources and the listener in the plan", async () => {
    const page = await openSpatial(chromium.browser, server.url);
    await goTo(page, "mix");
    // The page shows both sources (and the add chip) once its poll took the list.
    await expect.poll(() => page.locator(".source-chip").count()).toBe(3);
    const { box, fit } = await planFit(page, 9, 7);
    const dragLeft = async (to: { x: number; y: number }) => {
      const left = (await engineSources(page))[0] as { world_x: number; world_y: number };
      const spread = Number(await stored(page, "kq_object_spread") ?? 1);
      const drawn = spreadPosition(left.world_x, left.world_y, 4.5, 3.5, spread, 9, 7);
      const at = roomToScreen(fit, drawn.x, drawn.y);
      await dragInSteps(page, { x: box.x + at.x, y: box.y + at.y }, { x: box.x + to.x, y: box.y + to.y });
      return (await engineSources(page))[0] as { world_x: number; world_y: number };
    };
    // Width 0.5: the source lands on the room point under the release pixel.
    const release = { x: fit.offX + fit.dw * 0.3, y: fit.offY + fit.dh * 0.2 };
    const moved = await dragLeft(release);
    const target = screenToRoom(fit, { width: 9, length: 7 }, release.x, release.y);
    expect(Math.abs(moved.world_x - target.x)).toBeLessThan(0.01);
    expect(Math.abs(moved.world_y - target.y)).toBeLessThan(0.01);
    await shot(page, "mix-plan-dragged");

    // Width 0.75: the source is drawn within 2 px of the release point.
    await page.locator("svg[aria-label='Width']").focus();
    for (let i = 0; i < 25; i++) await page.keyboard.press("ArrowUp");
    await expect.poll(() => stored(page, "kq_object_spread")).toBe("1.5");
    const release2 = { x: fit.offX + fit.dw * 0.85, y: fit.offY + fit.dh * 0.7 };
    const wide = await dragLeft(release2);
    const drawn = roomToScreen(fit, ...(Object.values(spreadPosition(wide.world_x, wide.world_y, 4.5, 3.5, 1.5, 9, 7)) as [number, number]));
    expect(Math.hypot(drawn.x - release2.x, drawn.y - release2.y)).toBeLessThan(2);

    // The listener: one target per move, one reflection request after release.
    await clearCalls(page);
    const listener = roomToScreen(fit, 4.5, 3.5);
    const end = { x: listener.x + 60, y: listener.y + 40 };
    await dragInSteps(page, { x: box.x + listener.x, y: box.y + listener.y }, { x: box.x + end.x, y: box.y + end.y }, 4);
    expect(await callsOf(page, "set_listener_target_position")).toHaveLength(4);
    expect(await callsOf(page, "get_reflection_paths")).toHaveLength(1);
    const at = screenToRoom(fit, { width: 9, length: 7 }, end.x, end.y);
    const position = JSON.parse(await page.evaluate(() => window.__ONDARA__!.invoke("get_current_listener_position", {})) as string);
    expect(position.x).toBeCloseTo(at.x, 2);
    expect(position.y).toBeCloseTo(at.y, 2);
    await page.context().close();
  });

  it("3D draws the room; a machine without WebGL2 keeps the plan and says so", async () => {
    const page = await openSpatial(chromium.browser, server.url, { stored: { kq_room_view: "3d" } });
    await goTo(page, "mix");
    await page.waitForSelector(".room-hint");
    expect(await page.textContent(".room-hint")).toBe("Drag to orbit · scroll to zoom · double-click to reset");
    await page.addStyleTag({ content: ".room-3d-labels, .room-hint, .room-controls { visibility: hidden }" });
    await settledFrame(page);
    const png = decodePng(await page.locator(".room-area").screenshot());
    let drawn = 0;
    for (let y = 0; y < png.height; y += 4) {
      for (let x = 0; x < png.width; x += 4) {
        const [r, g, b] = png.pixel(x, y);
        if (Math.abs(r - 0x2b) + Math.abs(g - 0x21) + Math.abs(b - 0x1c) > 24) drawn++;
      }
    }
    expect(drawn).toBeGreaterThan(200);
    expect(await page.locator(".toast-error").count()).toBe(0);

    // A click on empty space stops the drift; a dragged source keeps its height.
    await expect.poll(() => page.locator(".source-chip").count()).toBe(3);
    const box = (await page.locator(".room-3d").boundingBox())!;
    await page.mouse.click(box.x + 12, box.y + 12);
    await page.waitForSelector(".room-3d-canvas[data-az]");
    const cam = await page.locator(".room-3d-canvas").evaluate((c) => ({ ...(c as HTMLElement).dataset }));
    const room = { width: 9, length: 7, height: 3.5 };
    const b = basis(room, Number(cam.az), Number(cam.el));
    const fit = fitView(b, room, box.width / box.height, box.height, 40, 132, Number(cam.zoom));
    const before = (await engineSources(page))[0] as { world_x: number; world_y: number; world_z: number };
    const from = toPixels(b, fit, [before.world_x, before.world_y, before.world_z], box.width, box.height);
    const to = toPixels(b, fit, [2, 5.5, before.world_z], box.width, box.height);
    await dragInSteps(page, { x: box.x + from.x, y: box.y + from.y }, { x: box.x + to.x, y: box.y + to.y });
    const after = (await engineSources(page))[0] as { world_x: number; world_y: number; world_z: number };
    const under = screenToPlane(b, fit, to.x, to.y, box.width, box.height, before.world_z)!;
    expect(after.world_z).toBeCloseTo(before.world_z, 3);
    expect(Math.abs(after.world_x - under[0])).toBeLessThan(0.01);
    expect(Math.abs(after.world_y - under[1])).toBeLessThan(0.01);
    await page.mouse.click(box.x + 12, box.y + 12);
    await page.mouse.move(box.x + to.x + 2, box.y + to.y + 1);
    await expect.poll(() => page.locator(".room-3d-name").textContent()).toBe("Left");
    expect(await page.locator(".room-3d-name").isVisible()).toBe(true);
    await shot(page, "mix-3d");
    await page.context().close();

    const refused = await openSpatial(chromium.browser, server.url, {
      stored: { kq_room_view: "3d", kq_show_rays: "true" },
      before: () => {
        const original = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
          return kind === "webgl2" ? null : (original as (...a: unknown[]) => unknown).call(this, kind, ...rest);
        } as typeof original;
      },
    });
    await goTo(refused, "mix");
    await refused.waitForSelector(".plan-view");
    await expect.poll(() => stored(refused, "kq_room_view")).toBe("2d");
    await expect.poll(() => stored(refused, "kq_show_rays")).toBe("false");
    const said = await toasts(refused);
    expect(said).toContain("This machine cannot draw the room in 3DThe GPU canvas could not start, so the room stays as the plan view.");
    expect(said).toContain("This machine cannot draw the soundThe GPU canvas could not start, so the traced paths stay as static lines.");
    await shot(refused, "mix-no-webgl2");
    await refused.context().close();
  });

  it("creates a custom room, uses rooms for content and calls, and applies rooms from Home", async () => {
    const page = await openSpatial(chromium.browser, server.url);
    await page.click(".room-tile:has-text('Concert Hall')");
    await expect.poll(() => page.textContent(".env-name")).toBe("Room: Concert Hall");
    await goTo(page, "spaces");
    await page.click("text=Create custom room");
    await page.fill("input:near(:text('Room name'))", "Studio B");
    await page.click("role=dialog >> button:has-text('Brick')");
    await clearCalls(page);
    await page.click("text=Create & apply");
    await expect.poll(() => callsOf(page, "set_room_material")).toEqual([{ surface: "walls", material: "brick" }]);
    expect((await clearCallsNames(page)).slice(0, 2)).toEqual(["set_virtual_room", "set_room_material"]);
    const position = JSON.parse(await page.evaluate(() => window.__ONDARA__!.invoke("get_current_listener_position", {})) as string);
    expect([position.x, position.y, position.z]).toEqual([3, 3.5, 1.7]);
    const card = page.locator(".env-card", { hasText: "Studio B" });
    expect(await card.textContent()).toContain("6×7×3m · brick walls");
    expect(await card.getAttribute("aria-pressed")).toBe("true");
    await shot(page, "spaces-studio-b");

    // Music for Concert Hall, then for Large Studio: one room per kind.
    const music = (name: string) => page.locator(".env-slot", { hasText: name }).locator("button:text-is('Music')");
    await music("Concert Hall").click();
    await music("Large Studio").click();
    expect(JSON.parse((await stored(page, "kq_content_rooms"))!)).toEqual({ music: "large-studio" });
    expect(await music("Large Studio").getAttribute("title")).toBe("Stop moving here for music");

    // The Phonebooth sends calls here.
    await page.evaluate(() => localStorage.setItem("kq_call_mode", '{"enabled":false}'));
    await goTo(page, "home");
    await goTo(page, "spaces");
    await clearCalls(page);
    await page.click(".env-card:has-text('Phonebooth')");
    expect(JSON.parse((await stored(page, "kq_call_mode"))!).enabled).toBe(true);
    expect(await callsOf(page, "set_call_mode")).toEqual([{ enabled: true, force: false, duck: false, duckDb: 20 }]);
    await page.context().close();
  });

  it("keeps to the built-in rooms when storage holds nonsense, and shows names as text", async () => {
    const room = { width: 5, length: 5, height: 3, absorption: { walls: "wood", floor: "wood", ceiling: "wood" } };
    const page = await openSpatial(chromium.browser, server.url, {
      stored: {
        kq_custom_rooms: JSON.stringify([
          { id: "custom-a", name: "<b>x</b>", room },
          { id: "custom-b", name: "Flat", room: { ...room, height: 0 } },
          { id: "custom-c", name: "Odd", room: { ...room, width: "NaN" } },
          "junk",
        ]),
        kq_room_arrangements: "{not json",
        kq_active_room: '{"width":4,"length":4,"height":0}',
        kq_active_env_id: "custom-a",
      },
    });
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await goTo(page, "spaces");
    const names = await page.locator(".env-name-text").allTextContents();
    expect(names).toEqual(["<b>x</b>", "Recording Studio", "Large Studio", "Screening Room", "Concert Hall", "Outdoor Space"]);
    expect(await page.locator(".env-card b").count()).toBe(0);
    const rooms = (await callsOf(page, "set_virtual_room")).map((a) => JSON.parse(String(a.roomJson)));
    expect(rooms.every((r) => r.width > 0 && r.length > 0 && r.height > 0)).toBe(true);
    await goTo(page, "mix");
    await page.waitForSelector(".plan-view");
    // An engine rejection leaves the page as it was.
    await page.click(".source-chip:has-text('Left')");
    await page.evaluate(() => window.__ONDARA_FAKE__!.setAnswer("set_source_mute", { reject: "Source 7 not found" }));
    await page.click(".inspector button:has-text('Mute')");
    expect(await page.locator(".inspector button:has-text('Mute')").getAttribute("aria-pressed")).toBe("false");

    // Soloing one source dims the other's chip; removing the selected one clears the inspector.
    await page.click(".inspector button:has-text('Solo')");
    await expect.poll(() => page.locator(".source-chip:has-text('Right')").evaluate((e) => getComputedStyle(e).opacity)).toBe("0.45");
    await page.click(".inspector button:has-text('Remove')");
    await expect.poll(() => page.textContent(".mixer-title")).toBe("Custom");
    expect(await page.textContent(".inspector")).toContain("Pick a speaker in the room, or in the row under it, to tune it.");
    // A source added by hand gets no role, even with a name that would infer one.
    await clearCalls(page);
    await page.click(".source-chip:has-text('Add source')");
    await page.fill("role=dialog >> input", "Rear L");
    await page.click("role=dialog >> button:has-text('Behind')");
    await page.click("role=dialog >> button:text-is('Add')");
    await expect.poll(() => callsOf(page, "create_audio_source")).toEqual([{ name: "Rear L", sourceType: "mono" }]);
    expect((await callsOf(page, "set_source_3d_position"))[0]).toMatchObject({ azimuth: 180, elevation: 0, distance: 2.5 });
    await expect.poll(() => page.textContent(".source-name")).toBe("Rear L");
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

async function clearCallsNames(page: Page): Promise<string[]> {
  const names = await page.evaluate(() => window.__ONDARA_FAKE__!.calls.map((c) => c.name));
  return names.filter((n) => !["get_current_listener_position", "get_all_sources", "get_now_playing", "log_listening_event", "get_call_status"].includes(n));
}
