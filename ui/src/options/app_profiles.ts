import { logListeningEvent } from "../listening/events";
import { hearing } from "../neighbours/hearing";
import { dispatch } from "../store/events";
import { isRecord, readJson, readText, writeJson, writeText } from "../store/local";
import { type EqProfile, PROFILE_CHANGED_EVENT } from "./eq_profile";
import { storeAndSendProfile } from "./loudness";

// Two named variants of the listener's EQ that the tray and the mini player
// switch between.

export interface AppProfile {
  id: string;
  name: string;
  contentType: string;
  icon: string;
  preference?: unknown;
}

export const APP_PROFILES: readonly AppProfile[] = [
  { id: "music", name: "Music", contentType: "music", icon: "music" },
  { id: "browser", name: "Browser", contentType: "video", icon: "globe" },
];

export const APP_PROFILE_CHANGED_EVENT = "kq:app-profile-changed";

function storedPreferences(): Record<string, unknown> {
  const stored = readJson<unknown>("kq_app_profiles", null);
  return isRecord(stored) ? stored : {};
}

export function appProfiles(): AppProfile[] {
  const stored = storedPreferences();
  return APP_PROFILES.map((profile) => {
    const entry = stored[profile.id];
    return isRecord(entry) && entry.preference !== undefined ? { ...profile, preference: entry.preference } : { ...profile };
  });
}

export function findAppProfile(id: unknown): AppProfile | undefined {
  return appProfiles().find((profile) => profile.id === id);
}

export function activeAppProfile(): AppProfile {
  return findAppProfile(readText("kq_active_app_profile")) ?? appProfiles()[0];
}

export function nextAppProfile(): AppProfile {
  const list = appProfiles();
  const index = list.findIndex((profile) => profile.id === activeAppProfile().id);
  return list[(index + 1) % list.length];
}

// Built with this profile's own preference and fine adjustments, not the
// ones of the profile it replaces.
export async function applyAppProfile(profile: AppProfile): Promise<void> {
  const house = hearing.buildHouseProfile(profile.preference ?? null, hearing.loadTasteAdjust(profile.id));
  const eq: EqProfile = { profile_name: profile.name, explanation: house.explanation, bands: house.bands };
  writeText("kq_active_app_profile", profile.id);
  await storeAndSendProfile(eq);
  void logListeningEvent("app_profile", { id: profile.id });
  dispatch(PROFILE_CHANGED_EVENT);
  dispatch(APP_PROFILE_CHANGED_EVENT, profile.id);
}

export async function setAppProfilePreference(id: string, preference: unknown): Promise<void> {
  const stored = storedPreferences();
  writeJson("kq_app_profiles", { ...stored, [id]: { preference } });
  dispatch(APP_PROFILE_CHANGED_EVENT, id);
  if (activeAppProfile().id === id) {
    const profile = findAppProfile(id);
    if (profile) await applyAppProfile(profile);
  }
}
