import { type GrowingBuffer, compileProgram, webgl2 } from "./gl";
import { type Lists, STRIDE } from "./room3d_scene";

// Draws the four vertex lists: fills and lines with normal blending, glows
// added, then discs and rings. One upload and one draw call per list.

const VERTEX = `#version 300 es
in vec2 a_pos; in vec4 a_col; in float a_size; in float a_kind;
out vec4 v_col; out float v_kind;
void main() {
  gl_Position = vec4(a_pos, 0.0, 1.0);
  gl_PointSize = a_size;
  v_col = a_col;
  v_kind = a_kind;
}`;

const FRAGMENT = `#version 300 es
precision mediump float;
in vec4 v_col; in float v_kind; out vec4 colour;
void main() {
  float a = v_col.a;
  if (v_kind < 2.5 || v_kind > 3.5) {
    float r = length(gl_PointCoord * 2.0 - 1.0);
    if (v_kind < 0.5) a *= 1.0 - smoothstep(0.78, 1.0, r);
    else if (v_kind < 1.5) { float q = max(0.0, 1.0 - r * r); a *= q * q; }
    else a *= 1.0 - smoothstep(0.0, 0.2, abs(r - 0.8));
  }
  colour = vec4(v_col.rgb * a, a);
}`;

interface Slot {
  buffer: WebGLBuffer;
  vao: WebGLVertexArrayObject;
  capacity: number;
}

export class Room3dRenderer {
  private slots: Slot[] = [];

  private constructor(
    private readonly gl: WebGL2RenderingContext,
    private readonly program: WebGLProgram,
  ) {
    for (let i = 0; i < 4; i++) this.slots.push(this.slot());
  }

  static create(canvas: HTMLCanvasElement): Room3dRenderer | null {
    const gl = webgl2(canvas, { alpha: true, premultipliedAlpha: true, antialias: true, depth: false });
    if (!gl) return null;
    const program = compileProgram(gl, VERTEX, FRAGMENT, "Room3D");
    return program ? new Room3dRenderer(gl, program) : null;
  }

  private slot(): Slot {
    const gl = this.gl;
    const buffer = gl.createBuffer()!;
    const vao = gl.createVertexArray()!;
    gl.bindVertexArray(vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    const attr = (name: string, size: number, offset: number) => {
      const at = gl.getAttribLocation(this.program, name);
      gl.enableVertexAttribArray(at);
      gl.vertexAttribPointer(at, size, gl.FLOAT, false, STRIDE * 4, offset * 4);
    };
    attr("a_pos", 2, 0);
    attr("a_col", 4, 2);
    attr("a_size", 1, 6);
    attr("a_kind", 1, 7);
    gl.bindVertexArray(null);
    return { buffer, vao, capacity: 0 };
  }

  private draw(slot: Slot, list: GrowingBuffer, mode: number): void {
    if (list.count === 0) return;
    const gl = this.gl;
    gl.bindVertexArray(slot.vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, slot.buffer);
    if (list.data.length > slot.capacity) {
      gl.bufferData(gl.ARRAY_BUFFER, list.data.byteLength, gl.DYNAMIC_DRAW);
      slot.capacity = list.data.length;
    }
    gl.bufferSubData(gl.ARRAY_BUFFER, 0, list.data, 0, list.length);
    gl.drawArrays(mode, 0, list.count);
  }

  render(lists: Lists, width: number, height: number): void {
    const gl = this.gl;
    gl.viewport(0, 0, width, height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.useProgram(this.program);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    this.draw(this.slots[0], lists.fills, gl.TRIANGLES);
    this.draw(this.slots[1], lists.lines, gl.LINES);
    gl.blendFunc(gl.ONE, gl.ONE);
    this.draw(this.slots[2], lists.glows, gl.POINTS);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    this.draw(this.slots[3], lists.points, gl.POINTS);
    gl.bindVertexArray(null);
  }
}
