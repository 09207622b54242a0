import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { builtInEnvironments } from "./environment_table";
import { fitRoom } from "./geometry";
import { drawLive, drawMarksLayer, drawRoomLayer, type PlanScene } from "./plan_draw";
import { PlanPainter } from "./plan_painter";

// The drawing itself needs a real canvas; here only what is redrawn when.
vi.mock("./plan_draw", () => ({ drawRoomLayer: vi.fn(), drawMarksLayer: vi.fn(), drawLive: vi.fn(), rayLines: vi.fn(() => []), glowGradient: vi.fn(() => ({})) }));

const contexts = new Map<HTMLCanvasElement, CanvasRenderingContext2D>();
beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, { canvas: this, setTransform: vi.fn(), clearRect: vi.fn() } as unknown as CanvasRenderingContext2D);
    return contexts.get(this) as never;
  });
});
afterEach(() => vi.clearAllMocks());

const canvases = () => ({ room: document.createElement("canvas"), live: document.createElement("canvas"), marks: document.createElement("canvas") });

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
    const on = canvases();
    const painter = new PlanPainter(on);
    painter.paint(base, 900, 560, 2);
    vi.clearAllMocks();
    painter.paint({ ...base, ...change } as PlanScene, 900, 560, 2);
    expect(vi.mocked(drawRoomLayer)).toHaveBeenCalledTimes(roomDraws);
    expect(vi.mocked(drawMarksLayer)).toHaveBeenCalledTimes(marksDraws);
    // What moves with the sound is drawn every frame on a cleared canvas.
    expect(vi.mocked(drawLive)).toHaveBeenCalledTimes(1);
    expect(vi.mocked(drawLive).mock.calls[0][0].canvas).toBe(on.live);
    expect(vi.mocked(on.live.getContext("2d")!.clearRect)).toHaveBeenCalledTimes(1);
  });

  it("redraws the kept canvases when the size or pixel ratio changes, and after a clear", () => {
    const on = canvases();
    const painter = new PlanPainter(on);
    painter.paint(base, 900, 560, 2);
    painter.paint(base, 500, 560, 2);
    expect(on.room.width).toBe(1000);
    painter.paint(base, 500, 560, 1);
    expect(on.marks.width).toBe(500);
    painter.clear(500, 560, 1);
    painter.paint(base, 500, 560, 1);
    expect(vi.mocked(drawRoomLayer)).toHaveBeenCalledTimes(4);
    expect(vi.mocked(drawMarksLayer)).toHaveBeenCalledTimes(4);
  });
});
