import { describe, expect, it } from "vitest";
import { builtInEnvironment } from "./environment_table";
import { fitRoom, roomToScreen } from "./geometry";
import { drawMarksLayer, drawRoomLayer, type PlanScene, sourceLabel } from "./plan_draw";

// Where the plan's words land, through a context that records them: 6
// pixels a letter, 14 pixels high.
interface Written {
  text: string;
  box: { x0: number; x1: number; y0: number; y1: number };
}

function recordingContext(): { ctx: CanvasRenderingContext2D; written: Written[] } {
  const written: Written[] = [];
  const state: Record<string, unknown> = { textAlign: "left" };
  const measure = (text: string) => ({ width: text.length * 6 });
  const ctx = new Proxy(state, {
    get(target, key) {
      if (key === "measureText") return measure;
      if (key === "fillText")
        return (text: string, x: number, y: number) => {
          const w = measure(text).width;
          const x0 = target.textAlign === "center" ? x - w / 2 : target.textAlign === "right" ? x - w : x;
          written.push({ text, box: { x0, x1: x0 + w, y0: y - 7, y1: y + 7 } });
        };
      if (key in target) return target[key as string];
      return () => {};
    },
    set(target, key, value) {
      target[key as string] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;
  return { ctx, written };
}

const overlap = (a: Written["box"], b: Written["box"]) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;

const screening = builtInEnvironment("screening-room")!.room;
// The Mix page's room area at the default window, 800 × 414.
const fit = fitRoom(screening.width, screening.length, 800, 414, { top: 46, right: 40, bottom: 152, left: 64 });
const listener = { x: screening.listener.x, y: screening.listener.y, azimuth: 0 };
const listenerAt = roomToScreen(fit, listener.x, listener.y);

function scene(sources: PlanScene["sources"] = []): PlanScene {
  return {
    room: screening, fit, listener, sources, roomSources: false, highlight: null, dragId: null, ring: false,
    levels: { l: 0, r: 0 }, flash: 0, rayLines: [], rayColour: "#f0bf8a", ink: "#f2e6db", accent: "#f0bf8a",
  };
}

const source = (id: number, name: string, x: number, y: number, elevation = 0) => ({
  id, name, azimuth: 0, elevation, distance: 2, worldX: 0, worldY: 0, worldZ: 0, colour: "#c4623a", muted: false,
  at: roomToScreen(fit, x, y),
});

describe("the plan's labels", () => {
  it("in the Screening Room no two words of the room overlap, and the seat rows and riser keep their names", () => {
    const { ctx, written } = recordingContext();
    drawRoomLayer(ctx, scene(), listenerAt);
    for (const name of ["Riser", "Back row", "FRONT", "Ceiling 2.8 m"]) expect(written.map((w) => w.text)).toContain(name);
    for (const [i, a] of written.entries())
      for (const b of written.slice(i + 1)) expect(overlap(a.box, b.box), `${a.text} over ${b.text}`).toBe(false);
  });

  it("speakers at the side walls keep their names inside the room; others stay beside them, away from the listener", () => {
    const { ctx, written } = recordingContext();
    const five = [
      source(0, "Surround-L", 0.1, 3), source(1, "Surround-R", 5.9, 3),
      source(2, "Front-L", 2.2, 5.7), source(3, "Front-R", 3.8, 5.7),
      source(4, "Center", listener.x, 6.2), source(5, "Top", 1.8, 2, 45),
    ];
    drawMarksLayer(ctx, scene(five), listenerAt);
    const at = (name: string) => written.find((w) => w.text === name)!.box;
    for (const name of ["Surround-L", "Surround-R"]) {
      expect(at(name).x0).toBeGreaterThanOrEqual(fit.offX);
      expect(at(name).x1).toBeLessThanOrEqual(fit.offX + fit.dw);
      expect(at(name).y0).toBeGreaterThan(roomToScreen(fit, 0, 3).y);
    }
    expect(at("Front-L").x1).toBeLessThan(five[2].at.x);
    expect(at("Front-R").x0).toBeGreaterThan(five[3].at.x);
    expect(at("Center").y1).toBeLessThan(five[4].at.y);
    expect(at("Top").y0).toBeGreaterThan(five[5].at.y);
  });

  it("a source outside the room keeps its side", () => {
    const { ctx } = recordingContext();
    const outside = roomToScreen(fit, -0.5, 3);
    expect(sourceLabel(ctx, fit, "Far-L", outside, false, listenerAt.x)).toEqual({ x: outside.x - 11, y: outside.y, align: "right" });
  });
});
