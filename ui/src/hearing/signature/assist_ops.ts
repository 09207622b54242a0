import { logListeningEvent } from "../../listening/events";
import { volumeToDb } from "../calibration";
import type { HearingIo } from "../io";
import { type AssistParams, type ToleranceShape, bandLossDb, deriveAssistParams, DEFAULT_AMOUNT, kneeDbFor, kneesDbFor } from "./assist_fit";
import { Debounce, readOutputLevel, readOutputVolume, send } from "./engine_io";
import { type HearingInputs, readInputs } from "./inputs";
import { ASSIST_KEY, type Setting, comparingWithoutSignature, firstTime, readSetting, stageEnabled, storeSetting } from "./settings";
import { currentSetup } from "./stage_ops";
import { gainCaps, toleranceCeilings } from "./tolerance";

// Keeps the engine's three-band hearing assist (and, with the assist off,
// the tolerance ceilings alone) fitted at the current volume.

const VOLUME_STEP_DB = 1;
let appliedAttDb: number | null = null;
let lastToleranceRise: number | null = null;
const assistFollow = new Debounce();
const toleranceFollow = new Debounce();

export function resetAssistState(): void {
  appliedAttDb = null;
  lastToleranceRise = null;
}

function toleranceShape(inputs: HearingInputs, volume: number | null): ToleranceShape {
  return { caps: gainCaps(inputs), ceilings: toleranceCeilings(inputs, volume) };
}

export function assistPrescribed(inputs: HearingInputs = readInputs()): boolean {
  return deriveAssistParams(DEFAULT_AMOUNT, inputs, null, toleranceShape(inputs, null)).prescriptive;
}

export function assistOwnsLoss(inputs: HearingInputs = readInputs()): boolean {
  return stageEnabled() || assistPrescribed(inputs);
}

export function loadHearingAssist(inputs: HearingInputs = readInputs()): Setting {
  return readSetting(ASSIST_KEY) ?? { enabled: assistPrescribed(inputs) && !stageEnabled(), amount: 1 };
}

export function saveHearingAssist(setting: Setting): void {
  storeSetting(ASSIST_KEY, setting);
  const stored = readSetting(ASSIST_KEY)!;
  void logListeningEvent("hearing_assist", { enabled: stored.enabled, amount: stored.amount });
}

export async function setHearingAssist(io: HearingIo, amount: number, enabled: boolean, inputs: HearingInputs = readInputs()): Promise<void> {
  if (comparingWithoutSignature()) {
    await send(io, "set_hearing_assist", { gainsDb: [0, 0, 0], enabled: false, preGainDb: 0, mpoDb: [0, 0, 0], slopes: [0.6, 0.6, 0.6] });
    return;
  }
  const level = await readOutputLevel(io);
  const tolerance = toleranceShape(inputs, level?.scalar ?? null);
  const toleranceOnly = !enabled && !stageEnabled() && tolerance.ceilings.some((c) => c < 0);
  const setup = level ? currentSetup(level.attDb, level.device) : null;
  let params: Omit<AssistParams, "prescriptive">;
  if (enabled) params = deriveAssistParams(amount, inputs, setup, tolerance);
  else if (toleranceOnly) params = { gainsDb: [0, 0, 0], preGainDb: 0, mpoDb: tolerance.ceilings, slopes: [0.6, 0.6, 0.6] };
  else params = { gainsDb: [0, 0, 0], preGainDb: 0, mpoDb: [0, 0, 0], slopes: [0.6, 0.6, 0.6] };
  const args: Record<string, unknown> = {
    gainsDb: params.gainsDb,
    enabled: enabled || toleranceOnly,
    preGainDb: params.preGainDb,
    mpoDb: params.mpoDb,
    slopes: params.slopes,
  };
  if (level && setup) {
    const ids = { profileId: setup.profileId, device: setup.device };
    args.kneeDb = kneeDbFor(inputs.ctx, level.scalar, level.db, setup.headphone, ids);
    args.kneesDb = kneesDbFor(inputs.ctx, level.scalar, level.db, setup.headphone, ids, bandLossDb(inputs));
    appliedAttDb = level.attDb;
  }
  await send(io, "set_hearing_assist", args);
}

export async function applyHearingAssist(io: HearingIo): Promise<void> {
  const inputs = readInputs();
  const setting = loadHearingAssist(inputs);
  await setHearingAssist(io, setting.amount, setting.enabled, inputs);
}

export function autoEnableIfPrescribed(io: HearingIo): boolean {
  if (!firstTime(io, "kq_assist_auto_v1")) return false;
  return assistPrescribed() && readSetting(ASSIST_KEY)?.enabled !== true;
}

export function followVolumeForAssist(io: HearingIo, delayMs = 300): Promise<void> {
  if (!loadHearingAssist().enabled) return Promise.resolve();
  return assistFollow.run(io, delayMs, async () => {
    const level = await readOutputLevel(io);
    if (appliedAttDb !== null && level && Math.abs(level.attDb - appliedAttDb) < VOLUME_STEP_DB) return;
    await applyHearingAssist(io);
  });
}

// The tolerance ceilings tighten as the volume rises past the one they were
// measured at: re-apply the assist when that rise moved by a decibel.
export function recheckAssistVolume(io: HearingIo, delayMs = 300): Promise<void> {
  const measuredAt = readInputs().tolerance?.output_volume ?? null;
  if (measuredAt === null) return Promise.resolve();
  return toleranceFollow.run(io, delayMs, async () => {
    const volume = await readOutputVolume(io);
    if (volume === null) return;
    const rise = volumeToDb(volume) - volumeToDb(measuredAt);
    if (lastToleranceRise !== null && Math.abs(rise - lastToleranceRise) < VOLUME_STEP_DB) return;
    lastToleranceRise = rise;
    await applyHearingAssist(io);
  });
}

export function deriveGains(amount: number, inputs: HearingInputs = readInputs()): AssistParams["gainsDb"] {
  return deriveAssistParams(amount, inputs, null, toleranceShape(inputs, null)).gainsDb;
}
