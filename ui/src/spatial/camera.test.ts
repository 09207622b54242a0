import { describe, expect, it } from "vitest";
import { basis, corners, fitView, initialCamera, orbit, screenToPlane, toPixels, zoomBy } from "./camera";

describe("3D camera", () => {
  it("clamps zoom to 0.6..2.4 and elevation to 6..84", () => {
    expect(zoomBy(2.4, -500)).toBe(2.4);
    expect(zoomBy(0.6, 500)).toBe(0.6);
    expect(zoomBy(1, -100)).toBeCloseTo(Math.exp(0.12), 9);
    const start = initialCamera();
    expect(orbit(start, 0, 300).el).toBe(84);
    expect(orbit(start, 0, -300).el).toBe(6);
    expect(orbit(start, 10, 0)).toEqual({ az: -31.5, el: 26, zoom: 1, auto: false });
  });

  it.each([
    [40, 24, 12],
    [6, 8, 2.8],
  ])("fits a %s × %s × %s m room with the same margins", (width, length, height) => {
    const room = { width, length, height };
    const b = basis(room, -28, 26);
    const fit = fitView(b, room, 900 / 560, 560, 40, 132, 1);
    const px = corners(room).map((p) => toPixels(b, fit, p, 900, 560));
    const xs = px.map((p) => p.x);
    const ys = px.map((p) => p.y);
    const widthUsed = (Math.max(...xs) - Math.min(...xs)) / 900;
    const heightUsed = (Math.max(...ys) - Math.min(...ys)) / (560 - 40 - 132);
    // One of the two limits binds: 92 % of the width or 92 % of the band.
    expect(Math.max(widthUsed, heightUsed)).toBeCloseTo(0.92, 6);
    expect(Math.min(...ys)).toBeGreaterThanOrEqual(40 - 1e-6);
    expect(Math.max(...ys)).toBeLessThanOrEqual(560 - 132 + 1e-6);
  });

  it("puts the pointer's ray on the plane under the pixel; a horizon click moves nothing", () => {
    const room = { width: 9, length: 7, height: 3.5 };
    const b = basis(room, -28, 26);
    const fit = fitView(b, room, 900 / 560, 560, 40, 132, 1.3);
    const p = toPixels(b, fit, [3, 5, 1.2], 900, 560);
    const hit = screenToPlane(b, fit, p.x, p.y, 900, 560, 1.2)!;
    expect(hit[0]).toBeCloseTo(3, 6);
    expect(hit[1]).toBeCloseTo(5, 6);
    // Level camera: a ray through the horizon never meets the floor.
    const level = basis(room, 0, 0);
    const flat = { k: 1, ox: 0, oy: 0 };
    expect(screenToPlane(level, flat, 450, 280, 900, 560, 0)).toBeNull();
    // Above the horizon the floor lies behind the camera.
    expect(screenToPlane(level, flat, 450, 100, 900, 560, 0)).toBeNull();
  });
});
