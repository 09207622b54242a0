import { clamp } from "../store/local";

// The 3D view's orbiting camera: projection, fitting the room into the
// view, and the pointer's ray onto a horizontal plane.

export type V3 = [number, number, number];

export interface Camera {
  az: number;
  el: number;
  zoom: number;
  auto: boolean;
}

export interface RoomSize {
  width: number;
  length: number;
  height: number;
}

export interface Basis {
  c: V3;
  f: V3;
  r: V3;
  u: V3;
  D: number;
}

export interface Fit {
  k: number;
  ox: number;
  oy: number;
}

export const initialCamera = (): Camera => ({ az: -28, el: 26, zoom: 1, auto: true });

const sub = (a: V3, b: V3): V3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const dot = (a: V3, b: V3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: V3, b: V3): V3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const norm = (a: V3): V3 => {
  const n = Math.hypot(a[0], a[1], a[2]) || 1;
  return [a[0] / n, a[1] / n, a[2] / n];
};
const rad = (deg: number) => (deg * Math.PI) / 180;

// The camera's angles at t seconds, with the slow drift while auto is on.
export function viewAngles(cam: Camera, t: number): { az: number; el: number } {
  if (!cam.auto) return { az: cam.az, el: cam.el };
  return { az: cam.az + 11 * Math.sin((2 * Math.PI * t) / 46), el: cam.el + 2.5 * Math.sin((2 * Math.PI * t) / 63) };
}

export function basis(room: RoomSize, az: number, el: number): Basis {
  const m: V3 = [room.width / 2, room.length / 2, room.height / 2];
  const D = 1.8 * Math.max(room.width, room.length, 1.5 * room.height);
  const a = rad(az);
  const e = rad(el);
  const c: V3 = [m[0] + D * Math.sin(a) * Math.cos(e), m[1] - D * Math.cos(a) * Math.cos(e), m[2] + D * Math.sin(e)];
  const f = norm(sub(m, c));
  const r = norm(cross(f, [0, 0, 1]));
  return { c, f, r, u: cross(r, f), D };
}

export function project(b: Basis, p: V3, aspect: number): V3 {
  const d = sub(p, b.c);
  const z = Math.max(0.05, dot(d, b.f));
  return [(dot(d, b.r) * 2.2) / aspect / z, (dot(d, b.u) * 2.2) / z, z];
}

export function corners(room: RoomSize): V3[] {
  const out: V3[] = [];
  for (const x of [0, room.width]) for (const y of [0, room.length]) for (const z of [0, room.height]) out.push([x, y, z]);
  return out;
}

// Scale and offset that fit the room's corners between the insets.
export function fitView(b: Basis, room: RoomSize, aspect: number, vh: number, top: number, bottom: number, zoom: number): Fit & { z0: number; z1: number } {
  const pts = corners(room).map((p) => project(b, p, aspect));
  const range = (i: number) => [Math.min(...pts.map((p) => p[i])), Math.max(...pts.map((p) => p[i]))];
  const [x0, x1] = range(0);
  const [y0, y1] = range(1);
  const [z0, z1] = range(2);
  const lo = -1 + (2 * bottom) / vh;
  const hi = 1 - (2 * top) / vh;
  const k = Math.min(1.84 / (x1 - x0), (Math.max(0.2, hi - lo) * 0.92) / (y1 - y0)) * zoom;
  return { k, ox: (-(x0 + x1) / 2) * k, oy: (hi + lo) / 2 - ((y0 + y1) / 2) * k, z0, z1 };
}

// The point of the horizontal plane at the given height under the pixel.
export function screenToPlane(b: Basis, fit: Fit, px: number, py: number, vw: number, vh: number, height: number): V3 | null {
  const aspect = vw / vh;
  const nx = (px / vw) * 2 - 1;
  const ny = 1 - (py / vh) * 2;
  const a = (((nx - fit.ox) / fit.k) * aspect) / 2.2;
  const bb = (ny - fit.oy) / fit.k / 2.2;
  const g: V3 = [b.f[0] + a * b.r[0] + bb * b.u[0], b.f[1] + a * b.r[1] + bb * b.u[1], b.f[2] + a * b.r[2] + bb * b.u[2]];
  if (Math.abs(g[2]) < 1e-6) return null;
  const s = (height - b.c[2]) / g[2];
  if (!(s > 0)) return null;
  return [b.c[0] + s * g[0], b.c[1] + s * g[1], b.c[2] + s * g[2]];
}

// Pixel position of a room point.
export function toPixels(b: Basis, fit: Fit, p: V3, vw: number, vh: number): { x: number; y: number; z: number } {
  const [x, y, z] = project(b, p, vw / vh);
  return { x: ((x * fit.k + fit.ox + 1) / 2) * vw, y: ((1 - (y * fit.k + fit.oy)) / 2) * vh, z };
}

export function orbit(start: Camera, dx: number, dy: number): Camera {
  return { ...start, auto: false, az: start.az - 0.35 * dx, el: clamp(start.el + 0.3 * dy, 6, 84) };
}

export function zoomBy(zoom: number, deltaY: number): number {
  return clamp(zoom * Math.exp(-0.0012 * deltaY), 0.6, 2.4);
}
