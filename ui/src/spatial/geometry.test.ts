import { describe, expect, it } from "vitest";
import { BeatDetector } from "./beat";
import { builtInEnvironments } from "./environment_table";
import { fitRoom, roomDefaultMix, roomToScreen, screenToRoom, spreadPosition, unfoldReflectionPath, unspreadPosition, widthToSpread } from "./geometry";
import { zoneOf } from "./zones";
import { inferChannelRole } from "./arrangement_tables";

const W = 9;
const L = 7;
const at = { x: 4.5, y: 3.5 };

describe("spread placement", () => {
  it.each([
    // [source, spread, drawn]
    ["1 m ahead at spread 2 reaches the wall inset", [4.5, 4.5], 2, [4.5, 6.8]],
    ["1 m ahead at spread 0.2 stops at 0.3 m", [4.5, 4.5], 0.2, [4.5, 3.8]],
    ["on the listener it draws on the listener", [4.5, 3.5], 1.5, [4.5, 3.5]],
    ["spread 1 leaves it where it is", [6, 2], 1, [6, 2]],
  ] as const)("%s", (_, [x, y], spread, [ex, ey]) => {
    const p = spreadPosition(x, y, at.x, at.y, spread, W, L);
    expect(p.x).toBeCloseTo(ex, 6);
    expect(p.y).toBeCloseTo(ey, 6);
  });

  it.each([0.2, 0.5, 1, 1.5, 1.9])("the inverse puts a source under the pointer at spread %s", (spread) => {
    // Points a source inside the room can be drawn at, for every spread here.
    for (const [px, py] of [[5.0, 3.9], [4.0, 3.0], [4.8, 3.2], [8.3, 6.6], [0.5, 6.5]]) {
      const w = unspreadPosition(px, py, at.x, at.y, spread, W, L, 1);
      const drawn = spreadPosition(w.x, w.y, at.x, at.y, spread, W, L);
      const r = Math.hypot(px - at.x, py - at.y);
      let drawable: boolean;
      if (spread <= 1) {
        const d = r / spread;
        const wx = at.x + (d * (px - at.x)) / r;
        const wy = at.y + (d * (py - at.y)) / r;
        drawable = wx >= 0.1 && wx <= W - 0.1 && wy >= 0.1 && wy <= L - 0.1;
      } else {
        const wall = spreadPosition(px, py, at.x, at.y, 2, W, L);
        drawable = r >= Math.hypot(wall.x - at.x, wall.y - at.y) * (spread - 1);
      }
      if (drawable) expect(Math.hypot(drawn.x - px, drawn.y - py)).toBeLessThan(1e-6);
      // Elsewhere the source still lies in the pointer's direction.
      expect(Math.atan2(drawn.y - at.y, drawn.x - at.x)).toBeCloseTo(Math.atan2(py - at.y, px - at.x), 6);
    }
  });

  it("at spread 2 a dragged source keeps its distance and takes the pointer's direction", () => {
    const w = unspreadPosition(8, 3.5, at.x, at.y, 2, W, L, 1.5);
    expect(w.x).toBeCloseTo(6, 6);
    expect(w.y).toBeCloseTo(3.5, 6);
  });

  it.each([[0, 0.2], [0.25, 0.6], [0.5, 1], [0.75, 1.5], [1, 2]])("Width %s gives spread %s", (v, spread) => {
    expect(widthToSpread(v)).toBeCloseTo(spread, 9);
  });
});

describe("plan transform", () => {
  const insets = { top: 46, right: 40, bottom: 152, left: 64 };
  it("fits the room between the insets and maps both ways", () => {
    const fit = fitRoom(40, 24, 900, 560, insets);
    expect(fit.s).toBeCloseTo(Math.min(796 / 40, 362 / 24), 9);
    const p = roomToScreen(fit, 20, 12);
    expect(p.x).toBeCloseTo(64 + 796 / 2, 6);
    const back = screenToRoom(fit, { width: 40, length: 24 }, p.x, p.y);
    expect(back.x).toBeCloseTo(20, 9);
    expect(back.y).toBeCloseTo(12, 9);
    // The front wall is at the top; points outside clamp 0.15 m inside.
    expect(roomToScreen(fit, 0, 24).y).toBeCloseTo(fit.offY, 9);
    expect(screenToRoom(fit, { width: 40, length: 24 }, -100, -100)).toEqual({ x: 0.15, y: 23.85 });
  });
});

describe("reflection paths", () => {
  it("unfolds a first-order reflection off the left wall to source, hit, listener", () => {
    // Source at (2, 5, 1.5) mirrored in the wall x = 0.
    const points = unfoldReflectionPath([4.5, 3.5, 1.7], [-2, 5, 1.5], [9, 7, 3.5]);
    expect(points).toHaveLength(3);
    expect(points[0].map((v) => +v.toFixed(6))).toEqual([2, 5, 1.5]);
    expect(points[1][0]).toBeCloseTo(0, 9);
    [4.5, 3.5, 1.7].forEach((v, i) => expect(points[2][i]).toBeCloseTo(v, 9));
  });
  it("a direct path is two points", () => {
    expect(unfoldReflectionPath([4.5, 3.5, 1.7], [3.5, 5.2, 1.2], [9, 7, 3.5])).toHaveLength(2);
  });
});

describe("room defaults", () => {
  it("gives each built-in room its Depth", () => {
    const depths = builtInEnvironments.map((env) => +roomDefaultMix(env.room).reverb01.toFixed(3));
    expect(depths).toEqual([0.399, 0.472, 0.324, 0.636, 0.675]);
    expect(builtInEnvironments.every((env) => roomDefaultMix(env.room).width01 === 0.5)).toBe(true);
  });
});

describe("names and directions", () => {
  it.each([
    ["Sub", "lfe"],
    ["LFE", "lfe"],
    ["Centre", "center"],
    ["Left", "direct_l"],
    ["Front-R", "direct_r"],
    ["Surround L", "ambient_l"],
    ["Back R", "ambient_r"],
    ["Rear-L", "ambient_l"],
    ["Top L", "height_l"],
    ["Height-R", "height_r"],
    ["Ceiling L2", "height_l"],
    ["Voice", null],
    ["Lamp", null],
  ])("inferChannelRole(%s) = %s", (name, role) => {
    expect(inferChannelRole(name)).toBe(role);
  });

  it.each([
    [0, 0, "center"],
    [12, 0, "center"],
    [-13, 0, "front"],
    [69.9, 0, "front"],
    [70, 0, "side"],
    [-115, 0, "side"],
    [116, 0, "rear"],
    [180, 0, "rear"],
    [-540, 0, "rear"],
    [-720, 0, "center"],
    [0, 21, "top"],
    [0, 20, "center"],
  ])("zoneOf(%s, %s) = %s", (az, el, zone) => {
    expect(zoneOf(az, el)).toBe(zone);
  });
});

describe("BeatDetector", () => {
  it("finds a low hit, then waits 115 ms before the next", () => {
    const beat = new BeatDetector();
    expect(beat.feed({ rms_l: 0.5, rms_r: 0.5, bands: [0.1, 0.1] }, 0)).toBeNull();
    const hit = beat.feed({ rms_l: 0.5, rms_r: 0.5, bands: [0.8, 0.2] }, 100);
    expect(hit).not.toBeNull();
    expect(hit!.strength).toBe(1);
    expect(beat.feed({ rms_l: 0.5, rms_r: 0.5, bands: [1, 1] }, 200)).toBeNull();
    expect(beat.feed({ rms_l: 0.5, rms_r: 0.5, bands: [1, 1] }, 216)).not.toBeNull();
    // No bands, no hit; the levels still follow.
    expect(beat.feed({ rms_l: 1, rms_r: 0 }, 1000)).toBeNull();
    expect(beat.levelL).toBeGreaterThan(beat.levelR);
  });
});
