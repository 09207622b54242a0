import type { DisplaySource } from "./display";
import type { PlanFit } from "./geometry";
import { roomToScreen } from "./geometry";
import type { TracedRay, Vec2, VirtualRoom } from "./types";

// Draws the plan in three parts: the room (floor, grid, furniture, rings),
// what moves with the sound every frame, and the sources' marks on top.

export const PLAN_FONT = "11px system-ui, sans-serif";

export interface PlanScene {
  room: VirtualRoom;
  fit: PlanFit;
  listener: { x: number; y: number; azimuth: number };
  sources: Array<DisplaySource & { at: Vec2 }>;
  roomSources: boolean;
  highlight: number | null;
  dragId: number | null;
  ring: boolean;
  levels: { l: number; r: number };
  flash: number;
  rayLines: TracedRay[];
  rayColour: string;
  ink: string;
  accent: string;
}

// "rgba(r,g,b," per colour, parsed once: halos ask for one every frame.
const rgbaPrefixes = new Map<string, string>();

export function rgba(hex: string, a: number): string {
  let prefix = rgbaPrefixes.get(hex);
  if (prefix === undefined) {
    const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
    prefix = m ? `rgba(${parseInt(m[1], 16)},${parseInt(m[2], 16)},${parseInt(m[3], 16)},` : "rgba(240,230,220,";
    rgbaPrefixes.set(hex, prefix);
  }
  return prefix + a + ")";
}

interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const LABEL_HALF_HEIGHT = 7;
const overlaps = (a: Box, b: Box) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;

function textBox(ctx: CanvasRenderingContext2D, text: string, x: number, y: number): Box {
  const half = ctx.measureText(text).width / 2 + 2;
  return { x0: x - half, y0: y - LABEL_HALF_HEIGHT, x1: x + half, y1: y + LABEL_HALF_HEIGHT };
}

// Furniture names, smallest piece first, each in the middle of its piece,
// else along its top or bottom edge, else left out: a name never lies over
// another name or the listener (a seat row on a riser, the listener's row).
function furnitureNames(ctx: CanvasRenderingContext2D, pieces: Array<{ name: string; rect: Box }>, listenerAt: Vec2): void {
  const taken: Box[] = [{ x0: listenerAt.x - 10, y0: listenerAt.y - 10, x1: listenerAt.x + 10, y1: listenerAt.y + 10 }];
  const area = (b: Box) => (b.x1 - b.x0) * (b.y1 - b.y0);
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  for (const { name, rect } of [...pieces].sort((a, b) => area(a.rect) - area(b.rect))) {
    const x = (rect.x0 + rect.x1) / 2;
    const rows = [(rect.y0 + rect.y1) / 2, rect.y0 + LABEL_HALF_HEIGHT + 1, rect.y1 - LABEL_HALF_HEIGHT - 1];
    const place = rows.map((y) => textBox(ctx, name, x, y)).find((box) => !taken.some((t) => overlaps(t, box)));
    if (!place) continue;
    taken.push(place);
    ctx.fillText(name, x, (place.y0 + place.y1) / 2);
  }
}

function furniture(ctx: CanvasRenderingContext2D, s: PlanScene, listenerAt: Vec2): void {
  const { room, fit, ink } = s;
  const named: Array<{ name: string; rect: Box }> = [];
  for (const o of room.objects ?? []) {
    const p = roomToScreen(fit, o.x, o.y + o.l);
    const w = Math.max(2, o.w * fit.s);
    const h = Math.max(2, o.l * fit.s);
    const overhead = o.z > 0.6 * room.height;
    const glass = o.material === "glass";
    ctx.beginPath();
    ctx.roundRect(p.x, p.y, w, h, Math.max(0, Math.min(4, w / 3, h / 3)));
    ctx.setLineDash(overhead ? [3, 4] : []);
    if (!overhead) {
      ctx.fillStyle = rgba(ink, glass ? 0.03 : 0.055);
      ctx.fill();
    }
    ctx.strokeStyle = rgba(ink, overhead ? 0.1 : glass ? 0.2 : 0.13);
    ctx.stroke();
    ctx.setLineDash([]);
    const name = o.name ? o.name[0].toUpperCase() + o.name.slice(1) : "";
    if (!overhead && name && w > name.length * 5.4 + 12 && h > 16) named.push({ name, rect: { x0: p.x, y0: p.y, x1: p.x + w, y1: p.y + h } });
  }
  ctx.fillStyle = rgba(ink, 0.45);
  furnitureNames(ctx, named, listenerAt);
}

function frame(ctx: CanvasRenderingContext2D, s: PlanScene, listenerAt: Vec2): void {
  const { room, fit, ink } = s;
  const x0 = fit.offX;
  const y0 = fit.offY;
  ctx.fillStyle = rgba(s.accent, 0.05);
  ctx.fillRect(x0, y0, fit.dw, fit.dh);
  ctx.strokeStyle = rgba(ink, 0.07);
  ctx.beginPath();
  for (let m = 1; m < room.width; m++) {
    ctx.moveTo(x0 + m * fit.s, y0);
    ctx.lineTo(x0 + m * fit.s, y0 + fit.dh);
  }
  for (let m = 1; m < room.length; m++) {
    ctx.moveTo(x0, y0 + fit.dh - m * fit.s);
    ctx.lineTo(x0 + fit.dw, y0 + fit.dh - m * fit.s);
  }
  ctx.stroke();
  furniture(ctx, s, listenerAt);
  ctx.strokeStyle = rgba(ink, 0.5);
  ctx.strokeRect(x0, y0, fit.dw, fit.dh);
  ctx.fillStyle = rgba(ink, 0.6);
  ctx.textBaseline = "middle";
  ctx.textAlign = "center";
  ctx.beginPath();
  ctx.moveTo(x0, y0 + fit.dh + 18);
  ctx.lineTo(x0 + fit.dw, y0 + fit.dh + 18);
  for (const x of [x0, x0 + fit.dw]) {
    ctx.moveTo(x, y0 + fit.dh + 14);
    ctx.lineTo(x, y0 + fit.dh + 22);
  }
  ctx.moveTo(x0 - 18, y0);
  ctx.lineTo(x0 - 18, y0 + fit.dh);
  ctx.stroke();
  ctx.fillText(`Width ${room.width.toFixed(1)} m`, x0 + fit.dw / 2, y0 + fit.dh + 30);
  ctx.save();
  ctx.translate(x0 - 28, y0 + fit.dh / 2);
  ctx.rotate(-Math.PI / 2);
  ctx.fillText(`Length ${room.length.toFixed(1)} m`, 0, 0);
  ctx.restore();
  ctx.fillText("FRONT", x0 + fit.dw / 2, y0 - 10);
  // Over a narrow room the ceiling's height moves right, clear of "FRONT".
  const ceiling = `Ceiling ${room.height.toFixed(1)} m`;
  const clear = x0 + fit.dw / 2 + ctx.measureText("FRONT").width / 2 + 10 + ctx.measureText(ceiling).width;
  ctx.textAlign = "right";
  ctx.fillText(ceiling, Math.max(x0 + fit.dw, clear), y0 - 10);
}

// Distance rings around the listener: they move only when the listener does.
function rings(ctx: CanvasRenderingContext2D, s: PlanScene, at: Vec2): void {
  ctx.setLineDash([1, 3]);
  ctx.strokeStyle = rgba(s.ink, 0.25);
  ctx.fillStyle = rgba(s.ink, 0.4);
  ctx.textAlign = "left";
  for (const m of [1, 2, 3]) {
    ctx.beginPath();
    ctx.arc(at.x, at.y, m * s.fit.s, 0, Math.PI * 2);
    ctx.stroke();
    // Rings too small to tell apart in a large room go unlabelled.
    if (s.fit.s >= 24) ctx.fillText(`${m} m`, at.x + m * s.fit.s + 3, at.y - 6);
  }
  ctx.setLineDash([]);
}

// The room and the rings: redrawn when the room, its fit, the theme or the
// listener's place changes.
export function drawRoomLayer(ctx: CanvasRenderingContext2D, s: PlanScene, listenerAt: Vec2): void {
  ctx.font = PLAN_FONT;
  frame(ctx, s, listenerAt);
  rings(ctx, s, listenerAt);
}

// The listener's glow at radius 1 around the origin: made once per colour
// and scaled to the sound's level each frame.
export function glowGradient(ctx: CanvasRenderingContext2D, accent: string): CanvasGradient {
  const g = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
  g.addColorStop(0, rgba(accent, 0.35));
  g.addColorStop(1, rgba(accent, 0));
  return g;
}

function listenerMark(ctx: CanvasRenderingContext2D, s: PlanScene, at: Vec2, glow: CanvasGradient): void {
  const { ink, accent, levels } = s;
  const radius = 22 + Math.min((levels.l + levels.r) / 2, 1) * 26;
  ctx.save();
  ctx.translate(at.x, at.y);
  ctx.scale(radius, radius);
  ctx.fillStyle = glow;
  ctx.beginPath();
  ctx.arc(0, 0, 1, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
  const tilt = (((levels.r - levels.l) / (levels.l + levels.r + 0.001)) * 5 * Math.PI) / 180;
  const a = (s.listener.azimuth * Math.PI) / 180 + tilt;
  ctx.fillStyle = accent;
  ctx.beginPath();
  ctx.arc(at.x, at.y, 7.5, 0, Math.PI * 2);
  ctx.fill();
  ctx.strokeStyle = accent;
  ctx.lineWidth = 2;
  ctx.beginPath();
  ctx.moveTo(at.x + 11 * Math.sin(a), at.y - 11 * Math.cos(a));
  ctx.lineTo(at.x + 22 * Math.sin(a), at.y - 22 * Math.cos(a));
  ctx.stroke();
  ctx.lineWidth = 1;
  if (s.ring) {
    ctx.setLineDash([3, 3]);
    ctx.strokeStyle = rgba(ink, 0.6);
    ctx.beginPath();
    ctx.arc(at.x, at.y, 19, 0, Math.PI * 2);
    ctx.stroke();
    ctx.setLineDash([]);
  }
}

export interface RayLine {
  path: Path2D;
  colour: string;
  alpha: number;
}

// The highlighted source's traced rays as ready paths: built once per set
// of rays, stroked every frame.
export function rayLines(rays: TracedRay[], fit: PlanFit, colour: string): RayLine[] {
  const opaque = rgba(colour, 1);
  return rays.map((ray) => {
    const mean = ray.energy.reduce((a, b) => a + b, 0) / Math.max(1, ray.energy.length);
    const path = new Path2D();
    ray.pts.forEach((p, i) => {
      const q = roomToScreen(fit, p[0], p[1]);
      if (i === 0) path.moveTo(q.x, q.y);
      else path.lineTo(q.x, q.y);
    });
    return { path, colour: opaque, alpha: 0.12 + 0.4 * mean };
  });
}

// What moves with the sound every frame: the listener's glow and heading,
// the rays and the sources' halos.
export function drawLive(ctx: CanvasRenderingContext2D, s: PlanScene, listenerAt: Vec2, lines: RayLine[], glow: CanvasGradient): void {
  listenerMark(ctx, s, listenerAt, glow);
  // One colour text for every line, its alpha apart: a colour text of its
  // own per line would be parsed again every frame.
  for (const line of lines) {
    ctx.strokeStyle = line.colour;
    ctx.globalAlpha = line.alpha;
    ctx.stroke(line.path);
  }
  ctx.globalAlpha = 1;
  const { levels, flash } = s;
  for (const src of s.sources) {
    if (src.muted) continue;
    const u = Math.min(1, Math.max(0, (src.azimuth + 90) / 180));
    const p = Math.max(flash, Math.min(levels.l * (1 - u) + levels.r * u, 1) * 0.7);
    if (p <= 0.01) continue;
    // A fixed colour at a varying alpha, as for the lines.
    ctx.fillStyle = src.colour;
    ctx.globalAlpha = 0.85 * p * 0.35;
    ctx.beginPath();
    ctx.arc(src.at.x, src.at.y, 17 + 26 * p, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

// Where a source's name goes: centred below an elevated source, above one
// in line with the listener, else beside it away from the listener. A name
// that would cross the room's outline there (a speaker at the wall, whose
// name would lie over the length mark or outside the room) goes centred
// below the mark instead, kept within the room.
export function sourceLabel(
  ctx: CanvasRenderingContext2D,
  fit: PlanFit,
  name: string,
  at: Vec2,
  elevated: boolean,
  listenerX: number,
): { x: number; y: number; align: CanvasTextAlign } {
  const left = fit.offX;
  const right = fit.offX + fit.dw;
  const inRoom = at.x >= left && at.x <= right && at.y >= fit.offY && at.y <= fit.offY + fit.dh;
  const width = ctx.measureText(name).width;
  const centred = (y: number) => {
    const half = width / 2 + 2;
    const x = inRoom && right - left > 2 * half ? Math.min(Math.max(at.x, left + half), right - half) : at.x;
    return { x, y, align: "center" as const };
  };
  if (elevated) return centred(at.y + 18);
  if (Math.abs(at.x - listenerX) <= 4) return centred(at.y - 14);
  const toLeft = at.x < listenerX;
  const fits = toLeft ? at.x - 11 - width >= left + 2 : at.x + 11 + width <= right - 2;
  if (!inRoom || fits) return toLeft ? { x: at.x - 11, y: at.y, align: "right" } : { x: at.x + 11, y: at.y, align: "left" };
  return centred(at.y + 18 <= fit.offY + fit.dh - 4 ? at.y + 18 : at.y - 16);
}

// The sources' marks and names over their halos: redrawn when the sources,
// the highlight, the drag or the listener's place changes.
export function drawMarksLayer(ctx: CanvasRenderingContext2D, s: PlanScene, listenerAt: Vec2): void {
  const { ink } = s;
  ctx.font = PLAN_FONT;
  ctx.textBaseline = "middle";
  for (const src of s.sources) {
    const { x, y } = src.at;
    if (s.dragId === src.id) {
      ctx.setLineDash([3, 3]);
      ctx.strokeStyle = rgba(ink, 0.5);
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(listenerAt.x, listenerAt.y);
      ctx.stroke();
    }
    if (s.highlight === src.id || s.dragId === src.id) {
      ctx.setLineDash(s.dragId === src.id ? [] : [3, 3]);
      ctx.strokeStyle = src.colour;
      ctx.beginPath();
      ctx.arc(x, y, 12, 0, Math.PI * 2);
      ctx.stroke();
    }
    ctx.setLineDash([]);
    if (src.elevation > 20) {
      ctx.setLineDash([2, 2]);
      ctx.strokeStyle = src.colour;
      ctx.beginPath();
      ctx.arc(x, y, 9, 0, Math.PI * 2);
      ctx.stroke();
      ctx.setLineDash([]);
    }
    ctx.fillStyle = src.muted ? rgba(ink, 0.3) : src.colour;
    ctx.strokeStyle = src.colour;
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(x, y, 6, 0, Math.PI * 2);
    ctx.fill();
    ctx.stroke();
    ctx.lineWidth = 1;
    ctx.fillStyle = rgba(ink, src.muted ? 0.45 : 0.85);
    const label = sourceLabel(ctx, s.fit, src.name, src.at, src.elevation > 20, listenerAt.x);
    ctx.textAlign = label.align;
    ctx.fillText(src.name, label.x, label.y);
  }
  if (s.roomSources) {
    for (const rs of s.room.sources) {
      const p = roomToScreen(s.fit, rs.x, rs.y);
      ctx.fillStyle = s.accent;
      ctx.beginPath();
      ctx.arc(p.x, p.y, 8, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = "#1d1612";
      ctx.textAlign = "center";
      ctx.fillText(rs.id === 0 ? "L" : "R", p.x, p.y + 1);
    }
  }
}

