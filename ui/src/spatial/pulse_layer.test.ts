// @vitest-environment node
import { describe, expect, it } from "vitest";
import { GrowingBuffer } from "./gl";
import { SLOW_SPEED, type TimedHit, preparePath, pulseLifetime, pulsePoints } from "./pulse_layer";

// 10 m drawn as 100 px that turn a corner halfway: (0,0) → (50,0) → (50,50).
const corner = preparePath({ points: [{ x: 0, y: 0 }, { x: 50, y: 0 }, { x: 50, y: 50 }], gain: 1, order: 0, pan: 0.5, metres: 10 });
const hit: TimedHit = { t: 1, strength: 1, l: 0, r: 0 };
// The time at which the head has run `metres`.
const when = (metres: number) => hit.t + metres / SLOW_SPEED;
const TAIL = 0.045 * SLOW_SPEED;

function run(now: number, paths = [corner], levels = { l: 0, r: 0 }, out = new GrowingBuffer(4, 1)): number[][] {
  pulsePoints(out, paths, [hit], now, levels, 2);
  return Array.from({ length: out.count }, (_, i) => Array.from(out.data.subarray(i * 4, i * 4 + 4)));
}

describe("pulse points", () => {
  it("runs a head and two fading tail points along the path, round the corner", () => {
    // Quiet music: each hit carries 0.45 of its strength; a direct path 0.85.
    const halfway = run(when(5));
    const tail = 50 * (1 - TAIL / 5);
    expect(halfway).toHaveLength(3);
    const expected = [
      [50, 0, 16, 0.45 * 0.85],
      [tail, 0, 8 * 0.85 * 2, 0.45 * (4 / 9) * 0.85],
      [50 * (1 - (2 * TAIL) / 5), 0, 8 * 0.7 * 2, 0.45 * (1 / 9) * 0.85],
    ];
    halfway.forEach((p, i) => p.forEach((v, j) => expect(v).toBeCloseTo(expected[i][j], 3)));
    const [head] = run(when(7.5));
    expect(head[0]).toBeCloseTo(50, 3);
    expect(head[1]).toBeCloseTo(25, 3);
  });

  it.each([
    ["before the hit", when(0) - 0.01, 0],
    ["the head past the end, its tail still running", when(10 + TAIL / 2), 2],
    ["only the last tail point left", when(10 + 1.5 * TAIL), 1],
    ["the whole pulse past the end", when(10 + 2 * TAIL) + 0.001, 0],
  ] as const)("%s", (_, now, count) => {
    expect(run(now)).toHaveLength(count);
  });

  it("loud music on the path's side brightens it; a faint path draws nothing", () => {
    const left = preparePath({ ...corner, pan: 0 });
    expect(run(when(5), [left], { l: 1, r: 0 })[0][3]).toBeCloseTo(0.85, 6);
    expect(run(when(5), [left], { l: 0, r: 1 })[0][3]).toBeCloseTo(0.45 * 0.85, 6);
    expect(run(when(5), [preparePath({ ...corner, gain: 0.01 })])).toEqual([]);
  });

  it("reuses its buffer: a later frame holds only its own points", () => {
    const out = new GrowingBuffer(4, 1);
    const far = preparePath({ ...corner, metres: 40 });
    expect(run(when(5), [corner, far, far], undefined, out)).toHaveLength(9);
    expect(run(when(20), [corner, far, far], undefined, out)).toHaveLength(6);
  });

  it("keeps a hit as long as the longest path needs it", () => {
    expect(pulseLifetime([corner, preparePath({ ...corner, metres: 40 })])).toBeCloseTo(40 / SLOW_SPEED + 3 * 0.045, 9);
    expect(pulseLifetime([])).toBeCloseTo(3 * 0.045, 9);
  });
});
