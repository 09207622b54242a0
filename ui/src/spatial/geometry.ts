import { clamp } from "../store/local";
import type { ReflectionPath, Vec2, VirtualRoom } from "./types";

// Plan geometry shared by the plan and 3D views and the workspace.

export interface Insets {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface PlanFit {
  s: number;
  dw: number;
  dh: number;
  offX: number;
  offY: number;
}

export function fitRoom(width: number, length: number, vw: number, vh: number, insets: Insets): PlanFit {
  const c = Math.max(1, vw - insets.left - insets.right);
  const u = Math.max(1, vh - insets.top - insets.bottom);
  const s = Math.min(c / width, u / length);
  const dw = width * s;
  const dh = length * s;
  return { s, dw, dh, offX: insets.left + (c - dw) / 2, offY: insets.top + (u - dh) / 2 };
}

export const roomToScreen = (fit: PlanFit, x: number, y: number): Vec2 => ({
  x: fit.offX + x * fit.s,
  y: fit.offY + fit.dh - y * fit.s,
});

export function screenToRoom(fit: PlanFit, room: Pick<VirtualRoom, "width" | "length">, px: number, py: number): Vec2 {
  return {
    x: clamp((px - fit.offX) / fit.s, 0.15, room.width - 0.15),
    y: clamp((fit.dh - (py - fit.offY)) / fit.s, 0.15, room.length - 0.15),
  };
}

export function widthToSpread(v: number): number {
  return v < 0.5 ? 0.2 + 1.6 * v : 1 + 2 * (v - 0.5);
}

// How far from the listener a direction reaches before a wall inset by `inset`.
function wallDistance(gx: number, gy: number, lx: number, ly: number, width: number, length: number, inset: number): number {
  const axis = (g: number, l: number, size: number) =>
    g > 0.0001 ? (size - inset - l) / g : g < -0.0001 ? (inset - l) / g : Infinity;
  return Math.min(axis(gx, lx, width), axis(gy, ly, length));
}

const reach = (gx: number, gy: number, lx: number, ly: number, width: number, length: number) =>
  Math.max(0.3, wallDistance(gx, gy, lx, ly, width, length, 0.2));

function direction(x: number, y: number, lx: number, ly: number) {
  const vx = x - lx;
  const vy = y - ly;
  const d = Math.hypot(vx, vy) || 0.001;
  return { d, gx: vx / d, gy: vy / d };
}

// Where a mixer source at world (x, y) is drawn for the given spread.
export function spreadPosition(x: number, y: number, lx: number, ly: number, spread: number, width: number, length: number): Vec2 {
  const { d, gx, gy } = direction(x, y, lx, ly);
  // A source on the listener has no direction to spread along.
  if (gx === 0 && gy === 0) return { x: clamp(lx, 0.15, width - 0.15), y: clamp(ly, 0.15, length - 0.15) };
  const S = reach(gx, gy, lx, ly, width, length);
  let r = spread <= 1 ? d * spread : d + Math.max(0, S - d) * Math.min(1, spread - 1);
  r = Math.max(0.3, Math.min(S, r));
  return {
    x: clamp(lx + r * gx, 0.15, width - 0.15),
    y: clamp(ly + r * gy, 0.15, length - 0.15),
  };
}

// The world position a source must take to be drawn at (px, py). Where the
// spread draws every distance at the wall (spread ≥ 2) the source keeps
// its distance from the listener and takes the pointer's direction.
export function unspreadPosition(
  px: number,
  py: number,
  lx: number,
  ly: number,
  spread: number,
  width: number,
  length: number,
  currentDistance: number,
): Vec2 {
  const { d: r, gx, gy } = direction(px, py, lx, ly);
  const S = reach(gx, gy, lx, ly, width, length);
  const k = spread > 1 ? Math.min(1, spread - 1) : 0;
  let d: number;
  if (spread <= 1) d = r / Math.max(spread, 0.01);
  else if (k >= 1) d = currentDistance;
  // Nearer than the reach times (spread − 1) cannot be drawn: keep the direction.
  else d = r >= S ? r : Math.max(0.01, (r - S * k) / (1 - k));
  // Stay inside the room along the pointer's direction.
  d = Math.min(d, Math.max(0, wallDistance(gx, gy, lx, ly, width, length, 0.1)));
  return {
    x: clamp(lx + d * gx, 0.1, width - 0.1),
    y: clamp(ly + d * gy, 0.1, length - 0.1),
  };
}

export function foldCoordinate(v: number, size: number): number {
  const period = 2 * size;
  const m = ((v % period) + period) % period;
  return m <= size ? m : period - m;
}

type P3 = [number, number, number];

// The points of a reflection path inside the room, from the source to the listener.
export function unfoldReflectionPath(listener: P3, image: P3, dims: P3): P3[] {
  const ts = [0, 1];
  for (let axis = 0; axis < 3; axis++) {
    const a = listener[axis];
    const b = image[axis];
    const size = dims[axis];
    if (Math.abs(b - a) <= 1e-6 || !(size > 0)) continue;
    const lo = Math.min(a, b);
    const hi = Math.max(a, b);
    for (let m = Math.floor(lo / size) - 1; m <= Math.ceil(hi / size) + 1; m++) {
      const t = (m * size - a) / (b - a);
      if (t > 1e-6 && t < 1 - 1e-6) ts.push(t);
    }
  }
  ts.sort((p, q) => p - q);
  const kept: number[] = [];
  for (const t of ts) if (kept.length === 0 || t - kept[kept.length - 1] > 1e-6) kept.push(t);
  const points = kept.map(
    (t) => [0, 1, 2].map((axis) => foldCoordinate(listener[axis] + t * (image[axis] - listener[axis]), dims[axis])) as P3,
  );
  return points.reverse();
}

export function occlusionFactor(path: Pick<ReflectionPath, "occlusion">): number {
  const o = path.occlusion;
  if (!Array.isArray(o) || o.length < 3) return 1;
  return (o[0] + 2 * o[1] + o[2]) / 4;
}

const REFLECTIVITY: Record<string, number> = {
  concrete: 0.92,
  glass: 0.86,
  brick: 0.8,
  wood: 0.5,
  carpet: 0.22,
  curtain: 0.12,
};

// Width and Depth for a newly applied room.
export function roomDefaultMix(room: VirtualRoom): { width01: number; reverb01: number } {
  const volume = Math.max(8, room.width * room.length * room.height);
  const a = room.absorption;
  const c = [a.walls, a.floor, a.ceiling].reduce((sum, m) => sum + (REFLECTIVITY[m] ?? 0.5), 0) / 3;
  const u = clamp((Math.log(volume) - 5) * 0.06, 0, 0.3);
  return { width01: 0.5, reverb01: clamp(0.1 + 0.55 * c + u, 0.05, 0.95) };
}
