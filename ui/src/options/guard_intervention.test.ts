import { describe, expect, it } from "vitest";
import { interventionText, noteGuardCut } from "./guard_intervention";

describe("guard intervention", () => {
  it.each([
    ["a cut under 1 dB is no intervention", null, 0.8, 1000, null],
    ["a first cut is kept", null, 3, 1000, { cutDb: 3, at: 1000 }],
    ["a smaller cut within 2 s keeps the larger", { cutDb: 5, at: 1000 }, 2, 2500, { cutDb: 5, at: 1000 }],
    ["a larger cut replaces it", { cutDb: 5, at: 1000 }, 6, 2500, { cutDb: 6, at: 2500 }],
    ["after 2 s any cut replaces it", { cutDb: 5, at: 1000 }, 2, 3100, { cutDb: 2, at: 3100 }],
    ["a missing reading changes nothing", { cutDb: 5, at: 1000 }, null, 3100, { cutDb: 5, at: 1000 }],
  ])("%s", (_case, kept, cut, now, expected) => {
    expect(noteGuardCut(kept, cut, now)).toEqual(expected);
  });

  it.each([
    [4999, "Last stepped in just now, turning a moment down 4 dB."],
    [5000, "Last stepped in 5 s ago, turning a moment down 4 dB."],
    [59999, "Last stepped in 59 s ago, turning a moment down 4 dB."],
    [125000, "Last stepped in 2 min ago, turning a moment down 4 dB."],
  ])("%i ms later reads %s", (elapsed, text) => {
    expect(interventionText({ cutDb: 3.6, at: 10000 }, 10000 + elapsed)).toBe(text);
  });
});
