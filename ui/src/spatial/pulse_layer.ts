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

interface Prepared extends PulsePath {
  cumulative: number[];
  length: number;
}

export interface TimedHit extends Hit {
  t: number;
}

function prepare(path: PulsePath): Prepared {
  const cumulative = [0];
  for (let i = 1; i < path.points.length; i++) {
    const a = path.points[i - 1];
    const b = path.points[i];
    cumulative.push(cumulative[i - 1] + Math.hypot(b.x - a.x, b.y - a.y));
  }
  return { ...path, cumulative, length: cumulative[cumulative.length - 1] };
}

export function pointAlong(path: Prepared, fraction: number): Vec2 {
  const target = fraction * path.length;
  let i = 1;
  while (i < path.cumulative.length - 1 && path.cumulative[i] < target) i++;
  const seg = path.cumulative[i] - path.cumulative[i - 1] || 1;
  const t = (target - path.cumulative[i - 1]) / seg;
  const a = path.points[i - 1];
  const b = path.points[i];
  return { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t };
}

export class SoundRayLayer {
  private gl: WebGL2RenderingContext | null = null;
  private program: WebGLProgram | null = null;
  private buffer: WebGLBuffer | null = null;
  private vao: WebGLVertexArrayObject | null = null;
  private points = new GrowingBuffer(4);
  private paths: Prepared[] = [];
  private longest = 0;
  private colour: [number, number, number] = [0.94, 0.75, 0.54];
  private readonly started = performance.now();
  private readonly detector = new BeatDetector();
  hits: TimedHit[] = [];
  private stopLevels: (() => void) | null = null;

  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly onHit: (hit: Hit) => void,
  ) {}

  // False when the GPU canvas cannot start.
  start(): boolean {
    const gl = webgl2(this.canvas, { alpha: true, premultipliedAlpha: true, antialias: true, depth: false });
    if (!gl) return false;
    const program = compileProgram(gl, VERTEX, FRAGMENT, "SoundRays");
    if (!program) return false;
    this.gl = gl;
    this.program = program;
    this.buffer = gl.createBuffer();
    this.vao = gl.createVertexArray();
    gl.bindVertexArray(this.vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    const attr = (name: string, size: number, offset: number) => {
      const at = gl.getAttribLocation(program, name);
      gl.enableVertexAttribArray(at);
      gl.vertexAttribPointer(at, size, gl.FLOAT, false, 16, offset);
    };
    attr("a_pos", 2, 0);
    attr("a_size", 1, 8);
    attr("a_alpha", 1, 12);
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
    this.colour = parseColour(cssVar("--accent-hi", "--accent"), [0.94, 0.75, 0.54]);
  }

  now(): number {
    return (performance.now() - this.started) / 1000;
  }

  setPaths(paths: PulsePath[]): void {
    this.paths = paths.map(prepare).filter((p) => p.length > 0);
    this.longest = Math.max(0, ...this.paths.map((p) => p.metres));
  }

  frame(levels: { l: number; r: number }): void {
    const gl = this.gl;
    if (!gl || !this.program) return;
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    const cssW = this.canvas.clientWidth;
    const cssH = this.canvas.clientHeight;
    const w = Math.max(1, Math.round(cssW * ratio));
    const h = Math.max(1, Math.round(cssH * ratio));
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
    }
    const now = this.now();
    const maxAge = this.longest / SLOW_SPEED + 3 * TAIL_GAP;
    this.hits = this.hits.filter((hit) => now - hit.t <= maxAge);
    this.points.reset();
    for (const path of this.paths) {
      for (const hit of this.hits) {
        const e = Math.min(1, hit.strength * (0.45 + 1.3 * (levels.l * (1 - path.pan) + levels.r * path.pan)));
        for (let k = 0; k < 3; k++) {
          const travelled = (now - hit.t - TAIL_GAP * k) * SLOW_SPEED;
          if (travelled < 0 || travelled > path.metres) continue;
          const tail = 1 - k / 3;
          const alpha = Math.max(0, path.gain) * e * tail * tail * (path.order === 0 ? 0.85 : 0.6);
          if (alpha < 0.004) continue;
          const p = pointAlong(path, travelled / path.metres);
          const size = (path.order === 0 ? 8 : 6.5) * (0.55 + 0.45 * tail) * ratio;
          this.points.push(p.x, p.y, size, alpha);
        }
      }
    }
    gl.viewport(0, 0, w, h);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    if (this.points.count === 0) return;
    gl.useProgram(this.program);
    gl.uniform2f(gl.getUniformLocation(this.program, "u_view"), cssW || 1, cssH || 1);
    gl.uniform3f(gl.getUniformLocation(this.program, "u_colour"), ...this.colour);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE);
    gl.bindVertexArray(this.vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, this.buffer);
    gl.bufferData(gl.ARRAY_BUFFER, this.points.data.subarray(0, this.points.length), gl.DYNAMIC_DRAW);
    gl.drawArrays(gl.POINTS, 0, this.points.count);
  }

  stop(): void {
    this.stopLevels?.();
    this.stopLevels = null;
  }
}
