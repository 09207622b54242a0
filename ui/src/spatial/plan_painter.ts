import { roomToScreen } from "./geometry";
import { type PlanScene, type RayLine, drawLive, drawMarksLayer, drawRoomLayer, glowGradient, rayLines } from "./plan_draw";

// Paints the plan on three stacked canvases. The room below and the
// sources' marks on top change far less often than the frames come, so each
// is redrawn only when what it shows changes; only the middle canvas (the
// listener, the rays and the halos, which move with the sound) is drawn
// every frame.

export interface PlanCanvases {
  room: HTMLCanvasElement;
  live: HTMLCanvasElement;
  marks: HTMLCanvasElement;
}

const same = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((v, i) => v === b[i]);

// A canvas sized to the view in device pixels, its context scaled to CSS
// pixels. Setting the size also clears it and resets its state.
function prepared(canvas: HTMLCanvasElement, w: number, h: number, ratio: number): CanvasRenderingContext2D | null {
  const width = Math.round(w * ratio);
  const height = Math.round(h * ratio);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const ctx = canvas.getContext("2d");
  ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}

class KeptLayer {
  private inputs: readonly unknown[] | null = null;

  constructor(private readonly canvas: HTMLCanvasElement) {}

  // Redraws only when an input, the size or the pixel ratio has changed.
  paint(w: number, h: number, ratio: number, inputs: readonly unknown[], draw: (ctx: CanvasRenderingContext2D) => void): void {
    const all = [...inputs, w, h, ratio];
    if (this.inputs && same(this.inputs, all)) return;
    const ctx = prepared(this.canvas, w, h, ratio);
    if (!ctx) return;
    ctx.clearRect(0, 0, w, h);
    draw(ctx);
    this.inputs = all;
  }

  clear(): void {
    if (this.inputs === null) return;
    this.canvas.getContext("2d")?.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.inputs = null;
  }
}

export class PlanPainter {
  private readonly room: KeptLayer;
  private readonly marks: KeptLayer;
  private lines: RayLine[] = [];
  private linesFor: readonly unknown[] = [];
  private glow: { accent: string; gradient: CanvasGradient } | null = null;

  constructor(private readonly canvases: PlanCanvases) {
    this.room = new KeptLayer(canvases.room);
    this.marks = new KeptLayer(canvases.marks);
  }

  // One frame of a plan `w` × `h` CSS pixels.
  paint(s: PlanScene, w: number, h: number, ratio: number): void {
    const at = roomToScreen(s.fit, s.listener.x, s.listener.y);
    this.room.paint(w, h, ratio, [s.room, s.fit, s.ink, s.accent, at.x, at.y], (c) => drawRoomLayer(c, s, at));
    const linesFor = [s.rayLines, s.fit, s.rayColour];
    if (!same(this.linesFor, linesFor)) {
      this.lines = rayLines(s.rayLines, s.fit, s.rayColour);
      this.linesFor = linesFor;
    }
    const live = prepared(this.canvases.live, w, h, ratio);
    if (live) {
      if (this.glow?.accent !== s.accent) this.glow = { accent: s.accent, gradient: glowGradient(live, s.accent) };
      live.clearRect(0, 0, w, h);
      drawLive(live, s, at, this.lines, this.glow.gradient);
    }
    const marksFor = [s.sources, s.room, s.fit, s.highlight, s.dragId, s.roomSources, s.ink, s.accent, at.x, at.y];
    this.marks.paint(w, h, ratio, marksFor, (c) => drawMarksLayer(c, s, at));
  }

  // No room: nothing on any canvas.
  clear(w: number, h: number, ratio: number): void {
    this.room.clear();
    this.marks.clear();
    prepared(this.canvases.live, w, h, ratio)?.clearRect(0, 0, w, h);
  }
}
