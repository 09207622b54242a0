import { invoke } from "../bridge/bridge";
import { isRecord, readJson, removeKey, writeJson } from "../store/local";

export interface EqBand {
  freq: number;
  gain_db: number;
  q: number;
}

export interface EqProfile {
  profile_name: string;
  explanation: string;
  bands: EqBand[];
}

export const KEY_ACTIVE_PROFILE = "kq_active_profile";
export const PROFILE_CHANGED_EVENT = "kq:profile-changed";

// The engine refuses a profile without bands; this one changes nothing.
export const NEUTRAL_BAND: EqBand = { freq: 1000, gain_db: 0, q: 1 };

export const FLAT_PROFILE: EqProfile = { profile_name: "Flat", explanation: "", bands: [NEUTRAL_BAND] };

const OLD_SIGNATURE_NAMES = ["My House Sound", "My Signature", "Your personal tuning"];

const finiteNumber = (v: unknown) => typeof v === "number" && Number.isFinite(v);

// Stored profiles are outside input: a band without finite numbers would
// have the engine refuse the whole profile, so it is dropped alone.
export function asProfile(value: unknown): EqProfile | null {
  if (!isRecord(value)) return null;
  const list: unknown[] = Array.isArray(value.bands) ? value.bands : [];
  const bands = list.filter((b): b is EqBand => isRecord(b) && finiteNumber(b.freq) && finiteNumber(b.gain_db) && finiteNumber(b.q));
  const rawName = typeof value.profile_name === "string" ? value.profile_name : "";
  const name = OLD_SIGNATURE_NAMES.includes(rawName) ? "Your Signature" : rawName;
  const explanation = typeof value.explanation === "string" ? value.explanation : "";
  return { ...value, profile_name: name, explanation, bands };
}

export function readActiveProfile(): EqProfile | null {
  return asProfile(readJson<unknown>(KEY_ACTIVE_PROFILE, null));
}

export function storeActiveProfile(profile: EqProfile | null): void {
  if (profile) writeJson(KEY_ACTIVE_PROFILE, profile);
  else removeKey(KEY_ACTIVE_PROFILE);
}

export function withBands(profile: EqProfile): EqProfile {
  return profile.bands.length ? profile : { ...profile, bands: [NEUTRAL_BAND] };
}

// A refusal is logged with the engine's text: the listener would otherwise
// hear the previous EQ without a trace.
export async function sendEq(profile: EqProfile): Promise<void> {
  try {
    await invoke("apply_eq", { profileJson: JSON.stringify(withBands(profile)) });
  } catch (error) {
    console.log(`[ondara] apply_eq refused: ${error instanceof Error ? error.message : String(error)}`);
  }
}
