import { type EqBand, PROFILE_CHANGED_EVENT, readActiveProfile } from "../../options/eq_profile";
import { storeAndSendProfile } from "../../options/loudness";
import { dispatch } from "../../store/events";
import { clamp, readNumber, writeText } from "../../store/local";
import { hasPersonalization } from "../catalogue";
import type { HearingIo } from "../io";
import { round } from "../normal";
import { applySpatialProfile } from "../spatial_apply";
import { send } from "./engine_io";
import { FLAT_APPLY, FLAT_BUILD, buildHouseProfile, flatProfile } from "./house_profile";
import { readInputs } from "./inputs";
import { applyHearingAssist } from "./assist_ops";
import { applySpeechClarity } from "./clarity_ops";
import { comparingWithoutSignature, setComparingWithoutSignature, stageEnabled, storeStageEnabled } from "./settings";
import { applyHearingStage } from "./stage_ops";
import { earEq } from "./signature_eq";
import { taste } from "./taste_types";
import { toleranceLimits } from "./tolerance";

// Sends the listener's personal sound: the house profile, the per-ear EQ and
// the spatial and masking-derived settings.

export const OBJECT_SPREAD_EVENT = "kq-object-spread";

const describeBands = (bands: EqBand[]) => bands.map((b) => `${b.freq} Hz ${b.gain_db >= 0 ? "+" : ""}${b.gain_db.toFixed(1)} dB`).join(", ");

export async function applyEarEq(io: HearingIo): Promise<void> {
  const ears = stageEnabled() || comparingWithoutSignature() ? { left: [], right: [] } : earEq(readInputs());
  await send(io, "set_ear_eq", { leftJson: JSON.stringify(ears.left), rightJson: JSON.stringify(ears.right) });
  console.log(`[ondara/ears] left: [${describeBands(ears.left)}] right: [${describeBands(ears.right)}]`);
}

// A/B: on, the hearing processing the Signature runs (stage, assist, per-ear
// EQ) goes off with the EQ the shell sends flat; off, it comes back as stored.
export async function compareWithoutSignature(io: HearingIo, on: boolean): Promise<void> {
  setComparingWithoutSignature(on);
  await applyHearingAssist(io);
  await applyHearingStage(io);
  await applyEarEq(io);
}

export async function applyToleranceLimits(io: HearingIo): Promise<void> {
  await send(io, "set_tolerance_limits", { limits: toleranceLimits(readInputs()) });
}

const writeNumber = (key: string, value: number) => writeText(key, String(round(value, 0.001)));

export async function applyMaskingRecommendations(io: HearingIo): Promise<void> {
  const masking = readInputs().masking;
  if (!masking) return;
  if (masking.reverbMax !== null) {
    const reverb = Math.min(readNumber("kq_reverb_amount", 0.5), masking.reverbMax);
    writeNumber("kq_reverb_amount", reverb);
    await send(io, "set_reverb_amount", { amount: round(reverb, 0.001) });
  }
  if (masking.separation !== null) {
    const w = clamp(0.5 + (masking.separation - 0.25) * 0.6, 0, 1);
    const spread = round(w < 0.5 ? 0.2 + 1.6 * w : 1 + 2 * (w - 0.5), 0.001);
    writeNumber("kq_object_width", w);
    writeNumber("kq_object_spread", spread);
    await send(io, "set_object_spread", { spread });
    dispatch(OBJECT_SPREAD_EVENT, spread);
  }
}

export async function applyPersonalization(io: HearingIo): Promise<void> {
  await storeAndSendProfile(buildHouseProfile());
  await applyEarEq(io);
  dispatch(PROFILE_CHANGED_EVENT);
  const vector = taste.activePreferenceVector();
  const width = vector ? (vector.spatial_width + 1) / 2 : (readInputs().masking?.stereoWidth ?? null);
  if (width !== null) {
    writeNumber("kq_upmix_width", width);
    await send(io, "set_upmix_width", { width: round(width, 0.001) });
  }
  await applySpatialProfile(io);
  await applyMaskingRecommendations(io);
}

// After a headphone change: the stored profile again, and the stored
// spatial settings.
export async function reapplyActiveProfile(io: HearingIo): Promise<void> {
  await storeAndSendProfile(readActiveProfile() ?? flatProfile(hasPersonalization() ? FLAT_APPLY : FLAT_BUILD));
  dispatch(PROFILE_CHANGED_EVENT);
  await send(io, "set_upmix_width", { width: readNumber("kq_upmix_width", 0.5) });
  await send(io, "set_upmix_depth", { depth: readNumber("kq_upmix_depth", 0.5) });
  await send(io, "set_object_spread", { spread: readNumber("kq_object_spread", 1) });
  await send(io, "set_reverb_amount", { amount: readNumber("kq_reverb_amount", 0.5) });
  await applySpatialProfile(io);
}

// The listener's stage switch: the assist, the speech clarity and the house
// profile all depend on whether the stage owns the loss.
export async function setStageEnabled(io: HearingIo, on: boolean): Promise<void> {
  storeStageEnabled(on);
  await applyHearingStage(io);
  await applyHearingAssist(io);
  await applySpeechClarity(io);
  await applyPersonalization(io);
}
