import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { forgetDatabase, fetchDatabase } from "../headphones/catalog";
import { ADJUST_KEY, defaultAdjust, sanitiseAdjust } from "./adjust";
import { NATURAL_MIGRATION_KEY, NEUTRALIZE_KEY, activeNeutralizeBands, migrateNaturalDefault, neutralizeBands } from "./neutralize";
import { activePreferenceVector, adjustStore, fineBands, loadTasteAdjust, saveProfilePreference, saveTasteAdjust } from "./taste";
import { type PreferenceSettings, buildVector, profileName, readVector, tasteEq, tasteText, zeroVector } from "./vector";

beforeEach(() => localStorage.clear());
afterEach(() => forgetDatabase());

const vec = (parts: Partial<PreferenceSettings>): PreferenceSettings => ({ ...zeroVector(), ...parts });
const none = { genres: [], wishes: [], choices: [], priorities: [] };

describe("building the taste vector", () => {
  it.each([
    ["pop + rock, divided by their weight (halves round up)", { ...none, genres: ["pop", "rock"] }, null,
      { bass_quantity: 0.15, presence: 0.35, brightness: 0.2, midrange_forwardness: 0.13, dynamic_range: 0.1 }],
    ["a genre and a wish weigh 1 and 1.5", { ...none, genres: ["pop"], wishes: ["punchy"] }, null,
      { presence: 0.12, brightness: 0.08, bass_quantity: 0.12, dynamic_range: 0.3 }],
    ["unknown ids are ignored, nothing chosen is all zeros", { ...none, genres: ["polka"], wishes: ["x"] }, null, {}],
    ["music: More bass + Punchy & dynamic", { ...none, choices: ["bass", "punch"] }, "music", { bass_quantity: 0.8, dynamic_range: 0.3 }],
    ["each addition clamps at 1", { ...none, choices: ["bass", "punch"], priorities: ["punch", "punch"] }, "music", { bass_quantity: 1, dynamic_range: 0.7 }],
    ["a negative delta adds like the others", { ...none, choices: ["night"], priorities: ["punch"] }, "video", { bass_quantity: 0.3, dynamic_range: -0.2 }],
    ["priorities add after the genres", { ...none, genres: ["lofi"], priorities: ["smoothness"] }, null,
      { warmth: 0.7, bass_quantity: 0.2, brightness: -0.4, reverb_amount: 0.2 }],
  ] as const)("%s", (_name, answers, type, expected) => {
    expect(buildVector({ ...answers, genres: [...answers.genres], wishes: [...answers.wishes], choices: [...answers.choices], priorities: [...answers.priorities] }, type)).toEqual(vec(expected));
  });
});

describe("what a vector means", () => {
  it.each([
    [{ bass_quantity: 0.8, dynamic_range: 0.3 }, "Natural & Bold", "Your Signature: rich bass."],
    [{}, "Natural & Balanced", "Your Signature: clean and natural."],
    [{ warmth: 0.4, spatial_width: 0.4 }, "Warm & Expansive", "Your Signature: warm, a wide soundstage."],
    [{ warmth: -0.4, spatial_width: -0.3, bass_quantity: -0.4 }, "Bright & Intimate", "Your Signature: bright, lean bass."],
    [{ brightness: 0.3, spatial_depth: 0.31, presence: 0.5, reverb_amount: 0.4 }, "Bright & Balanced", "Your Signature: depth, forward presence, a touch of space."],
  ])("%j → %s", (parts, name, text) => {
    expect(profileName(vec(parts))).toBe(name);
    expect(tasteText(vec(parts))).toBe(text);
  });

  it("gives the taste EQ its five bands, dropping the small ones", () => {
    expect(tasteEq(zeroVector())).toEqual({ profile_name: "Your Signature", explanation: "Your Signature: clean and natural.", bands: [{ freq: 1000, gain_db: 0, q: 1 }] });
    expect(tasteEq(vec({ warmth: 0.5, bass_quantity: 0.4, bass_character: 0.1, midrange_forwardness: 0.1, presence: 0.4, brightness: 0.5 })).bands).toEqual([
      { freq: 80, gain_db: 2.2, q: 0.7 },
      { freq: 200, gain_db: 1.3, q: 1 },
      { freq: 3500, gain_db: 1, q: 1.5 },
      { freq: 10000, gain_db: 0.8, q: 0.8 },
    ]);
  });

  it("reads stored vectors as finite numbers within −1…1", () => {
    expect(readVector("warm")).toBeNull();
    expect(readVector({ warmth: 3, brightness: "x", presence: -Infinity, bass_quantity: -2 })).toEqual(vec({ warmth: 1, bass_quantity: -1 }));
  });
});

describe("fine adjustments", () => {
  const stored = () => JSON.parse(localStorage.getItem(ADJUST_KEY) ?? "null");
  const withPreference = (id: string, preference: unknown) =>
    localStorage.setItem("kq_app_profiles", JSON.stringify({ ...JSON.parse(localStorage.getItem("kq_app_profiles") ?? "{}"), [id]: { preference } }));

  it("sanitises: numbers only, ±6 dB, 0.1 dB steps, tiny values dropped", () => {
    expect(sanitiseAdjust({ sub: 9, bass: -7.26, mid: 0.04, air: "2", treble: NaN, presence: 1.25, other: 3 })).toEqual({ sub: 6, bass: -6, presence: 1.3 });
    expect(sanitiseAdjust("garbage")).toEqual({});
  });

  it("defaults from the profile's vector, and storing the default removes the entry, then the key", () => {
    const preference = vec({ warmth: 0.5, bass_quantity: 0.5, brightness: 0.5 });
    withPreference("music", preference);
    expect(defaultAdjust(preference)).toEqual({ bass: 2.5, low_mid: 1.3, air: 0.8 });
    expect(loadTasteAdjust("music")).toEqual({ bass: 2.5, low_mid: 1.3, air: 0.8 });
    expect(loadTasteAdjust("browser")).toEqual({});

    saveTasteAdjust({ sub: 2 }, "browser");
    saveTasteAdjust({ sub: 1, bass: 2.5 }, "music");
    expect(stored()).toEqual({ browser: { sub: 2 }, music: { sub: 1, bass: 2.5 } });
    expect(adjustStore.has("music")).toBe(true);
    saveTasteAdjust({ bass: 2.5, low_mid: 1.26, air: 0.8, sub: 0.01 }, "music");
    expect(stored()).toEqual({ browser: { sub: 2 } });
    saveTasteAdjust({}, "browser");
    expect(localStorage.getItem(ADJUST_KEY)).toBeNull();
  });

  it("turns the old flat form into per-profile adjustments on default + old value", () => {
    withPreference("music", vec({ bass_quantity: 0.5 }));
    localStorage.setItem(ADJUST_KEY, JSON.stringify({ bass: 1, treble: -2, sub: "loud" }));
    expect(loadTasteAdjust("music")).toEqual({ bass: 2.5, low_mid: 0.5, treble: -2 });
    expect(stored()).toEqual({ music: { bass: 2.5, low_mid: 0.5, treble: -2 }, browser: { bass: 1, treble: -2 } });
  });

  it("reads garbage as empty and gives only finite bands", () => {
    for (const garbage of ["{", "[1,2]", '"x"', '{"music": 5, "browser": {"bass": "x", "air": 1e999}}']) {
      localStorage.setItem(ADJUST_KEY, garbage);
      expect(loadTasteAdjust("music")).toEqual({});
      expect(fineBands(loadTasteAdjust("browser"))).toEqual([]);
    }
    expect(fineBands({ sub: 2, presence: -1.5, treble: 0 })).toEqual([
      { freq: 45, gain_db: 2, q: 0.7 },
      { freq: 3000, gain_db: -1.5, q: 1.2 },
    ]);
  });

  it("saving a profile's answers clears its hand adjustments and applies it when active", async () => {
    saveTasteAdjust({ sub: 3 }, "music");
    saveTasteAdjust({ sub: 4 }, "browser");
    await saveProfilePreference("music", vec({ presence: 0.4 }));
    expect(stored()).toEqual({ browser: { sub: 4 } });
    expect(activePreferenceVector()).toEqual(vec({ presence: 0.4 }));
    expect(localStorage.getItem("kq_active_app_profile")).toBe("music");
    localStorage.setItem("kq_app_profiles", JSON.stringify({ music: { preference: "loud" } }));
    expect(activePreferenceVector()).toBeNull();
  });
});

describe("neutralize sound", () => {
  const record = (gain: number) => ({
    id: "test-shelf", name: "Shelf", manufacturer: "Test", source: "Test", preampGain: -6,
    filters: [{ freq: 105, gain_db: gain, q: 0.7, filter_type: "lowshelf" },
      ...Array.from({ length: 4 }, (_, i) => ({ freq: 200 * (i + 1), gain_db: -2, q: 1.4 })),
      { freq: 10000, gain_db: -3.1, q: 0.7, filter_type: "highshelf" },
      ...Array.from({ length: 4 }, (_, i) => ({ freq: 2000 * (i + 1), gain_db: 1, q: 2 }))],
  });

  it("softens the correction by 0.65 within ±6 dB, keeping type and q", async () => {
    await fetchDatabase((async () => new Response(JSON.stringify([record(12)]))) as unknown as typeof fetch);
    const bands = neutralizeBands("test-shelf");
    expect(bands[0]).toEqual({ freq: 105, gain_db: 6, q: 0.7, filter_type: "lowshelf" });
    expect(bands[1]).toEqual({ freq: 200, gain_db: -1.3, q: 1.4 });
    expect(bands[5]).toEqual({ freq: 10000, gain_db: -2, q: 0.7, filter_type: "highshelf" });
    expect(neutralizeBands("no-such-headphone")).toEqual([]);
    expect(neutralizeBands(null)).toEqual([]);
    expect(activeNeutralizeBands("test-shelf")).toEqual([]);
    localStorage.setItem(NEUTRALIZE_KEY, "1");
    expect(activeNeutralizeBands("test-shelf")).toHaveLength(10);
  });

  it("migrates once, asking for the house profile when the switch is off", () => {
    expect(migrateNaturalDefault(new Date("2026-12-01T00:00:00Z"))).toBe(true);
    expect(localStorage.getItem(NATURAL_MIGRATION_KEY)).toBe("2026-12-01T00:00:00.000Z");
    expect(migrateNaturalDefault(new Date())).toBe(false);
    localStorage.clear();
    localStorage.setItem(NEUTRALIZE_KEY, "1");
    expect(migrateNaturalDefault(new Date())).toBe(false);
  });
});
