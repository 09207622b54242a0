import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { builtInEnvironments } from "./environment_table";
import { fitRoom } from "./geometry";
import { drawLive, drawMarksLayer, drawRoomLayer, type PlanScene } from "./plan_draw";
import { PlanPainter } from "./plan_painter";

// The drawing itself needs a real canvas; here only what is redrawn when.
vi.mock("./plan_draw", () => ({ drawRoomLayer: vi.fn(), drawMarksLayer: vi.fn(), drawLive: vi.fn(), rayLines: vi.fn(() => []), glowGradient: vi.fn(() => ({})) }));

const fakeContext = (canvas: { width: number; height: number }) =>
  ({ canvas, setTransform: vi.fn(), drawImage: vi.fn() }) as unknown as CanvasRenderingContext2D;

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    return fakeContext(this) as never;
  });
});
afterEach(() => vi.clearAllMocks());

const room = builtInEnvironments[0].room;
const fit = fitRoom(room.width, room.length, 900, 560, { top: 46, right: 40, bottom: 152, left: 64 });
const base: PlanScene = {
  room,
  fit,
  listener: { x: 4.5, y: 3.5, azimuth: 0 },
  sources: [],
  roomSources: true,
  highlight: null,
  dragId: null,
  ring: false,
  levels: { l: 0.2, r: 0.1 },
  flash: 0,
  rayLines: [],
  rayColour: "#f0bf8a",
  ink: "#f2e6db",
  accent: "#f0bf8a",
};

describe("the plan painter", () => {
  it.each([
    // change, room layer redrawn, marks layer redrawn
    ["nothing but the sound", { levels: { l: 0.9, r: 0.9 }, flash: 0.5 }, 0, 0],
    ["the listener's heading", { listener: { x: 4.5, y: 3.5, azimuth: 40 } }, 0, 0],
    ["the listener's place", { listener: { x: 2, y: 3.5, azimuth: 0 } }, 1, 1],
    ["the highlight", { highlight: 3 }, 0, 1],
    ["the drag", { dragId: 3 }, 0, 1],
    ["the sources", { sources: [], roomSources: false }, 0, 1],
    ["the theme", { ink: "#000000" }, 1, 1],
    ["the room", { room: { ...room } }, 1, 1],
  ] as const)("after a change of %s", (_, change, roomDraws, marksDraws) => {
    const painter = new PlanPainter();
    const target = fakeContext({ width: 1800, height: 1120 });
    painter.paint(target, base, 2);
    vi.clearAllMocks();
    painter.paint(target, { ...base, ...change } as PlanScene, 2);
    expect(vi.mocked(drawRoomLayer)).toHaveBeenCalledTimes(roomDraws);
    expect(vi.mocked(drawMarksLayer)).toHaveBeenCalledTimes(marksDraws);
    // What moves with the sound is drawn every frame, between the two copies.
    expect(vi.mocked(drawLive)).toHaveBeenCalledTimes(1);
    expect(vi.mocked(drawLive).mock.calls[0][0]).toBe(target);
    expect(vi.mocked(target.drawImage)).toHaveBeenCalledTimes(2);
  });

  it("redraws both copies when the canvas's size or pixel ratio changes", () => {
    const painter = new PlanPainter();
    painter.paint(fakeContext({ width: 1800, height: 1120 }), base, 2);
    painter.paint(fakeContext({ width: 1000, height: 1120 }), base, 2);
    painter.paint(fakeContext({ width: 1000, height: 1120 }), base, 1);
    expect(vi.mocked(drawRoomLayer)).toHaveBeenCalledTimes(3);
    expect(vi.mocked(drawMarksLayer)).toHaveBeenCalledTimes(3);
  });
});
