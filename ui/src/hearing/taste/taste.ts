import type { EqBand } from "../../options/eq_profile";
import { APP_PROFILES, activeAppProfile, findAppProfile, setAppProfilePreference } from "../../options/app_profiles";
import { AdjustStore, type TasteAdjust, adjustBands, sanitiseAdjust } from "./adjust";
import { type PreferenceSettings, readVector } from "./vector";

// The taste of the application profiles as the rest of the interface reads
// it: each profile's vector and fine adjustments.

export const adjustStore = new AdjustStore(
  () => APP_PROFILES.map((profile) => profile.id),
  (id) => findAppProfile(id)?.preference,
);

export function preferenceOf(profileId: string): PreferenceSettings | null {
  return readVector(findAppProfile(profileId)?.preference);
}

// The active application profile's vector, or null.
export function activePreferenceVector(): PreferenceSettings | null {
  return readVector(activeAppProfile().preference);
}

export function loadTasteAdjust(profileId: string = activeAppProfile().id): TasteAdjust {
  return adjustStore.current(profileId);
}

export function saveTasteAdjust(adjust: unknown, profileId: string = activeAppProfile().id): void {
  adjustStore.store(adjust, profileId);
}

// The fine-adjustment bands of an adjust object (the active profile's when
// it is not one).
export function fineBands(adjust: unknown): EqBand[] {
  return adjustBands(adjust === undefined || adjust === null ? loadTasteAdjust() : sanitiseAdjust(adjust));
}

// A profile's answers were given again: its vector changes and its hand
// adjustments start over from the new default.
export async function saveProfilePreference(profileId: string, vector: PreferenceSettings): Promise<void> {
  adjustStore.clear(profileId);
  await setAppProfilePreference(profileId, vector);
}
