import { isRecord, readNumber, writeText } from "../store/local";
import { TEST_KEYS } from "./catalogue";
import { type HearingIo, quietly } from "./io";
import { finite, parseStored } from "./records";
import type { SpatialHearingProfile } from "./spatial_scoring";

// Turns the spatial results into renderer settings.

export const SPATIAL_DEFAULTS = { head_radius: 0.0875, cue_strength: 0.75, pinna_scale: 1 };
const LATERAL_EMPHASIS: Record<string, number> = { excellent: 0, good: 0.2, average: 0.55, reduced: 0.85 };

export function readSpatialProfile(): SpatialHearingProfile | null {
  const stored = parseStored(TEST_KEYS.spatial);
  if (!isRecord(stored) || !isRecord(stored.profile)) return null;
  const p = stored.profile;
  const numbers = [p.elevation_accuracy, p.front_back_confusion, p.asymmetry, p.distance_accuracy, p.motion_tracking].map(finite);
  if (numbers.some((n) => n === null) || typeof p.lateral_accuracy !== "string" || !(p.lateral_accuracy in LATERAL_EMPHASIS)) return null;
  return p as unknown as SpatialHearingProfile;
}

export function readSpatialTune(): { head_radius: number; cue_strength: number; pinna_scale: number } | null {
  const stored = parseStored(TEST_KEYS.spatialTune);
  if (!isRecord(stored)) return null;
  const [head, cue, pinna] = [stored.head_radius, stored.cue_strength, stored.pinna_scale].map(finite);
  return head === null || cue === null || pinna === null ? null : { head_radius: head, cue_strength: cue, pinna_scale: pinna };
}

export async function applySpatialProfile(io: HearingIo): Promise<void> {
  const p = readSpatialProfile();
  const tune = readSpatialTune();
  await quietly(io, "set_channel_balance", { balance: p ? p.asymmetry : 0 });
  const fb = p ? p.front_back_confusion : 0;
  const el = p ? Math.max(0, 1 - p.elevation_accuracy) : 0;
  await quietly(io, "set_spatial_cues", { frontBack: fb, elevation: el });
  await quietly(io, "set_spatial_profile", {
    headRadius: tune?.head_radius ?? 0.0875,
    cueStrength: tune?.cue_strength ?? 0.55 + 0.55 * fb,
    pinnaScale: tune?.pinna_scale ?? 1 + 0.35 * el,
  });
  await quietly(io, "set_spatial_emphasis", {
    lateral: p ? LATERAL_EMPHASIS[p.lateral_accuracy] : 0,
    distance: p ? Math.max(0, 1 - p.distance_accuracy) : 0,
  });
  if (p && p.front_back_confusion > 0.3) {
    const depth = Math.max(readNumber("kq_upmix_depth", 0.5), 0.65);
    writeText("kq_upmix_depth", String(depth));
    await quietly(io, "set_upmix_depth", { depth });
  }
  await quietly(io, "set_upmix_mode", { mode: "natural" });
}
