import { describe, expect, it } from "vitest";
import { DATE_ERROR, RANGE_ERROR, REQUIRED_ERROR, audiogramError, audiogramRecord, audiogramSummary, boxesFrom, validDate } from "./audiogram_form";

// Boxes for 250, 500, 1k, 2k, 3k, 4k, 6k, 8k.
const row = (...values: string[]) => [...values, ...Array(8 - values.length).fill("")];
const RIGHT_ONLY = { left: row(), right: row("", "20", "25", "30", "", "45") };

describe("the audiogram editor's checks", () => {
  it.each([
    ["nothing typed", { left: row(), right: row() }, "", REQUIRED_ERROR],
    ["the right ear's 500, 1k, 2k and 4k", RIGHT_ONLY, "", null],
    ["140 at 8 kHz", { ...RIGHT_ONLY, left: row("", "", "", "", "", "", "", "140") }, "", RANGE_ERROR],
    ["-10 and 120 are the limits", { left: row("-10", "0", "5", "10", "", "120"), right: row() }, "", null],
    ["-10.5 is out", { left: row("-10.5", "0", "5", "10", "", "20"), right: row() }, "", RANGE_ERROR],
    ["text is not a number", { ...RIGHT_ONLY, left: row("abc") }, "", RANGE_ERROR],
    ["neither is 1e2", { ...RIGHT_ONLY, left: row("1e2") }, "", RANGE_ERROR],
    ["one ear missing 2 kHz", { left: row("", "20", "25", "", "", "45"), right: row("", "20", "25") }, "", REQUIRED_ERROR],
    ["a typed year-month-day", RIGHT_ONLY, "2026-03-14", null],
    ["a date that is no day", RIGHT_ONLY, "2026-02-30", DATE_ERROR],
    ["a date in another form", RIGHT_ONLY, "14/03/2026", DATE_ERROR],
  ])("%s", (_name, boxes, date, error) => {
    expect(audiogramError(boxes, date)).toBe(error);
  });

  it("accepts only real year-month-days", () => {
    expect(["2026-01-31", "2024-02-29"].every(validDate)).toBe(true);
    expect(["2025-02-29", "2026-13-01", "2026-1-1", "0014-12-03", "", "tomorrow"].some(validDate)).toBe(false);
  });
});

describe("the stored audiogram", () => {
  it("keeps only the filled boxes, with the test date or null", () => {
    const now = new Date("2026-12-17T09:30:00Z");
    expect(audiogramRecord(RIGHT_ONLY, "2026-03-14", now)).toEqual({
      entered_at: "2026-12-17T09:30:00.000Z",
      tested_on: "2026-03-14",
      left: [],
      right: [{ freq: 500, hl: 20 }, { freq: 1000, hl: 25 }, { freq: 2000, hl: 30 }, { freq: 4000, hl: 45 }],
    });
    expect(audiogramRecord(RIGHT_ONLY, " ", now).tested_on).toBeNull();
  });

  it("prefills the boxes and sums it up", () => {
    const stored = { entered_at: "2026-12-17T09:30:00.000Z", tested_on: "2026-03-14", left: [{ freq: 8000, hl: 60 }], right: [{ freq: 500, hl: 20 }] };
    expect(boxesFrom(stored)).toEqual({ left: row("", "", "", "", "", "", "", "60"), right: row("", "20") });
    expect(audiogramSummary(stored)).toBe("Entered December 17, 2026, from a test on March 14, 2026.");
    expect(audiogramSummary({ ...stored, tested_on: null })).toBe("Entered December 17, 2026.");
    expect(audiogramSummary(null)).toBe("Enter the numbers from a clinic hearing test.");
  });
});

