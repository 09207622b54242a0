import { clamp } from "../store/local";
import { type PlanFit, occlusionFactor, roomToScreen, unfoldReflectionPath } from "./geometry";
import type { PulsePath } from "./pulse_layer";
import type { ReflectionPath, TracedRay, Vec2, VirtualRoom } from "./types";

// The plan's pulse paths: early reflections unfolded into the room, and
// every third traced ray of each source.

type P3 = [number, number, number];

const finite3 = (p: unknown): p is P3 => Array.isArray(p) && p.length >= 3 && p.slice(0, 3).every((v) => Number.isFinite(v));

export function largestGain(paths: ReflectionPath[]): number {
  const largest = Math.max(0, ...paths.map((p) => (Number.isFinite(p.gain) ? p.gain : 0)));
  return largest > 0 ? largest : 1;
}

export function reflectionPulsePaths(paths: ReflectionPath[], room: VirtualRoom, listener: Vec2, fit: PlanFit): PulsePath[] {
  const out: PulsePath[] = [];
  const dims: P3 = [room.width, room.length, room.height];
  const at: P3 = [listener.x, listener.y, room.listener.z];
  const largest = largestGain(paths);
  for (const path of paths) {
    if (!finite3(path.image)) continue;
    const occlusion = occlusionFactor(path);
    if (occlusion < 0.05) continue;
    const points = unfoldReflectionPath(at, path.image, dims);
    if (points.length < 2) continue;
    const px = points.map((p) => roomToScreen(fit, p[0], p[1]));
    const metres = Math.max(0.05, Math.hypot(path.image[0] - at[0], path.image[1] - at[1], path.image[2] - at[2]));
    out.push({
      points: px,
      gain: clamp((path.gain / largest) * occlusion, 0.04, 1),
      order: path.bounce_count,
      pan: clamp(0.5 + (px[0].x - px[px.length - 1].x) / fit.dw, 0, 1),
      metres,
    });
  }
  return out;
}

export const meanEnergy = (ray: TracedRay) =>
  ray.energy.length ? ray.energy.reduce((a, b) => a + b, 0) / ray.energy.length : 0;

export function validRays(rays: TracedRay[]): TracedRay[] {
  return rays.filter((r) => r && Array.isArray(r.pts) && r.pts.length >= 2 && r.pts.every(finite3) && Array.isArray(r.energy));
}

// Rays counted per source in arrival order; index 0, 3, 6 … pulse.
export function everyThirdRay(rays: TracedRay[]): TracedRay[] {
  const seen = new Map<number, number>();
  return rays.filter((ray) => {
    const n = seen.get(ray.source) ?? 0;
    seen.set(ray.source, n + 1);
    return n % 3 === 0;
  });
}

export function rayPulsePaths(rays: TracedRay[], room: VirtualRoom, listener: Vec2, fit: PlanFit): PulsePath[] {
  const scale = Math.min(1, 12 / Math.max(room.width, room.length, room.height));
  const lx = roomToScreen(fit, listener.x, listener.y).x;
  return everyThirdRay(validRays(rays)).map((ray) => {
    const points = ray.pts.map((p) => roomToScreen(fit, p[0], p[1]));
    let length = 0;
    for (let i = 1; i < ray.pts.length; i++) {
      const a = ray.pts[i - 1];
      const b = ray.pts[i];
      length += Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
    }
    return {
      points,
      gain: clamp(0.55 * meanEnergy(ray), 0.04, 1),
      order: ray.pts.length - 1,
      pan: clamp(0.5 + (points[0].x - lx) / Math.max(fit.dw, 1), 0, 1),
      metres: Math.max(0.05, length * scale),
    };
  });
}
