import { describe, expect, it } from "vitest";
import { provideHearing } from "../neighbours/hearing";
import { argsOf, freshPage, names } from "../testing/fresh_page";
import { applyAppProfile, activeAppProfile, findAppProfile, nextAppProfile } from "./app_profiles";
import {
  applyCallMode,
  applyTinnitus,
  effectiveGuardStrength,
  linearPhaseForContent,
  loudGuardContent,
  readBass,
  readCallMode,
  readLoudGuard,
} from "./listening_options";
import { applyCompensatedEq, estimatedListeningLevel, measureListeningLevel } from "./loudness";

describe("loud guard", () => {
  it.each([
    { kind: null, range: null, strength: 0.4 },
    { kind: "music", range: 30, strength: 0 },
    { kind: "voice", range: 22, strength: 0.5 },
    { kind: "voice", range: 40, strength: 0.75 },
    { kind: "voice", range: 10, strength: 0.4 },
    { kind: "voice", range: NaN, strength: 0.4 },
  ] as const)("stored 0.4 with $kind of range $range is sent as $strength", ({ kind, range, strength }) => {
    expect(effectiveGuardStrength(0.4, kind, range)).toBe(strength);
  });

  it("re-sends only when the effective strength moves by 0.1 or more", async () => {
    const fake = freshPage({}, { kq_loud_guard: JSON.stringify({ enabled: true, strength: 0.4 }) });
    await loudGuardContent("voice", 22);
    await loudGuardContent("voice", 23);
    await loudGuardContent("music", 23);
    expect(argsOf(fake, "set_loud_guard")).toEqual([
      { enabled: true, strength: 0.5 },
      { enabled: true, strength: 0 },
    ]);
  });

  it.each([
    ["nothing stored", null, { enabled: true, strength: 0.25 }],
    ["unreadable", "{oops", { enabled: true, strength: 0.25 }],
    ["out of range", JSON.stringify({ enabled: false, strength: 3 }), { enabled: false, strength: 1 }],
  ])("reads %s", (_case, stored, expected) => {
    freshPage({}, stored === null ? {} : { kq_loud_guard: stored });
    expect(readLoudGuard()).toEqual(expected);
  });
});

describe("senders", () => {
  it.each([
    [{ freq: 800, enabled: true }, { freq: 0, depthDb: 28, q: 3.5, enabled: false }],
    [{ freq: 4000, enabled: true }, { freq: 4000, depthDb: 28, q: 3.5, enabled: true }],
    [{ freq: 4000, enabled: false }, { freq: 0, depthDb: 28, q: 3.5, enabled: false }],
  ])("tinnitus %j is sent as %j", async (setting, sent) => {
    const fake = freshPage();
    await applyTinnitus(setting);
    expect(argsOf(fake, "set_tinnitus_notch")).toEqual([sent]);
  });

  it("call mode never sends the stored duck flag", async () => {
    const fake = freshPage({}, { kq_call_mode: JSON.stringify({ duck: true, duckDb: 12 }) });
    expect(readCallMode()).toEqual({ enabled: true, force: false, duck: true, duckDb: 12 });
    await applyCallMode();
    expect(argsOf(fake, "set_call_mode")).toEqual([{ enabled: true, force: false, duck: false, duckDb: 12 }]);
  });

  it("bass reads its default from bad storage", () => {
    freshPage({}, { kq_bass_enhance: JSON.stringify({ enabled: "yes", amount: "lots" }) });
    expect(readBass()).toEqual({ enabled: false, amount: 0.5 });
  });
});

describe("application profiles", () => {
  it("sends a profile without bands as one neutral band and makes it active", async () => {
    const fake = freshPage();
    const changed: unknown[] = [];
    window.addEventListener("kq:app-profile-changed", (e) => changed.push((e as CustomEvent).detail));
    await applyAppProfile(findAppProfile("browser")!);
    const sent = JSON.parse(argsOf(fake, "apply_eq")[0].profileJson as string);
    expect(sent.profile_name).toBe("Browser");
    expect(sent.bands).toEqual([{ freq: 1000, gain_db: 0, q: 1 }]);
    expect(activeAppProfile().id).toBe("browser");
    expect(nextAppProfile().id).toBe("music");
    expect(changed).toContain("browser");
  });

  it("derives the EQ from the Signature for the profile's preference", async () => {
    const fake = freshPage({}, { kq_app_profiles: JSON.stringify({ music: { preference: "warm" } }) });
    provideHearing({
      buildHouseProfile: (preference) => ({
        profile_name: "Your Signature",
        explanation: `for ${String(preference)}`,
        bands: [{ freq: 200, gain_db: 2, q: 0.7 }],
      }),
    });
    await applyAppProfile(findAppProfile("music")!);
    expect(JSON.parse(argsOf(fake, "apply_eq")[0].profileJson as string)).toEqual({
      profile_name: "Music",
      explanation: "for warm",
      bands: [{ freq: 200, gain_db: 2, q: 0.7 }],
    });
  });

  it("reads an unknown active id as music", () => {
    freshPage({}, { kq_active_app_profile: "gaming" });
    expect(activeAppProfile().id).toBe("music");
  });
});

describe("loudness compensation", () => {
  const PROFILE = { profile_name: "Mine", explanation: "", bands: [{ freq: 100, gain_db: 3, q: 1 }] };
  const LOUDNESS = {
    equal_loudness_points: [{ freq: 1000, equal_level_db: 0 }],
    reference_level_db: -20,
    test_volume: { scalar: 0.5, db: -10 },
  };

  it.each([
    [{ recent_level_dbfs: -75, content: "music" }, { scalar: 0.5, db: -12 }, null],
    [{ recent_level_dbfs: -20, content: "silence" }, { scalar: 0.5, db: -12 }, null],
    [{ recent_level_dbfs: -20, content: "music" }, null, null],
    // −20 + 3.01 + 6.02 + (−12) − (−10) = −12.97
    [{ recent_level_dbfs: -20, content: "music" }, { scalar: 0.5, db: -12 }, -13],
    // no dB reading: 40·log10(0.5) for now, the stored test reading −10
    [{ recent_level_dbfs: -20, content: "music" }, { scalar: 0.5, db: null }, -13],
  ])("analysis %j with output %j measures %s", async (analysis, output, level) => {
    freshPage({ get_track_analysis: analysis, get_output_level: output }, { brelvantine_loudness: JSON.stringify(LOUDNESS) });
    expect(await measureListeningLevel()).toBe(level);
  });

  it("estimates −12 dB at volume 80", () => {
    expect(estimatedListeningLevel(80)).toBeCloseTo(-12, 10);
  });

  it("appends the compensation bands, or applies plainly when that fails", async () => {
    const extra = [{ freq: 60, gain_db: 4, q: 0.7 }];
    const fake = freshPage(
      { get_track_analysis: { recent_level_dbfs: -80 }, loudness_compensation_bands: JSON.stringify(extra) },
      { kq_active_profile: JSON.stringify(PROFILE), brelvantine_loudness: JSON.stringify(LOUDNESS) },
    );
    await applyCompensatedEq(80);
    expect(argsOf(fake, "loudness_compensation_bands")).toEqual([
      { pointsJson: JSON.stringify(LOUDNESS.equal_loudness_points), listeningLevelDb: -12, referenceLevelDb: -20 },
    ]);
    expect(JSON.parse(argsOf(fake, "apply_eq")[0].profileJson as string).bands).toEqual([...PROFILE.bands, ...extra]);

    fake.setAnswer("loudness_compensation_bands", { reject: "bad points" });
    await applyCompensatedEq(80);
    expect(JSON.parse(argsOf(fake, "apply_eq")[1].profileJson as string).bands).toEqual(PROFILE.bands);
  });

  it("without a loudness result applies plainly, and without a profile does nothing", async () => {
    const fake = freshPage({}, { kq_active_profile: JSON.stringify(PROFILE) });
    await applyCompensatedEq(50);
    expect(names(fake)).toEqual(["apply_eq"]);
    localStorage.removeItem("kq_active_profile");
    await applyCompensatedEq(50);
    expect(names(fake)).toEqual(["apply_eq"]);
  });
});

describe("linear phase for content", () => {
  it.each([
    ["music allowed, stored off", "false", "music", true, [{ enabled: true }]],
    ["music allowed, already on", "true", "music", true, []],
    ["speech, stored on", "true", "voice", true, [{ enabled: false }]],
    ["music not allowed, stored on", "true", "music", false, [{ enabled: false }]],
    ["nothing playing, stored off", "false", null, true, []],
  ] as const)("%s", async (_case, stored, kind, allowed, sent) => {
    const fake = freshPage({}, { kq_linear_phase_eq: stored });
    await linearPhaseForContent(kind, allowed);
    expect(argsOf(fake, "set_linear_phase_eq")).toEqual(sent);
  });
});
