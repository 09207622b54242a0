import { afterEach, describe, expect, it, vi } from "vitest";
import { argsOf, freshPage, names } from "../../testing/fresh_page";
import { forgetTransportCache } from "../stored_context";
import { manualIo } from "../testing/fake_io";
import { storedContext } from "../stored_context";
import { autoEnableIfPrescribed, loadHearingAssist, recheckAssistVolume, resetAssistState } from "./assist_ops";
import { applySpeechClarity, followSpeech, loadDialogue, migrateSpeechClarity, resetClarityState } from "./clarity_ops";
import { buildHouseProfile, isSignatureApplied } from "./house_profile";

// Texts checked byte for byte.
const FLAT_BUILD = "Neutral. Build your Signature to tune this headphone.";
const TASTE_ONLY = "Your taste, tuned with Varnel.";
import { hearing, provideHearing } from "../../neighbours/hearing";
import { applyAppProfile, findAppProfile } from "../../options/app_profiles";
import { applyChanges, undo } from "../../sound_state/sound_state";
import { remoteStateDocument } from "../../remote/remote";
import { toggleAB } from "../../shell/operations";
import { explainHearing } from "../hooks";
import { installSignature } from "./install";
import { applyEarEq, applyPersonalization, reapplyActiveProfile, setStageEnabled } from "./personalization";
import { RESET_KEYS, exportPersonalization, resetPersonalization } from "./reset_export";
import {
  STAGE_FIT_EVENT,
  applyHearingStage,
  followStageTags,
  followVolumeForStage,
  migrateStageDefault,
  resetStageState,
  stageEarDifference,
  stageLiftNow,
  stageProgram,
} from "./stage_ops";
import { type PreferenceVector, TASTE_DIMENSIONS, provideTaste, resetTaste } from "./taste_types";
import { HD600, audiogram, testResult } from "./testing/fixtures";

const HEADPHONE = { kq_headphone_id: "sennheiser-hd600", brelvantine_headphones: JSON.stringify({ id: "sennheiser-hd600", brand: "Sennheiser", model: "HD 600" }) };
const LEVEL = { device: "Headphones", scalar: 0.5, db: -12, transport: "usb" };
const at = (level: number) => ({ ...LEVEL, db: level });

function setup(stored: Record<string, string> = {}, answers: Record<string, unknown> = {}) {
  const fake = freshPage({ get_output_level: LEVEL, get_output_volume: 0.5, ...answers }, { ...HEADPHONE, ...stored });
  forgetTransportCache();
  resetStageState();
  resetAssistState();
  resetClarityState();
  resetTaste();
  const log = vi.spyOn(console, "log").mockImplementation(() => {});
  const logged = () => log.mock.calls.map((c) => String(c[0]));
  return { fake, io: manualIo(), logged };
}

afterEach(() => resetTaste());

const vector = (over: Partial<PreferenceVector> = {}) => ({ ...Object.fromEntries(TASTE_DIMENSIONS.map((d) => [d, 0])), ...over }) as PreferenceVector;

describe("hearing stage operations", () => {
  it("sends the fit at the current level, tells the page, and goes off with the setting", async () => {
    const { fake, io, logged } = setup({ brelvantine_audiogram: JSON.stringify(audiogram({ 1000: 40 })) });
    const seen: unknown[] = [];
    window.addEventListener(STAGE_FIT_EVENT, (e) => seen.push((e as CustomEvent).detail), { once: true });
    await applyHearingStage(io);
    const [sent] = argsOf(fake, "set_hearing_stage") as Array<{ enabled: boolean; fit: { gains_l: number[][]; release_ms: number }; callFit: { gains_r: number[][] } }>;
    expect(sent.enabled).toBe(true);
    // music at 1 kHz for the programme, speech for calls
    expect(sent.fit.gains_l[10]).toEqual([11.5, 10, 8.4, 6.8, 5.2]);
    expect(sent.callFit.gains_r[10]).toEqual([14.7, 11.5, 8.4, 5.2, 2.1]);
    expect(logged()).toContain("[ondara/stage] on, calls on");
    expect(seen[0]).toMatchObject({ program: "music", active: true, attDb: -12, headphone: "Sennheiser HD 600", profileId: "sennheiser-hd600" });

    localStorage.setItem("kq_hearing_stage", "0");
    await applyHearingStage(io);
    expect(argsOf(fake, "set_hearing_stage")[1]).toEqual({ enabled: false, fit: null, callFit: null });
    expect(logged()).toContain("[ondara/stage] off");
  });

  it("without a result the stage is sent off, its setting unchanged", async () => {
    const { fake, io, logged } = setup();
    await applyHearingStage(io);
    expect(argsOf(fake, "set_hearing_stage")).toEqual([{ enabled: false, fit: null, callFit: null }]);
    expect(localStorage.getItem("kq_hearing_stage")).toBeNull();
    expect(logged()).toContain("[ondara/stage] off");
  });

  it("follows the volume after the quiet time, only when it moved a decibel", async () => {
    const { fake, io } = setup({ brelvantine_audiogram: JSON.stringify(audiogram({ 1000: 40 })) });
    await applyHearingStage(io);
    fake.setAnswers("get_output_level", [at(-12.6), at(-13.2)]);
    const first = followVolumeForStage(io);
    const second = followVolumeForStage(io);
    await io.advance(300);
    await Promise.all([first, second]);
    // one read for both calls; 0.6 dB is too little
    expect(names(fake).filter((n) => n === "get_output_level")).toHaveLength(2);
    expect(argsOf(fake, "set_hearing_stage")).toHaveLength(1);
    const third = followVolumeForStage(io);
    await io.advance(300);
    await third;
    expect(argsOf(fake, "set_hearing_stage")).toHaveLength(2);
  });

  it("switches to the speech program after two speech readings, and reads the lift from the levels", async () => {
    const { fake, io } = setup({ brelvantine_audiogram: JSON.stringify(audiogram({ 1000: 40 }, { 1000: 30 })) });
    await applyHearingStage(io);
    for (const speech of [0.8, 0.8]) await followStageTags(io, { speech });
    const sent = argsOf(fake, "set_hearing_stage") as Array<{ fit: { release_ms: number } }>;
    expect(sent.map((s) => s.fit.release_ms)).toEqual([1000, 150]);
    expect(stageProgram()).toBe("speech");
    const gains = Array.from({ length: 22 }, (_, i) => (i === 10 ? 7.26 : 1));
    fake.emit("audio-levels", { stage_on: true, stage_gain_db: gains });
    expect(stageLiftNow()).toEqual({ max_db: 7.3, near_hz: 1000 });
    // 10 dB more loss on the left at 1 kHz: the speech gains at 60 dB differ there
    expect(stageEarDifference()).toMatchObject({ biggest_near_hz: 1000 });
    fake.emit("audio-levels", { stage_on: false, stage_gain_db: gains });
    expect(stageLiftNow()).toBeNull();
  });
});

describe("per-ear EQ", () => {
  it("sends each ear's bands with the stage off and none with it on", async () => {
    const { fake, io, logged } = setup({ brelvantine_audiogram: JSON.stringify(audiogram({ 4000: 50 }, { 4000: 30 })), kq_hearing_stage: "0" });
    await applyEarEq(io);
    expect(argsOf(fake, "set_ear_eq")[0]).toEqual({ leftJson: JSON.stringify([{ freq: 4000, gain_db: 4.9, q: 1 }]), rightJson: "[]" });
    expect(logged()).toContain("[ondara/ears] left: [4000 Hz +4.9 dB] right: []");
    localStorage.setItem("kq_hearing_stage", "1");
    await applyEarEq(io);
    expect(argsOf(fake, "set_ear_eq")[1]).toEqual({ leftJson: "[]", rightJson: "[]" });
    expect(logged()).toContain("[ondara/ears] left: [] right: []");
  });
});

describe("house profile", () => {
  it("nothing stored is Flat: stored with no bands, sent with the neutral band", async () => {
    const { fake, io } = setup();
    expect(buildHouseProfile()).toEqual({ profile_name: "Flat", explanation: FLAT_BUILD, bands: [] });
    await applyPersonalization(io);
    expect(JSON.parse(localStorage.getItem("kq_active_profile")!)).toEqual({ profile_name: "Flat", explanation: FLAT_BUILD, bands: [] });
    expect(JSON.parse(argsOf(fake, "apply_eq")[0].profileJson as string).bands).toEqual([{ freq: 1000, gain_db: 0, q: 1 }]);
    expect(isSignatureApplied({ profile_name: "Flat", explanation: "", bands: [] })).toBe(false);
  });

  it("taste alone gives its bands with the taste explanation; a vector over hearing names the taste", () => {
    setup({ kq_hearing_stage: "0" });
    const neutralize = [{ freq: 100, gain_db: 6, q: 0.7, filter_type: "lowshelf" }];
    const fine = [{ freq: 3000, gain_db: 1.5, q: 1.2 }];
    provideTaste({ neutralizeBands: () => neutralize, fineBands: (adjust) => (adjust === "none" ? [] : fine) });
    expect(buildHouseProfile()).toEqual({ profile_name: "Your Signature", explanation: TASTE_ONLY, bands: [...neutralize, ...fine] });

    localStorage.setItem("brelvantine_audiogram", JSON.stringify(audiogram({ 4000: 30 })));
    localStorage.setItem("brelvantine_sound_tolerance", JSON.stringify({ bands: [{ freq: 1000, ldl_dbfs: null, aversion: 3, capped: false }] }));
    provideTaste({ activePreferenceVector: () => vector({ warmth: 0.5 }), tasteText: () => "Your Signature: warm." });
    const house = buildHouseProfile(undefined, "none");
    expect(house.explanation).toBe("Your Signature: warm.");
    expect(house.bands[0]).toEqual(neutralize[0]);
    expect(house.bands.find((b) => b.freq === 4000)?.gain_db).toBe(8);
    expect(house.bands.at(-1)).toEqual({ freq: 1000, gain_db: -6, q: 1.4 });
    // a null preference is no vector: the Signature's own explanation
    expect(buildHouseProfile(null, "none").explanation).toBe("Built from your measured hearing. It lifts the frequencies you hear less well and matches your style.");
  });

  it("with the stage on the Signature carries the style alone, and knows when it is applied", () => {
    setup({ brelvantine_audiogram: JSON.stringify(audiogram({ 4000: 30 })), brelvantine_preferences: JSON.stringify({ style: "warm" }) });
    const house = buildHouseProfile();
    expect(house.bands).toEqual([{ freq: 150, gain_db: 2, q: 0.9 }, { freq: 6000, gain_db: -1.5, q: 0.9 }]);
    expect(isSignatureApplied({ ...house, bands: [{ freq: 150.2, gain_db: 2.04, q: 0.9, filter_type: "peak" } as never, house.bands[1]] })).toBe(true);
    expect(isSignatureApplied({ ...house, bands: [house.bands[0]] })).toBe(false);
  });

  it("masking \"reduced\" sets width 0.83, spread 1.66 and limits the reverb", async () => {
    const masking = { results: [], signature: { resolution_grade: "reduced", upward_masking_strength: "high" }, recommendations: { eq_max_q: 1.8, source_separation_strength: 0.8, stereo_width_default: 0.85, reverb_max_send: 0.35, clarity_enhancement_default: 0.7 } };
    const { fake, io } = setup({ brelvantine_masking: JSON.stringify(masking), kq_reverb_amount: "junk" });
    const spreads: unknown[] = [];
    window.addEventListener("kq-object-spread", (e) => spreads.push((e as CustomEvent).detail), { once: true });
    await applyPersonalization(io);
    expect(localStorage.getItem("kq_object_width")).toBe("0.83");
    expect(localStorage.getItem("kq_object_spread")).toBe("1.66");
    expect(argsOf(fake, "set_object_spread")).toEqual([{ spread: 1.66 }]);
    expect(spreads).toEqual([1.66]);
    expect(argsOf(fake, "set_reverb_amount")).toEqual([{ amount: 0.35 }]);
    expect(argsOf(fake, "set_upmix_width")).toEqual([{ width: 0.85 }]);
    expect(names(fake, ["get_output_level"])).toEqual([
      "apply_eq", "set_ear_eq", "set_upmix_width",
      "set_channel_balance", "set_spatial_cues", "set_spatial_profile", "set_spatial_emphasis", "set_upmix_mode",
      "set_reverb_amount", "set_object_spread",
    ]);
  });

  it("re-applies the stored profile (or Flat) and the stored spatial values after a headphone change", async () => {
    const { fake, io } = setup({ kq_upmix_depth: "0.7", kq_object_spread: "nope" });
    await reapplyActiveProfile(io);
    expect(JSON.parse(localStorage.getItem("kq_active_profile")!)).toEqual({ profile_name: "Flat", explanation: FLAT_BUILD, bands: [] });
    expect(argsOf(fake, "set_upmix_depth")).toEqual([{ depth: 0.7 }]);
    expect(argsOf(fake, "set_object_spread")).toEqual([{ spread: 1 }]);
    // with a result but nothing applied yet, Flat asks for the Signature to be applied
    localStorage.removeItem("kq_active_profile");
    localStorage.setItem("brelvantine_masking", JSON.stringify({ results: [], signature: { resolution_grade: "normal" } }));
    await reapplyActiveProfile(io);
    expect(JSON.parse(localStorage.getItem("kq_active_profile")!).explanation).toBe("Neutral. Apply your Signature to tune this headphone.");
    localStorage.removeItem("brelvantine_masking");
    // a corrupted stored band is dropped alone rather than have the engine refuse the profile
    const good = { freq: 4000, gain_db: 3, q: 1 };
    localStorage.setItem("kq_active_profile", JSON.stringify({ profile_name: "Your Signature", explanation: "", bands: [{ freq: "x", gain_db: 1, q: 1 }, good, null] }));
    await reapplyActiveProfile(io);
    expect(JSON.parse(argsOf(fake, "apply_eq").at(-1)!.profileJson as string).bands).toEqual([good]);
  });

  it("switching the stage on re-sends stage, assist, clarity, then the Signature with no per-ear bands", async () => {
    const { fake, io } = setup({ brelvantine_audiogram: JSON.stringify(audiogram({ 4000: 50 }, { 4000: 30 })), kq_hearing_stage: "0" });
    await setStageEnabled(io, true);
    expect(localStorage.getItem("kq_hearing_stage")).toBe("1");
    const sent = names(fake, ["get_output_level", "get_now_playing", "log_listening_event"]);
    expect(sent.slice(0, 5)).toEqual(["set_hearing_stage", "set_hearing_assist", "set_dialogue_boost", "apply_eq", "set_ear_eq"]);
    expect(argsOf(fake, "set_ear_eq")).toEqual([{ leftJson: "[]", rightJson: "[]" }]);
  });
});

describe("reset and export", () => {
  it("removes the 24 keys and the headphone profiles, keeps the spatial tune, sends flat and the stage", async () => {
    const stored: Record<string, string> = Object.fromEntries(RESET_KEYS.map((k) => [k, "{}"]));
    const { fake, io, logged } = setup({ ...stored, brelvantine_spatial_tune: '{"head_radius":0.09}', kq_hpprofile__sennheiser: "{}", brelvantine_audiogram: JSON.stringify(audiogram({ 1000: 40 })) });
    await resetPersonalization(io);
    expect(RESET_KEYS).toHaveLength(24);
    expect(Object.keys(localStorage).sort()).toEqual(["brelvantine_spatial_tune"]);
    const sent = names(fake).filter((n) => n !== "get_output_level");
    expect(sent).toEqual([
      "apply_eq", "set_tolerance_limits", "set_channel_balance", "set_ear_balance", "set_ear_eq", "set_spatial_cues",
      "set_spatial_emphasis", "set_object_spread", "set_reverb_amount", "set_upmix_width", "set_upmix_depth",
      "set_hearing_assist", "set_dialogue_boost", "set_hearing_stage",
    ]);
    expect(JSON.parse(argsOf(fake, "apply_eq")[0].profileJson as string)).toEqual({ profile_name: "Flat", explanation: "", bands: [{ freq: 1000, gain_db: 0, q: 1 }] });
    expect(JSON.parse(argsOf(fake, "set_ear_balance")[0].profileJson as string)).toEqual({ profile_name: "Flat", explanation: "", bands: [] });
    expect(argsOf(fake, "set_hearing_stage")).toEqual([{ enabled: false, fit: null, callFit: null }]);
    expect(logged()).toContain("[ondara/stage] off");
  });

  it("exports version 1 with the results and the completeness", () => {
    setup({
      brelvantine_hearing_test: JSON.stringify({ thresholds: [{ freq: 1000, threshold_db: -50 }], completed_at: "2026-12-01" }),
      brelvantine_masking: JSON.stringify({ results: [], signature: { resolution_grade: "good" } }),
      brelvantine_taste: JSON.stringify({ vector: vector({ warmth: 0.2 }) }),
    });
    const out = exportPersonalization(new Date("2026-12-17T10:00:00Z"));
    expect(out).toMatchObject({
      version: 1,
      exported_at: "2026-12-17T10:00:00.000Z",
      app_version: "0.1.0",
      hearing_thresholds: [{ freq: 1000, threshold_db: -50 }],
      equal_loudness: null,
      masking_signature: { resolution_grade: "good" },
      spatial_signature: null,
      preferences: vector({ warmth: 0.2 }),
      completeness_score: 0.36,
    });
  });
});

describe("stored settings and migrations", () => {
  it.each([
    ['{"enabled":true,"amount":7}', { enabled: true, amount: 1 }],
    ['{"enabled":"yes","amount":0.5}', { enabled: false, amount: 1 }],
    ['{"enabled":true,"amount":1e999}', { enabled: false, amount: 1 }],
    ["garbage", { enabled: false, amount: 1 }],
  ])("hearing assist %s reads %o", (text, setting) => {
    setup({ kq_hearing_assist: text });
    expect(loadHearingAssist()).toEqual(setting);
  });

  it.each([
    ['{"enabled":true,"amount":-2}', { enabled: true, amount: 0 }],
    ['{"enabled":true,"amount":"x"}', { enabled: false, amount: 0.6 }],
  ])("dialogue %s reads %o", (text, setting) => {
    setup({ kq_dialogue_boost: text });
    expect(loadDialogue()).toEqual(setting);
  });

  it("a prescribing result switches the assist on by default (stage off) and asks once to apply", () => {
    const extended = { triggered: true, volume_at_test: 0.3, headphone: "HD600", spl_confidence: "estimated", anchor_probes: [], loudness: [], scaling: [], est_hl: [] };
    const result = testResult({ 4000: 40, 8000: 40 }, undefined, { extended } as never, HD600, storedContext());
    const { io } = setup({ brelvantine_hearing_test: JSON.stringify(result), kq_hearing_stage: "0" });
    expect(loadHearingAssist()).toEqual({ enabled: true, amount: 1 });
    expect(autoEnableIfPrescribed(io)).toBe(true);
    expect(autoEnableIfPrescribed(io)).toBe(false);
    localStorage.setItem("kq_hearing_stage", "1");
    expect(loadHearingAssist()).toEqual({ enabled: false, amount: 1 });
  });

  it("the one-time migrations run once", () => {
    const { io } = setup();
    migrateSpeechClarity(io);
    expect(loadDialogue()).toEqual({ enabled: true, amount: 0.6 });
    localStorage.setItem("kq_dialogue_boost", JSON.stringify({ enabled: false, amount: 0.6 }));
    migrateSpeechClarity(io);
    expect(loadDialogue().enabled).toBe(false);
    expect(migrateStageDefault(io)).toBe(true);
    expect(migrateStageDefault(io)).toBe(false);
    expect(localStorage.getItem("kq_stage_default_v1")).toBe("2026-12-17");
  });
});

describe("speech clarity operations", () => {
  it("a dialogue change through the sound state (and its undo) applies speech clarity", async () => {
    const { fake } = setup();
    installSignature();
    await applyChanges({ dialogue: { enabled: true, amount: 0.8 } }, "user");
    expect(loadDialogue()).toEqual({ enabled: true, amount: 0.8 });
    expect(argsOf(fake, "set_speech_clarity_shape")).toHaveLength(1);
    await undo();
    expect(loadDialogue()).toEqual({ enabled: false, amount: 0.6 });
    expect(argsOf(fake, "set_dialogue_boost")).toEqual([{ amount: 0, enabled: false }]);
  });

  it("sends the shape and a zero amount, then follows speech in steps of 0.05", async () => {
    const { fake, io } = setup({ kq_dialogue_boost: JSON.stringify({ enabled: true, amount: 1 }) });
    await followSpeech(io, { speech: 0.9 }, "music");
    expect(argsOf(fake, "set_speech_clarity_amount")).toEqual([]);
    await applySpeechClarity(io);
    expect(argsOf(fake, "set_speech_clarity_shape")).toHaveLength(1);
    await followSpeech(io, { speech: 0.32, music: 0 }, "music");
    await followSpeech(io, { speech: 0.7, music: 0 }, "music");
    expect(argsOf(fake, "set_speech_clarity_amount")).toEqual([{ amount: 0 }, { amount: 0.6 }]);
    localStorage.setItem("kq_dialogue_boost", JSON.stringify({ enabled: false, amount: 1 }));
    await applySpeechClarity(io);
    expect(argsOf(fake, "set_dialogue_boost")).toEqual([{ amount: 0, enabled: false }]);
  });
});

describe("tolerance volume follow", () => {
  it("re-applies the assist when the rise over the measured volume moved a decibel", async () => {
    const tolerance = { bands: [{ freq: 1000, ldl_dbfs: -10, aversion: 0, capped: false }], output_volume: 0.5 };
    const { fake, io } = setup({ brelvantine_sound_tolerance: JSON.stringify(tolerance), kq_hearing_stage: "0" });
    fake.setAnswers("get_output_volume", [0.6, 0.605, 0.7]);
    for (let i = 0; i < 3; i++) {
      const done = recheckAssistVolume(io, 0);
      await io.advance(0);
      await done;
    }
    const sent = argsOf(fake, "set_hearing_assist") as Array<{ enabled: boolean; mpoDb: number[] }>;
    expect(sent).toHaveLength(2);
    // tolerance only: the ceiling −10 − 4 − 6.02 at the level read (the measured volume)
    expect(sent[0]).toMatchObject({ enabled: true, mpoDb: [0, -20, 0] });
  });
});

describe("application profiles", () => {
  it("apply with the profile's own preference and fine adjustments, stored under its name", async () => {
    const { fake } = setup({ kq_app_profiles: JSON.stringify({ browser: { preference: { bass_quantity: 0.5 } } }), kq_active_app_profile: "music" });
    installSignature();
    const band = { freq: 100, gain_db: 1.5, q: 0.8 };
    provideHearing({ loadTasteAdjust: (id?: string) => (id === "browser" ? "browser's" : "music's") });
    provideTaste({
      readVector: (v) => (v ? vector({ bass_quantity: 0.5 }) : null),
      activePreferenceVector: () => null,
      fineBands: (adjust) => (adjust === "browser's" ? [band] : []),
      tasteText: () => "Your Signature: rich bass.",
    });
    await applyAppProfile(findAppProfile("browser")!);
    const stored = { profile_name: "Browser", explanation: "Your Signature: rich bass.", bands: [band] };
    expect(JSON.parse(localStorage.getItem("kq_active_profile")!)).toEqual(stored);
    expect(JSON.parse(argsOf(fake, "apply_eq")[0].profileJson as string)).toEqual(stored);
    expect(localStorage.getItem("kq_active_app_profile")).toBe("browser");
  });
});

describe("install", () => {
  it("the conductor's readings move the stage's program and the speech-clarity amount", async () => {
    const { fake } = setup({ brelvantine_audiogram: JSON.stringify(audiogram({ 1000: 40 })), kq_dialogue_boost: JSON.stringify({ enabled: true, amount: 1 }) });
    installSignature();
    await hearing.applyHearingStage();
    await hearing.applyDialogue();
    const speech = { speech: 0.9, music: 0, singing: 0, rap: 0, silent: false };
    for (let i = 0; i < 2; i++) {
      await hearing.followStageTags(speech);
      await hearing.followSpeech(speech, "voice");
    }
    expect((argsOf(fake, "set_hearing_stage") as Array<{ fit: { release_ms: number } }>).map((a) => a.fit.release_ms)).toEqual([1000, 150]);
    expect(argsOf(fake, "set_speech_clarity_amount")).toEqual([{ amount: 0 }, { amount: 0.6 }]);
  });

  it("A/B takes the stage out with the EQ and brings it back; the remote's Signature carries the stage's lift", async () => {
    const { fake } = setup({ brelvantine_audiogram: JSON.stringify(audiogram({ 1000: 40 })) });
    installSignature();
    provideHearing({ hasPersonalization: () => true });
    await hearing.applyHearingStage();
    const lift = remoteStateDocument().signature!.bands.find((b) => b.freq === 1000);
    // the fit's gain at 1 kHz for a 60 dB SPL input
    expect(lift).toEqual({ freq: 1000, gain_db: 8.4, q: 4.32 });
    await toggleAB();
    expect(remoteStateDocument().signature!.bands).toEqual([]);
    await toggleAB();
    const stage = argsOf(fake, "set_hearing_stage") as Array<{ enabled: boolean; fit: unknown }>;
    expect(stage.map((a) => [a.enabled, a.fit !== null])).toEqual([[true, true], [false, false], [true, true]]);
    expect((argsOf(fake, "set_hearing_assist") as Array<{ enabled: boolean }>).map((a) => a.enabled)).toEqual([false, false]);
    expect(argsOf(fake, "set_ear_eq").map((a) => [a.leftJson, a.rightJson])).toEqual([["[]", "[]"], ["[]", "[]"]]);
    expect(remoteStateDocument().signature!.bands).toContainEqual(lift);
  });

  it("the threshold test's result screen explains the test, not a stored audiogram", () => {
    const result = testResult({ 4000: 40, 8000: 40 }, undefined, {}, HD600, storedContext());
    setup();
    installSignature();
    const withoutAudiogram = explainHearing(result);
    setup({ brelvantine_audiogram: JSON.stringify(audiogram({ 1000: 40 })) });
    installSignature();
    const withAudiogram = explainHearing(result);
    expect(withAudiogram).toBe(withoutAudiogram);
    expect(withAudiogram).not.toContain("From your audiogram");
    expect(withAudiogram).toMatch(/^Your hearing/);
  });

  it("answers the shell's hearing operations and re-applies assist and limits on a headphone change", async () => {
    const { fake } = setup();
    installSignature();
    window.dispatchEvent(new CustomEvent("kq:headphone-changed"));
    await vi.waitFor(() => expect(names(fake)).toContain("set_tolerance_limits"));
    expect(names(fake)).toContain("set_hearing_assist");
  });
});
