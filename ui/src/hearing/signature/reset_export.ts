import { account } from "../../neighbours/account";
import { NEUTRAL_BAND } from "../../options/eq_profile";
import { removeKey } from "../../store/local";
import { completeness, getResults } from "../catalogue";
import type { HearingIo } from "../io";
import { applyHearingAssist } from "./assist_ops";
import { applySpeechClarity } from "./clarity_ops";
import { send } from "./engine_io";
import { applyHearingStage } from "./stage_ops";

// Returning everything to flat, and the listener's results as a file.

declare const __APP_VERSION__: string;

export const RESET_KEYS = [
  "brelvantine_hearing_test",
  "brelvantine_sound_tolerance",
  "brelvantine_loudness",
  "brelvantine_masking",
  "brelvantine_spatial",
  "brelvantine_taste",
  "brelvantine_audiogram",
  "kq_hw_calibration",
  "kq_taste_adjust",
  "kq_reference_sound",
  "kq_app_profiles",
  "kq_active_app_profile",
  "brelvantine_ear_balance",
  "brelvantine_onboarding_data",
  "brelvantine_headphones",
  "kq_headphone_id",
  "kq_active_profile",
  "kq_profile_history",
  "kq_upmix_width",
  "kq_upmix_depth",
  "kq_object_spread",
  "kq_object_width",
  "kq_reverb_amount",
  "brelvantine_preferences",
];
const HEADPHONE_PROFILE_PREFIX = "kq_hpprofile__";

function storedKeys(): string[] {
  try {
    return Object.keys(window.localStorage);
  } catch {
    return [];
  }
}

export async function resetPersonalization(io: HearingIo): Promise<void> {
  for (const key of RESET_KEYS) removeKey(key);
  account.pushSettingsNow(RESET_KEYS);
  for (const key of storedKeys()) if (key.startsWith(HEADPHONE_PROFILE_PREFIX)) removeKey(key);
  const flat = (bands: unknown[]) => JSON.stringify({ profile_name: "Flat", explanation: "", bands });
  await Promise.allSettled([
    send(io, "apply_eq", { profileJson: flat([NEUTRAL_BAND]) }),
    send(io, "set_tolerance_limits", { limits: [] }),
    send(io, "set_channel_balance", { balance: 0 }),
    send(io, "set_ear_balance", { profileJson: flat([]) }),
    send(io, "set_ear_eq", { leftJson: "[]", rightJson: "[]" }),
    send(io, "set_spatial_cues", { frontBack: 0, elevation: 0 }),
    send(io, "set_spatial_emphasis", { lateral: 0, distance: 0 }),
    send(io, "set_object_spread", { spread: 1 }),
    send(io, "set_reverb_amount", { amount: 0.5 }),
    send(io, "set_upmix_width", { width: 0.5 }),
    send(io, "set_upmix_depth", { depth: 0.5 }),
  ]);
  await applyHearingAssist(io);
  await applySpeechClarity(io);
  // The stage must not keep amplifying with the deleted fit.
  await applyHearingStage(io);
}

export function exportPersonalization(now = new Date()): Record<string, unknown> {
  const r = getResults();
  const field = (record: Record<string, unknown> | null, key: string) => (record && record[key] !== undefined ? record[key] : null);
  return {
    version: 1,
    exported_at: now.toISOString(),
    app_version: typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : "0.1.0",
    hearing_thresholds: (r.threshold as { thresholds?: unknown[] } | null)?.thresholds ?? [],
    equal_loudness: r.loudness,
    masking_signature: field(r.masking, "signature"),
    spatial_signature: field(r.spatial, "profile"),
    preferences: field(r.preferences, "vector"),
    completeness_score: completeness(r),
  };
}

export function exportFileName(now = new Date()): string {
  return `personalization-${now.toISOString().slice(0, 10)}.ondara`;
}

export function downloadPersonalization(io: HearingIo): void {
  const now = io.now();
  const blob = new Blob([JSON.stringify(exportPersonalization(now), null, 2)], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = exportFileName(now);
  document.body.appendChild(link);
  link.click();
  link.remove();
  io.after(1000, () => URL.revokeObjectURL(url));
}
