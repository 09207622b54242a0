import type { EqBand, EqProfile } from "../../options/eq_profile";
import { AUDIOGRAM_KEY, getResults, hasPersonalization } from "../catalogue";
import { parseStored, readAudiogram } from "../records";
import { assistOwnsLoss } from "./assist_ops";
import { type HearingInputs, readInputs } from "./inputs";
import { signatureEq } from "./signature_eq";
import { type PreferenceVector, taste } from "./taste_types";
import { toleranceCuts } from "./tolerance";

// The house profile: the one EQ the engine plays, rebuilt from storage at
// every call (Signature EQ, taste fine adjustments, the softened headphone
// correction and the tolerance cuts).

export const FLAT_BUILD = "Neutral. Build your Signature to tune this headphone.";
export const FLAT_APPLY = "Neutral. Apply your Signature to tune this headphone.";
export const TASTE_ONLY = "Your taste, tuned with Varnel.";

export function flatProfile(explanation: string): EqProfile {
  return { profile_name: "Flat", explanation, bands: [] };
}

function measured(): boolean {
  const r = getResults();
  return Boolean(r.threshold || r.loudness || r.masking || r.spatial || readAudiogram(parseStored(AUDIOGRAM_KEY)));
}

// vector: undefined for the active profile's, null for none, else a stored
// preference; adjust: undefined for the active profile's fine adjustments.
export function buildHouseProfile(vector?: unknown, adjust?: unknown, inputs: HearingInputs = readInputs()): EqProfile {
  const preference: PreferenceVector | null = vector === undefined ? taste.activePreferenceVector() : taste.readVector(vector);
  const neutral = taste.neutralizeBands();
  const fine = taste.fineBands(adjust === undefined ? taste.currentAdjust() : adjust);
  if (!measured() && !preference) {
    const bands = [...neutral, ...fine];
    return bands.length ? { profile_name: "Your Signature", explanation: TASTE_ONLY, bands } : flatProfile(FLAT_BUILD);
  }
  const signature = signatureEq(inputs, assistOwnsLoss(inputs));
  const bands = [...neutral, ...signature.bands, ...fine, ...toleranceCuts(inputs)];
  return preference
    ? { profile_name: "Your Signature", explanation: taste.tasteText(preference), bands }
    : { profile_name: signature.profile_name, explanation: signature.explanation, bands };
}

function bandKey(band: EqBand & { filter_type?: unknown }): string {
  const type = typeof band.filter_type === "string" ? band.filter_type : "peak";
  return [Math.round(band.freq), Math.round(band.gain_db * 10), Math.round(band.q * 100), type].join("|");
}

export function isSignatureApplied(profile: EqProfile | null): boolean {
  if (!profile || !hasPersonalization()) return false;
  const house = buildHouseProfile().bands.map(bandKey);
  const given = (Array.isArray(profile.bands) ? profile.bands : []).map(bandKey);
  return house.length === given.length && house.every((key, i) => key === given[i]);
}
