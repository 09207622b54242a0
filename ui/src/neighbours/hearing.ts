import type { ContentTags } from "../conductor/content_kind";
import type { EqBand, EqProfile } from "../options/eq_profile";
import type { ContentKind } from "../options/listening_options";

// What the shell calls of the hearing assessments and the Signature. Those
// pages install their operations with provideHearing when they load; until
// then each operation is neutral: it sends nothing and reports no result.

export interface Setting {
  amount: number;
  enabled: boolean;
}

export interface HearingOperations {
  finishTestVolume(): Promise<void>;
  applySpatialProfile(): Promise<void>;
  migrateSpeechClarity(): Promise<void>;
  applyDialogue(): Promise<void>;
  migrateStageDefault(): Promise<boolean>;
  migrateNaturalDefault(): Promise<boolean>;
  autoEnableIfPrescribed(): Promise<boolean>;
  applyPersonalization(): Promise<void>;
  hasPersonalization(): boolean;
  // A stored threshold result taken with an older version of the test.
  thresholdPredatesCurrent(): boolean;
  // A result of loudness, masking, spatial hearing or the spatial profile.
  optionalAssessmentTaken(): boolean;
  buildHouseProfile(preference: unknown, taste: unknown): EqProfile;
  // Sends the stored active profile again (after a headphone change).
  reapplyActiveProfile(): Promise<void>;
  applyHearingAssist(): Promise<void>;
  applyHearingStage(): Promise<void>;
  applyEarEq(): Promise<void>;
  // A/B: the hearing processing of the Signature off while on, back after.
  compareWithoutSignature(on: boolean): Promise<void>;
  // The running hearing stage's lift as EQ bands (none while it is off).
  stageLiftBands(): EqBand[];
  applyToleranceLimits(): Promise<void>;
  recheckAssistVolume(delayMs?: number): Promise<void>;
  followVolumeForAssist(): Promise<void>;
  followVolumeForStage(): Promise<void>;
  // The conductor's reading every 2 s: the stage's program follows the tags,
  // the speech-clarity amount the tags and the content group.
  followStageTags(tags: ContentTags): Promise<void>;
  followSpeech(tags: ContentTags | null, group: ContentKind): Promise<void>;
  startOutputDeviceWatcher(): void;
  loadHeadphoneDatabase(): Promise<void>;
  // The fine adjustments of an application profile (the active one by default).
  loadTasteAdjust(profileId?: string): unknown;
  saveTasteAdjust(taste: unknown, profileId?: string): void;
  // "Neutralize sound", the softened headphone correction.
  loadNeutralize(): boolean;
  saveNeutralize(on: boolean): void;
  loadDialogue(): Setting | null;
  saveDialogue(setting: Setting): void;
  loadHearingAssist(): Setting | null;
  saveHearingAssist(setting: Setting): void;
}

const done = async () => {};
const no = async () => false;

function neutral(): HearingOperations {
  return {
    finishTestVolume: done,
    applySpatialProfile: done,
    migrateSpeechClarity: done,
    applyDialogue: done,
    migrateStageDefault: no,
    migrateNaturalDefault: no,
    autoEnableIfPrescribed: no,
    applyPersonalization: done,
    hasPersonalization: () => false,
    thresholdPredatesCurrent: () => false,
    optionalAssessmentTaken: () => false,
    buildHouseProfile: () => ({ profile_name: "Flat", explanation: "Neutral. Build your Signature to tune this headphone.", bands: [] }),
    reapplyActiveProfile: done,
    applyHearingAssist: done,
    applyHearingStage: done,
    applyEarEq: done,
    compareWithoutSignature: done,
    stageLiftBands: () => [],
    applyToleranceLimits: done,
    recheckAssistVolume: done,
    followVolumeForAssist: done,
    followVolumeForStage: done,
    followStageTags: done,
    followSpeech: done,
    startOutputDeviceWatcher: () => {},
    loadHeadphoneDatabase: done,
    loadTasteAdjust: () => null,
    saveTasteAdjust: () => {},
    loadNeutralize: () => false,
    saveNeutralize: () => {},
    loadDialogue: () => null,
    saveDialogue: () => {},
    loadHearingAssist: () => null,
    saveHearingAssist: () => {},
  };
}

export const hearing: HearingOperations = neutral();

export function provideHearing(operations: Partial<HearingOperations>): void {
  Object.assign(hearing, operations);
}

export function resetHearing(): void {
  Object.assign(hearing, neutral());
}
