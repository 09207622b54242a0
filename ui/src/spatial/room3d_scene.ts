import { clamp } from "../store/local";
import { type Basis, type Fit, type V3, project } from "./camera";
import type { DisplaySource } from "./display";
import { GrowingBuffer, parseColour } from "./gl";
import type { TimedHit } from "./pulse_layer";
import type { TracedRay, VirtualRoom } from "./types";

// Builds the 3D view's four vertex lists for one frame. Points are
// projected here, on the CPU: each vertex is clip x, y, colour r, g, b,
// alpha, size in device pixels and kind (0 disc, 1 glow, 2 ring, 3 line or fill).

export const STRIDE = 8;
export type RGB = [number, number, number];

export interface Palette {
  ink: RGB;
  ink2: RGB;
  accent: RGB;
  metal: RGB;
}

export interface Lists {
  fills: GrowingBuffer;
  lines: GrowingBuffer;
  glows: GrowingBuffer;
  points: GrowingBuffer;
}

export interface Label {
  text: string;
  x: number;
  y: number;
  kind: "dim" | "name" | "you";
}

export interface PulsePath3 {
  points: V3[];
  cumulative: number[];
  metres: number;
  gain: number;
  order: number;
  pan: number;
}

export interface RayPulse3 {
  points: V3[];
  cumulative: number[];
  metres: number;
  source: number;
  energy: number[];
}

export interface SceneInput {
  room: VirtualRoom;
  b: Basis;
  fit: Fit & { z0: number; z1: number };
  vw: number;
  vh: number;
  ratio: number;
  zoom: number;
  palette: Palette;
  listener: { x: number; y: number; azimuth: number };
  listenerHovered: boolean;
  sources: Array<DisplaySource & { at: V3 }>;
  highlight: number | null;
  rays: TracedRay[];
  reflections: PulsePath3[];
  rayPulses: RayPulse3[];
  hits: TimedHit[];
  now: number;
  flash: number;
  levels: { l: number; r: number };
  showRays: boolean;
}

const colourCache = new Map<string, RGB>();
export function sourceColour(text: string, accent: RGB): RGB {
  let c = colourCache.get(text);
  if (!c) {
    c = parseColour(text, accent);
    colourCache.set(text, c);
  }
  return c;
}

export function newLists(): Lists {
  return { fills: new GrowingBuffer(STRIDE), lines: new GrowingBuffer(STRIDE), glows: new GrowingBuffer(STRIDE), points: new GrowingBuffer(STRIDE) };
}

export const PULSE_SPEED = 343 / 55;
const GAP = 0.045;

// The point `d` metres along a path, written into `out` (reused per frame).
export function along(path: { points: V3[]; cumulative: number[] }, d: number, out: V3 = [0, 0, 0]): V3 {
  let i = 1;
  while (i < path.cumulative.length - 1 && path.cumulative[i] < d) i++;
  const seg = path.cumulative[i] - path.cumulative[i - 1] || 1;
  const t = clamp((d - path.cumulative[i - 1]) / seg, 0, 1);
  const a = path.points[i - 1];
  const b = path.points[i];
  out[0] = a[0] + (b[0] - a[0]) * t;
  out[1] = a[1] + (b[1] - a[1]) * t;
  out[2] = a[2] + (b[2] - a[2]) * t;
  return out;
}

const scratch: V3 = [0, 0, 0];

export function cumulative(points: V3[]): number[] {
  const out = [0];
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    out.push(out[i - 1] + Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]));
  }
  return out;
}

// The arrival pulse at the listener: hits reaching it along the direct path.
export function arrivalPulse(hits: TimedHit[], now: number, reflections: PulsePath3[]): number {
  const direct = reflections.filter((p) => p.order === 0).map((p) => p.metres);
  if (direct.length === 0) return 0;
  const travel = Math.min(...direct) / PULSE_SPEED;
  let p = 0;
  for (const hit of hits) {
    const a = now - hit.t - travel;
    if (a >= 0) p += hit.strength * Math.exp(-a / 0.18);
  }
  return Math.min(1, p);
}

export function buildScene(s: SceneInput, lists: Lists, labels: Label[]): void {
  const { room, b, fit, vw, vh, ratio, palette } = s;
  const aspect = vw / vh;
  const D = b.D;
  const sizeScale = Math.sqrt(s.zoom);
  lists.fills.reset();
  lists.lines.reset();
  lists.glows.reset();
  lists.points.reset();
  labels.length = 0;
  // Projection without allocations: this runs for every vertex of every frame.
  const [cx, cy, cz] = b.c;
  const [fx, fy, fz] = b.f;
  const [rx, ry, rz] = b.r;
  const [ux, uy, uz] = b.u;
  const clipX = (dx: number, dy: number, dz: number, z: number) => (((dx * rx + dy * ry + dz * rz) * 2.2) / aspect / z) * fit.k + fit.ox;
  const clipY = (dx: number, dy: number, dz: number, z: number) => (((dx * ux + dy * uy + dz * uz) * 2.2) / z) * fit.k + fit.oy;
  const clip = (p: V3): [number, number, number] => {
    const dx = p[0] - cx;
    const dy = p[1] - cy;
    const dz = p[2] - cz;
    const z = Math.max(0.05, dx * fx + dy * fy + dz * fz);
    return [clipX(dx, dy, dz, z), clipY(dx, dy, dz, z), z];
  };
  const vert = (list: GrowingBuffer, p: V3, c: RGB, a: number, size: number, kind: number) => {
    const dx = p[0] - cx;
    const dy = p[1] - cy;
    const dz = p[2] - cz;
    const z = Math.max(0.05, dx * fx + dy * fy + dz * fz);
    const grow = kind === 3 ? 1 : (1 + (D / z - 1) * 0.55) * sizeScale;
    list.push8(clipX(dx, dy, dz, z), clipY(dx, dy, dz, z), c[0], c[1], c[2], a, size * ratio * grow, kind);
  };
  const line = (p: V3, q: V3, c: RGB, a: number) => {
    vert(lists.lines, p, c, a, 1, 3);
    vert(lists.lines, q, c, a, 1, 3);
  };
  const toPx = (p: V3) => {
    const [x, y] = clip(p);
    return { x: ((x + 1) / 2) * vw, y: ((1 - y) / 2) * vh };
  };
  const W = room.width;
  const L = room.length;
  const H = room.height;
  const { ink, ink2, accent, metal } = palette;

  // 1. Floor, grid, rings, edges.
  const quad = (list: GrowingBuffer, p: V3[], c: RGB, a: number) => {
    for (const i of [0, 1, 2, 0, 2, 3]) vert(list, p[i], c, a, 1, 3);
  };
  quad(lists.fills, [[0, 0, 0], [W, 0, 0], [W, L, 0], [0, L, 0]], ink, 0.035);
  for (let x = 1; x < W; x++) line([x, 0, 0], [x, L, 0], ink2, 0.1);
  for (let y = 1; y < L; y++) line([0, y, 0], [W, y, 0], ink2, 0.1);
  for (const r of [1, 2, 3]) {
    for (let i = 0; i < 48; i++) {
      const a0 = (i / 48) * Math.PI * 2;
      const a1 = ((i + 1) / 48) * Math.PI * 2;
      line([s.listener.x + r * Math.cos(a0), s.listener.y + r * Math.sin(a0), 0], [s.listener.x + r * Math.cos(a1), s.listener.y + r * Math.sin(a1), 0], ink, 0.16);
    }
  }
  const shade = (p: V3) => {
    const z = project(b, p, aspect)[2];
    return 0.55 + 0.45 * (1 - clamp((z - fit.z0) / (fit.z1 - fit.z0 || 1), 0, 1));
  };
  const corner = (i: number): V3 => [i & 1 ? W : 0, i & 2 ? L : 0, i & 4 ? H : 0];
  for (let i = 0; i < 8; i++) {
    for (const bit of [1, 2, 4]) {
      if (i & bit) continue;
      const p = corner(i);
      const q = corner(i | bit);
      line(p, q, ink, 0.42 * shade([(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2]));
    }
  }

  // 2. Furniture.
  const camPlan = Math.hypot(b.c[0] - s.listener.x, b.c[1] - s.listener.y);
  for (const o of room.objects ?? []) {
    const overhead = o.z > 0.6 * H;
    const centre = Math.hypot(b.c[0] - (o.x + o.w / 2), b.c[1] - (o.y + o.l / 2));
    const alpha = (overhead ? 0.16 : o.material === "glass" ? 0.26 : 0.3) * (centre < camPlan - 1.5 ? 0.35 : 1);
    const rect = (z: number): V3[] => [[o.x, o.y, z], [o.x + o.w, o.y, z], [o.x + o.w, o.y + o.l, z], [o.x, o.y + o.l, z]];
    const top = rect(o.z + o.h);
    for (let i = 0; i < 4; i++) line(top[i], top[(i + 1) % 4], ink, alpha);
    if (!overhead) {
      const bottom = rect(o.z);
      for (let i = 0; i < 4; i++) {
        line(bottom[i], bottom[(i + 1) % 4], ink, alpha * 0.7);
        line(bottom[i], top[i], ink, alpha * 0.8);
      }
      quad(lists.fills, top, ink, alpha * 0.15);
    }
  }

  // 3. Dimension labels at the edges nearest the camera.
  const nearX = b.c[0] < W / 2 ? 0 : W;
  const nearY = b.c[1] < L / 2 ? 0 : L;
  labels.push({ text: `Width ${W.toFixed(1)} m`, ...toPx([W / 2, nearY, 0]), kind: "dim" });
  labels.push({ text: `Length ${L.toFixed(1)} m`, ...toPx([nearX, L / 2, 0]), kind: "dim" });
  labels.push({ text: `Height ${H.toFixed(1)} m`, ...toPx([nearX, nearY, H / 2]), kind: "dim" });
  const front = toPx([W / 2, L, H]);
  labels.push({ text: "FRONT", x: front.x, y: front.y - 10, kind: "dim" });

  // 4. Traced rays of the highlighted source.
  const hl = s.sources.find((src) => src.id === s.highlight);
  if (hl) {
    const c = sourceColour(hl.colour, accent);
    for (const ray of s.rays) {
      if (ray.source !== hl.id) continue;
      for (let i = 1; i < ray.pts.length; i++) line(ray.pts[i - 1], ray.pts[i], c, 0.1 + 0.4 * (ray.energy[i] ?? 0));
    }
  }

  // 5. Mixer sources.
  for (const src of s.sources) {
    const c = src.muted ? ink : sourceColour(src.colour, accent);
    line(src.at, [src.at[0], src.at[1], 0], c, 0.35);
    vert(lists.points, [src.at[0], src.at[1], 0], c, 0.5, 4, 0);
    if (!src.muted) {
      const u = clamp((src.azimuth + 90) / 180, 0, 1);
      const strength = Math.max(s.flash, Math.min(1, s.levels.l * (1 - u) + s.levels.r * u) * 0.7);
      if (strength > 0.01) vert(lists.glows, src.at, c, 0.8 * strength, 30 + 44 * strength, 1);
    }
    vert(lists.points, src.at, c, src.muted ? 0.3 : 0.95, 10, 0);
    if (src.id === s.highlight) {
      vert(lists.points, src.at, c, 0.9, 24, 2);
      const p = toPx(src.at);
      labels.push({ text: src.name, x: p.x, y: p.y - 14, kind: "name" });
    }
  }

  // 6. The room's own sources when the mixer has none.
  if (s.sources.length === 0) {
    for (const rs of room.sources) {
      line([rs.x, rs.y, rs.z], [rs.x, rs.y, 0], metal, 0.35);
      vert(lists.points, [rs.x, rs.y, rs.z], metal, 0.95, 10, 0);
    }
  }

  // 7. The listener.
  const lz = room.listener.z;
  const lp: V3 = [s.listener.x, s.listener.y, lz];
  const a = (s.listener.azimuth * Math.PI) / 180;
  const pulse = s.showRays ? arrivalPulse(s.hits, s.now, s.reflections) : 0;
  const mean = Math.min(1, (s.levels.l + s.levels.r) / 2);
  line(lp, [lp[0], lp[1], 0], ink, 0.35);
  line(lp, [lp[0] + 0.7 * Math.sin(a), lp[1] + 0.7 * Math.cos(a), lz], accent, 0.9);
  vert(lists.glows, lp, accent, 0.12 + 0.35 * pulse + 0.12 * mean, 44 + 30 * pulse, 1);
  vert(lists.points, lp, metal, 1, 12, 0);
  vert(lists.points, lp, ink, 0.32 + 0.45 * pulse, 30 + 18 * pulse, 2);
  if (s.listenerHovered) vert(lists.points, lp, ink, 0.6, 40, 2);
  const you = toPx(lp);
  labels.push({ text: "YOU", x: you.x, y: you.y + 22, kind: "you" });

  if (!s.showRays) return;
  // 8. Pulses on reflection paths.
  for (const path of s.reflections) {
    for (const hit of s.hits) {
      const level = s.levels.l * (1 - path.pan) + s.levels.r * path.pan;
      const e = Math.min(1, hit.strength * (0.45 + 1.3 * level));
      for (let k = 0; k < 3; k++) {
        const travelled = (s.now - hit.t - GAP * k) * PULSE_SPEED;
        if (travelled < 0 || travelled > path.metres) continue;
        const tail = 1 - k / 3;
        const al = path.gain * e * tail * tail * (path.order === 0 ? 0.85 : 0.6);
        if (al < 0.004) continue;
        const p = along(path, (travelled / path.metres) * path.cumulative[path.cumulative.length - 1], scratch);
        const size = (path.order === 0 ? 5.5 : 4.5) * (0.6 + 0.4 * tail);
        vert(lists.points, p, accent, Math.min(1, 1.3 * al), size, 0);
        vert(lists.glows, p, accent, 0.55 * al, size * 2.6, 1);
      }
    }
  }
  // 9. Pulses on every third traced ray.
  const speed = PULSE_SPEED * Math.max(1, Math.max(W, L, H) / 12);
  for (const ray of s.rayPulses) {
    const src = s.sources.find((x) => x.id === ray.source);
    const c = src ? sourceColour(src.colour, accent) : accent;
    for (const hit of s.hits) {
      const travelled = (s.now - hit.t) * speed;
      if (travelled < 0 || travelled > ray.metres) continue;
      let seg = 1;
      while (seg < ray.cumulative.length - 1 && ray.cumulative[seg] < travelled) seg++;
      const al = Math.min(1, hit.strength) * (ray.energy[seg] ?? 0) * 0.7;
      if (al < 0.01) continue;
      const p = along(ray, travelled, scratch);
      vert(lists.points, p, c, al, 4, 0);
      vert(lists.glows, p, c, 0.4 * al, 11, 1);
    }
  }
}
