import { invokeQuietly } from "../bridge/bridge";
import { logListeningEvent } from "../listening/events";
import { hearing } from "../neighbours/hearing";
import { type EqProfile, asProfile, readActiveProfile, sendEq, storeActiveProfile } from "../options/eq_profile";
import { applyCompensatedEq, loudnessCompensationOn } from "../options/loudness";
import { readJson, readNumber, writeJson, writeText } from "../store/local";
import { shellState, updateShell } from "./shell_state";
import { toast } from "./toast";

// The controls every page shares besides the volume.

export const AB_PROFILE: EqProfile = { profile_name: "Bypass", bands: [], explanation: "A/B bypass, flat response" };
const HISTORY_KEY = "kq_profile_history";
const HISTORY_LIMIT = 5;

export async function toggleAB(): Promise<void> {
  const active = !shellState().abActive;
  updateShell({ abActive: active });
  // The Signature also lives in the hearing stage (or assist): the comparison
  // takes it out with the EQ.
  if (active) await sendEq(AB_PROFILE);
  else {
    const profile = readActiveProfile();
    if (profile) await sendEq(profile);
  }
  await hearing.compareWithoutSignature(active);
  void logListeningEvent("ab_compare", { active });
}

export async function toggleBypass(): Promise<void> {
  const bypassed = !shellState().bypassed;
  updateShell({ bypassed });
  writeText("kq_bypass_state", bypassed ? "1" : "0");
  await invokeQuietly("set_bypass", { bypassed });
}

export function recentProfiles(): EqProfile[] {
  const list = readJson<unknown>(HISTORY_KEY, []);
  if (!Array.isArray(list)) return [];
  return list.map(asProfile).filter((p): p is EqProfile => p !== null);
}

export async function applyProfile(profile: EqProfile): Promise<void> {
  if (shellState().abActive) await hearing.compareWithoutSignature(false);
  updateShell({ abActive: false });
  await sendEq(profile);
  void logListeningEvent("eq_profile", { name: profile.profile_name, bands: profile.bands });
  storeActiveProfile(profile);
  const history = [profile, ...recentProfiles().filter((p) => p.profile_name !== profile.profile_name)];
  writeJson(HISTORY_KEY, history.slice(0, HISTORY_LIMIT));
  updateShell({ activeProfile: profile });
  if (loudnessCompensationOn()) await applyCompensatedEq(readNumber("kq_volume", 80));
  toast.info(`Applied “${profile.profile_name}”`, { message: profile.explanation });
}

// Pages open the audio setup dialog through the shell.
export function openAudioSetup(): void {
  updateShell({ audioSetupOpen: true });
}
