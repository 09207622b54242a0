import { type HearingOperations, hearing, provideHearing } from "../../neighbours/hearing";
import { onWindowEvent } from "../../store/events";
import { provideSignatureHooks } from "../hooks";
import { DEVICE_SWITCHED } from "../headphones/bindings";
import { HEADPHONE_CHANGED } from "../headphones/choice";
import { type HearingIo, desktopIo } from "../io";
import {
  applyHearingAssist,
  autoEnableIfPrescribed,
  followVolumeForAssist,
  loadHearingAssist,
  recheckAssistVolume,
  saveHearingAssist,
} from "./assist_ops";
import { applyDialogue, followSpeech, loadDialogue, migrateSpeechClarity, saveDialogue } from "./clarity_ops";
import { hearingExplanation } from "./hearing_texts";
import { buildHouseProfile } from "./house_profile";
import { readInputs } from "./inputs";
import { applyEarEq, applyPersonalization, applyToleranceLimits, compareWithoutSignature, reapplyActiveProfile } from "./personalization";
import { applyHearingStage, followStageTags, followVolumeForStage, migrateStageDefault, stageLiftBands } from "./stage_ops";
import { taste } from "./taste_types";

// Installs the Signature's operations into the shell's table and the
// assessments' hooks.

export function signatureOperations(io: HearingIo): Partial<HearingOperations> {
  return {
    migrateSpeechClarity: async () => migrateSpeechClarity(io),
    applyDialogue: () => applyDialogue(io),
    migrateStageDefault: async () => migrateStageDefault(io),
    autoEnableIfPrescribed: async () => autoEnableIfPrescribed(io),
    applyPersonalization: () => applyPersonalization(io),
    buildHouseProfile: (preference, adjust) => buildHouseProfile(preference, adjust),
    reapplyActiveProfile: () => reapplyActiveProfile(io),
    applyHearingAssist: () => applyHearingAssist(io),
    applyHearingStage: () => applyHearingStage(io),
    applyEarEq: () => applyEarEq(io),
    compareWithoutSignature: (on) => compareWithoutSignature(io, on),
    stageLiftBands: () => stageLiftBands(),
    applyToleranceLimits: () => applyToleranceLimits(io),
    recheckAssistVolume: (delayMs) => recheckAssistVolume(io, delayMs),
    followVolumeForAssist: () => followVolumeForAssist(io),
    followVolumeForStage: () => followVolumeForStage(io),
    followStageTags: (tags) => followStageTags(io, tags),
    followSpeech: (tags, group) => followSpeech(io, tags, group ?? ""),
    loadDialogue: () => loadDialogue(),
    saveDialogue: (setting) => saveDialogue(setting),
    loadHearingAssist: () => loadHearingAssist(),
    saveHearingAssist: (setting) => saveHearingAssist(setting),
  };
}

// A headphone or output change moves the assist's knee and the tolerance
// ceilings as much as the stage's fit, and a switch at the same volume fires
// no volume event.
async function afterOutputChange(alsoStage: boolean): Promise<void> {
  if (alsoStage) await hearing.applyHearingStage();
  await hearing.applyHearingAssist();
  await hearing.applyToleranceLimits();
}

let unlisten: Array<() => void> = [];

export function installSignature(io: HearingIo = desktopIo): void {
  provideHearing(signatureOperations(io));
  provideSignatureHooks({
    activePreference: () => taste.activePreferenceVector(),
    // The test's own screen explains the test: a stored clinical audiogram
    // would speak instead of it.
    hearingExplanation: (result) => hearingExplanation({ ...readInputs(), threshold: result, accuracy: undefined, audiogram: null }),
  });
  unlisten.forEach((stop) => stop());
  unlisten = [
    onWindowEvent(HEADPHONE_CHANGED, () => void afterOutputChange(false)),
    onWindowEvent(DEVICE_SWITCHED, () => void afterOutputChange(true)),
  ];
}
