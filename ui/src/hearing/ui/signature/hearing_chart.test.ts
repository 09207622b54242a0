import { describe, expect, it } from "vitest";
import type { HearingReading, Loss } from "../../reading";
import { hearingChartScale } from "./HearingChart";

const reading = (left: Loss[], right: Loss[]) =>
  ({ left: { relative: left, absolute: null }, right: { relative: right, absolute: null } }) as unknown as HearingReading;

describe("the hearing chart's scale", () => {
  it("puts each ear's relative loss at the seven Signature pitches and leaves room above the largest", () => {
    const scale = hearingChartScale(reading([{ freq: 250, loss: 0 }, { freq: 4000, loss: 40 }, { freq: 8000, loss: 20 }], [{ freq: 1000, loss: 10 }]));
    expect(scale.freqs).toEqual([250, 500, 1000, 2000, 4000, 6000, 8000]);
    expect(scale.left[4]).toBe(40);
    expect(scale.left[5]).toBeCloseTo(40 + (Math.log2(1.5) / 1) * -20, 6);
    expect(scale.right).toEqual([10, 10, 10, 10, 10, 10, 10]);
    expect(scale.max).toBe(44);
  });

  it("never shows less than 30 dB, and a loss beyond the range counts by its floor", () => {
    expect(hearingChartScale(reading([{ freq: 1000, loss: 5 }], [])).max).toBe(30);
    expect(hearingChartScale(reading([{ freq: 4000, loss: null, atLeast: 52 }], [])).max).toBe(56);
  });
});
