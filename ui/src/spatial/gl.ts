// WebGL2 set-up shared by the pulse layer and the 3D view.

export function compileProgram(gl: WebGL2RenderingContext, vertex: string, fragment: string, tag: string): WebGLProgram | null {
  const shader = (type: number, source: string) => {
    const s = gl.createShader(type);
    if (!s) return null;
    gl.shaderSource(s, source);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) {
      console.log(`[${tag}] shader failed:`, gl.getShaderInfoLog(s));
      return null;
    }
    return s;
  };
  const vs = shader(gl.VERTEX_SHADER, vertex);
  const fs = shader(gl.FRAGMENT_SHADER, fragment);
  if (!vs || !fs) return null;
  const program = gl.createProgram();
  if (!program) return null;
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    console.log(`[${tag}] link failed:`, gl.getProgramInfoLog(program));
    return null;
  }
  return program;
}

export function webgl2(canvas: HTMLCanvasElement, options: WebGLContextAttributes): WebGL2RenderingContext | null {
  try {
    return canvas.getContext("webgl2", options) as WebGL2RenderingContext | null;
  } catch {
    return null;
  }
}

// A float list that only grows: reused from frame to frame.
export class GrowingBuffer {
  data: Float32Array;
  length = 0;
  constructor(
    private readonly stride: number,
    capacity = 512,
  ) {
    this.data = new Float32Array(capacity * stride);
  }
  get count(): number {
    return this.length / this.stride;
  }
  reset(): void {
    this.length = 0;
  }
  // Eight values without a rest array: the 3D view's vertex.
  push8(a: number, b: number, c: number, d: number, e: number, f: number, g: number, h: number): void {
    this.push4(a, b, c, d);
    this.push4(e, f, g, h);
  }
  private grow(): void {
    const bigger = new Float32Array(this.data.length * 2);
    bigger.set(this.data);
    this.data = bigger;
  }
  // Four values: the pulse layer's point, half a 3D vertex.
  push4(a: number, b: number, c: number, d: number): void {
    if (this.length + 4 > this.data.length) this.grow();
    const data = this.data;
    const i = this.length;
    data[i] = a;
    data[i + 1] = b;
    data[i + 2] = c;
    data[i + 3] = d;
    this.length = i + 4;
  }
}

// A theme colour from a CSS variable: #rrggbb, #rgb or three numbers.
export function parseColour(text: string | null | undefined, fallback: [number, number, number]): [number, number, number] {
  const t = (text ?? "").trim();
  let m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(t);
  if (m) return [1, 2, 3].map((i) => parseInt(m![i], 16) / 255) as [number, number, number];
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t);
  if (m) return [1, 2, 3].map((i) => parseInt(m![i] + m![i], 16) / 255) as [number, number, number];
  const parts = t.split(/[\s,]+/).map(Number);
  if (parts.length === 3 && parts.every((p) => Number.isFinite(p))) {
    return parts.map((p) => (p > 1 ? p / 255 : p)) as [number, number, number];
  }
  return fallback;
}

export function cssVar(...names: string[]): string | null {
  const style = getComputedStyle(document.documentElement);
  for (const name of names) {
    const v = style.getPropertyValue(name).trim();
    if (v) return v;
  }
  return null;
}
