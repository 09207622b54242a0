import type { DisplaySource } from "./display";
import type { PlanFit } from "./geometry";
import { roomToScreen } from "./geometry";
import type { TracedRay, Vec2, VirtualRoom } from "./types";

// Draws the plan: floor, grid, furniture, rings, listener and sources.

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

const rgba = (hex: string, a: number) => {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
  if (!m) return `rgba(240,230,220,${a})`;
  return `rgba(${parseInt(m[1], 16)},${parseInt(m[2], 16)},${parseInt(m[3], 16)},${a})`;
};

function furniture(ctx: CanvasRenderingContext2D, s: PlanScene): void {
  const { room, fit, ink } = s;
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
    if (!overhead && name && w > name.length * 5.4 + 12 && h > 16) {
      ctx.fillStyle = rgba(ink, 0.45);
      ctx.textAlign = "center";
      ctx.textBaseline = "middle";
      ctx.fillText(name, p.x + w / 2, p.y + h / 2);
    }
  }
}

function frame(ctx: CanvasRenderingContext2D, s: PlanScene): void {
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
  furniture(ctx, s);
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
  ctx.textAlign = "right";
  ctx.fillText(`Ceiling ${room.height.toFixed(1)} m`, x0 + fit.dw, y0 - 10);
}

function listenerMark(ctx: CanvasRenderingContext2D, s: PlanScene, at: Vec2): void {
  const { ink, accent, levels } = s;
  ctx.setLineDash([1, 3]);
  ctx.strokeStyle = rgba(ink, 0.25);
  ctx.fillStyle = rgba(ink, 0.4);
  ctx.textAlign = "left";
  for (const m of [1, 2, 3]) {
    ctx.beginPath();
    ctx.arc(at.x, at.y, m * s.fit.s, 0, Math.PI * 2);
    ctx.stroke();
    // Rings too small to tell apart in a large room go unlabelled.
    if (s.fit.s >= 24) ctx.fillText(`${m} m`, at.x + m * s.fit.s + 3, at.y - 6);
  }
  ctx.setLineDash([]);
  const glow = 22 + Math.min((levels.l + levels.r) / 2, 1) * 26;
  const g = ctx.createRadialGradient(at.x, at.y, 0, at.x, at.y, glow);
  g.addColorStop(0, rgba(accent, 0.35));
  g.addColorStop(1, rgba(accent, 0));
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(at.x, at.y, glow, 0, Math.PI * 2);
  ctx.fill();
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

function sources(ctx: CanvasRenderingContext2D, s: PlanScene, listenerAt: Vec2): void {
  const { ink, levels, flash } = s;
  for (const ray of s.rayLines) {
    const mean = ray.energy.reduce((a, b) => a + b, 0) / Math.max(1, ray.energy.length);
    ctx.strokeStyle = rgba(s.rayColour, 0.12 + 0.4 * mean);
    ctx.beginPath();
    ray.pts.forEach((p, i) => {
      const q = roomToScreen(s.fit, p[0], p[1]);
      if (i === 0) ctx.moveTo(q.x, q.y);
      else ctx.lineTo(q.x, q.y);
    });
    ctx.stroke();
  }
  for (const src of s.sources) {
    if (src.muted) continue;
    const u = Math.min(1, Math.max(0, (src.azimuth + 90) / 180));
    const p = Math.max(flash, Math.min(levels.l * (1 - u) + levels.r * u, 1) * 0.7);
    if (p <= 0.01) continue;
    ctx.fillStyle = rgba(src.colour, 0.85 * p * 0.35);
    ctx.beginPath();
    ctx.arc(src.at.x, src.at.y, 17 + 26 * p, 0, Math.PI * 2);
    ctx.fill();
  }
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
    if (src.elevation > 20) {
      ctx.textAlign = "center";
      ctx.fillText(src.name, x, y + 18);
    } else if (Math.abs(x - listenerAt.x) <= 4) {
      ctx.textAlign = "center";
      ctx.fillText(src.name, x, y - 14);
    } else if (x < listenerAt.x) {
      ctx.textAlign = "right";
      ctx.fillText(src.name, x - 11, y);
    } else {
      ctx.textAlign = "left";
      ctx.fillText(src.name, x + 11, y);
    }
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

export function drawPlan(ctx: CanvasRenderingContext2D, s: PlanScene): void {
  ctx.font = "11px system-ui, sans-serif";
  frame(ctx, s);
  const at = roomToScreen(s.fit, s.listener.x, s.listener.y);
  listenerMark(ctx, s, at);
  sources(ctx, s, at);
}
