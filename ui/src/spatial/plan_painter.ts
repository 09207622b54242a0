import { roomToScreen } from "./geometry";
import { type PlanScene, type RayLine, drawLive, drawMarksLayer, drawRoomLayer, glowGradient, rayLines } from "./plan_draw";

// Paints the plan each frame. The room below and the sources' marks on top
// change far less often than the frames come, so each is kept in a canvas
// of its own, redrawn only when what it shows changes, and copied in; only
// the listener, the rays and the halos (which move with the sound) are drawn
// anew. One visible canvas: in the real window every further canvas layer
// costs the compositor more than the copies cost the page.

const same = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((v, i) => v === b[i]);

class KeptLayer {
  private readonly canvas = document.createElement("canvas");
  private inputs: readonly unknown[] | null = null;

  // Copies into `target` what `draw` gives for these inputs, redrawing the
  // copy only when an input, the size or the pixel ratio has changed.
  paint(target: CanvasRenderingContext2D, ratio: number, inputs: readonly unknown[], draw: (ctx: CanvasRenderingContext2D) => void): void {
    const { width, height } = target.canvas;
    const all = [...inputs, ratio];
    if (this.inputs === null || this.canvas.width !== width || this.canvas.height !== height || !same(this.inputs, all)) {
      // Setting the size also clears the copy and resets its state.
      this.canvas.width = width;
      this.canvas.height = height;
      const ctx = this.canvas.getContext("2d");
      if (!ctx) {
        this.inputs = null;
        draw(target);
        return;
      }
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      draw(ctx);
      this.inputs = all;
    }
    target.setTransform(1, 0, 0, 1, 0, 0);
    target.drawImage(this.canvas, 0, 0);
    target.setTransform(ratio, 0, 0, ratio, 0, 0);
  }
}

export class PlanPainter {
  private readonly room = new KeptLayer();
  private readonly marks = new KeptLayer();
  private lines: RayLine[] = [];
  private linesFor: readonly unknown[] = [];
  private glow: { accent: string; gradient: CanvasGradient } | null = null;

  // `ctx` is cleared and carries the pixel ratio's transform.
  paint(ctx: CanvasRenderingContext2D, s: PlanScene, ratio: number): void {
    const at = roomToScreen(s.fit, s.listener.x, s.listener.y);
    this.room.paint(ctx, ratio, [s.room, s.fit, s.ink, s.accent, at.x, at.y], (c) => drawRoomLayer(c, s, at));
    const linesFor = [s.rayLines, s.fit, s.rayColour];
    if (!same(this.linesFor, linesFor)) {
      this.lines = rayLines(s.rayLines, s.fit, s.rayColour);
      this.linesFor = linesFor;
    }
    if (this.glow?.accent !== s.accent) this.glow = { accent: s.accent, gradient: glowGradient(ctx, s.accent) };
    drawLive(ctx, s, at, this.lines, this.glow.gradient);
    const marksFor = [s.sources, s.room, s.fit, s.highlight, s.dragId, s.roomSources, s.ink, s.accent, at.x, at.y];
    this.marks.paint(ctx, ratio, marksFor, (c) => drawMarksLayer(c, s, at));
  }
}
