import { BeatDetector, type Hit } from "./beat";
import { GrowingBuffer, compileProgram, cssVar, parseColour, webgl2 } from "./gl";
import { onLevels } from "./levels";
import type { Vec2 } from "./types";

// Light pulses running along the sound's paths over the plan, in time with
// the music's low hits: one upload and one draw call per frame.

export interface PulsePath {
  points: Vec2[];
  gain: number;
  order: number;
  pan: number;
  metres: number;
}

export const SLOW_SPEED = 343 / 55;
const TAIL_GAP = 0.045;

const VERTEX = `#version 300 es
in vec2 a_pos; in float a_size; in float a_alpha;
uniform vec2 u_view;
out float v_alpha;
void main() {
  gl_Position = vec4(a_pos.x / u_view.x * 2.0 - 1.0, 1.0 - a_pos.y / u_view.y * 2.0, 0.0, 1.0);
  gl_PointSize = a_size;
  v_alpha = a_alpha;
}`;

const FRAGMENT = `#version 300 es
precision mediump float;
in float v_alpha; uniform vec3 u_colour; out vec4 colour;
void main() {
  vec2 d = gl_PointCoord * 2.0 - 1.0;
  float r2 = dot(d, d);
  if (r2 > 1.0) discard;
  float a = (1.0 - r2) * v_alpha;
  colour = vec4(u_colour * a, a);
}`;

export interface Prepared extends PulsePath {
  cumulative: number[];
  length: number;
}

export interface TimedHit extends Hit {
  t: number;
}

export function preparePath(path: PulsePath): Prepared {
  const cumulative = [0];
  for (let i = 1; i < path.points.length; i++) {
    const a = path.points[i - 1];
    const b = path.points[i];
    cumulative.push(cumulative[i - 1] + Math.hypot(b.x - a.x, b.y - a.y));
  }
  return { ...path, cumulative, length: cumulative[cumulative.length - 1] };
}

// The point `fraction` of the way along the path, written into `out`: this
// runs for every pulse of every frame, so it allocates nothing.
export function pointAlong(path: Prepared, fraction: number, out: Vec2): Vec2 {
  const target = fraction * path.length;
  let i = 1;
  while (i < path.cumulative.length - 1 && path.cumulative[i] < target) i++;
  const seg = path.cumulative[i] - path.cumulative[i - 1] || 1;
  const t = (target - path.cumulative[i - 1]) / seg;
  const a = path.points[i - 1];
  const b = path.points[i];
  out.x = a.x + (b.x - a.x) * t;
  out.y = a.y + (b.y - a.y) * t;
  return out;
}

// How long after its hit a pulse may still be on some path.
export const pulseLifetime = (paths: Prepared[]) => Math.max(0, ...paths.map((p) => p.metres)) / SLOW_SPEED + 3 * TAIL_GAP;

const at: Vec2 = { x: 0, y: 0 };

// Every pulse alive at `now` (seconds) as x, y, size and alpha: each hit
// runs along each path as a head and two fading tail points.
export function pulsePoints(out: GrowingBuffer, paths: Prepared[], hits: TimedHit[], now: number, levels: { l: number; r: number }, ratio: number): void {
  out.reset();
  for (const path of paths) {
    const loudness = levels.l * (1 - path.pan) + levels.r * path.pan;
    const weight = path.order === 0 ? 0.85 : 0.6;
    const radius = path.order === 0 ? 8 : 6.5;
    for (const hit of hits) {
      const age = now - hit.t;
      // Past the end even with the last tail point, or not yet started.
      if ((age - 2 * TAIL_GAP) * SLOW_SPEED > path.metres || age < 0) continue;
      const e = Math.min(1, hit.strength * (0.45 + 1.3 * loudness));
      for (let k = 0; k < 3; k++) {
        const travelled = (age - TAIL_GAP * k) * SLOW_SPEED;
        if (travelled < 0 || travelled > path.metres) continue;
        const tail = 1 - k / 3;
        const alpha = Math.max(0, path.gain) * e * tail * tail * weight;
        if (alpha < 0.004) continue;
        pointAlong(path, travelled / path.metres, at);
        out.push4(at.x, at.y, radius * (0.55 + 0.45 * tail) * ratio, alpha);
      }
    }
  }
}

export class SoundRayLayer {
  private gl: WebGL2RenderingContext | null = null;
  private view: WebGLUniformLocation | null = null;
  private colourAt: WebGLUniformLocation | null = null;
  private capacity = 0;
  private viewSize = { w: 0, h: 0 };
  private drewLast = true;
  private points = new GrowingBuffer(4);
  private paths: Prepared[] = [];
  private lifetime = 0;
  private readonly started = performance.now();
  private readonly detector = new BeatDetector();
  private hits: TimedHit[] = [];
  private stopLevels: (() => void) | null = null;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly onHit: (hit: Hit) => void,
  ) {}

  // False when the GPU canvas cannot start. The context is the layer's
  // alone, so its program, buffer and blending are set once here.
  start(): boolean {
    const gl = webgl2(this.canvas, { alpha: true, premultipliedAlpha: true, antialias: true, depth: false });
    if (!gl) return false;
    const program = compileProgram(gl, VERTEX, FRAGMENT, "SoundRays");
    if (!program) return false;
    this.gl = gl;
    gl.useProgram(program);
    this.view = gl.getUniformLocation(program, "u_view");
    this.colourAt = gl.getUniformLocation(program, "u_colour");
    gl.bindVertexArray(gl.createVertexArray());
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    const attr = (name: string, size: number, offset: number) => {
      const at = gl.getAttribLocation(program, name);
      gl.enableVertexAttribArray(at);
      gl.vertexAttribPointer(at, size, gl.FLOAT, false, 16, offset);
    };
    attr("a_pos", 2, 0);
    attr("a_size", 1, 8);
    attr("a_alpha", 1, 12);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE);
    gl.clearColor(0, 0, 0, 0);
    this.readColour();
    this.stopLevels = onLevels((levels) => {
      const hit = this.detector.feed(levels, performance.now());
      if (!hit) return;
      this.hits.push({ ...hit, t: this.now() });
      if (this.hits.length > 10) this.hits.shift();
      this.onHit(hit);
    });
    return true;
  }

  readColour(): void {
    const colour = parseColour(cssVar("--accent-hi", "--accent"), [0.94, 0.75, 0.54]);
    this.gl?.uniform3f(this.colourAt, colour[0], colour[1], colour[2]);
  }

  now(): number {
    return (performance.now() - this.started) / 1000;
  }

  setPaths(paths: PulsePath[]): void {
    this.paths = paths.map(preparePath).filter((p) => p.length > 0);
    this.lifetime = pulseLifetime(this.paths);
  }

  // `cssW` and `cssH` are the canvas's laid-out size, passed in so that a
  // frame never forces a layout.
  frame(levels: { l: number; r: number }, cssW: number, cssH: number): void {
    const gl = this.gl;
    if (!gl) return;
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    const w = Math.max(1, Math.round(cssW * ratio));
    const h = Math.max(1, Math.round(cssH * ratio));
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
      gl.viewport(0, 0, w, h);
    }
    if (this.viewSize.w !== cssW || this.viewSize.h !== cssH) {
      this.viewSize = { w: cssW, h: cssH };
      gl.uniform2f(this.view, cssW || 1, cssH || 1);
    }
    const now = this.now();
    // Hits come in time order: the expired ones lead.
    while (this.hits.length > 0 && now - this.hits[0].t > this.lifetime) this.hits.shift();
    pulsePoints(this.points, this.paths, this.hits, now, levels, ratio);
    const count = this.points.count;
    // An empty frame after an empty frame leaves the canvas as it is.
    if (count === 0 && !this.drewLast) return;
    gl.clear(gl.COLOR_BUFFER_BIT);
    this.drewLast = count > 0;
    if (count === 0) return;
    if (this.points.data.length > this.capacity) {
      gl.bufferData(gl.ARRAY_BUFFER, this.points.data.byteLength, gl.DYNAMIC_DRAW);
      this.capacity = this.points.data.length;
    }
    gl.bufferSubData(gl.ARRAY_BUFFER, 0, this.points.data, 0, this.points.length);
    gl.drawArrays(gl.POINTS, 0, count);
  }

  stop(): void {
    this.stopLevels?.();
    this.stopLevels = null;
  }
}
