import { hearing, type Setting } from "../neighbours/hearing";
import { spatial, type ArrangementSnapshot } from "../neighbours/spatial";
import { type EqProfile, readActiveProfile } from "../options/eq_profile";
import {
  type BassEnhance,
  type CallMode,
  type LoudGuard,
  type Tinnitus,
  readBalance,
  readBass,
  readBoost,
  readCallMode,
  readLinearPhase,
  readLoudGuard,
  readTinnitus,
} from "../options/listening_options";
import { loudnessCompensationOn } from "../options/loudness";
import { clamp, readNumber, readText } from "../store/local";

export interface SoundState {
  eq: EqProfile | null;
  taste: unknown;
  neutralize: boolean;
  dialogue: Setting | null;
  hearingAssist: Setting | null;
  bass: BassEnhance;
  loudGuard: LoudGuard;
  balance: number;
  boost: number;
  loudnessComp: boolean;
  linearPhase: boolean;
  tinnitus: Tinnitus;
  calls: CallMode;
  songAdaptive: boolean;
  volume: number;
  room: string | null;
  mix: Omit<ArrangementSnapshot, "savedAt"> | null;
}

export type SoundKey = keyof SoundState;

async function currentMix(): Promise<SoundState["mix"]> {
  const snapshot = await spatial.captureArrangement(readText("kq_arrangement") ?? "Custom");
  if (!snapshot) return null;
  const { savedAt: _savedAt, ...mix } = snapshot;
  return mix;
}

export async function readSoundState(): Promise<SoundState> {
  return {
    eq: readActiveProfile(),
    taste: hearing.loadTasteAdjust(),
    neutralize: hearing.loadNeutralize(),
    dialogue: hearing.loadDialogue(),
    hearingAssist: hearing.loadHearingAssist(),
    bass: readBass(),
    loudGuard: readLoudGuard(),
    balance: readBalance(),
    boost: readBoost(),
    loudnessComp: loudnessCompensationOn(),
    linearPhase: readLinearPhase(),
    tinnitus: readTinnitus(),
    calls: readCallMode(),
    songAdaptive: readText("kq_song_adaptive") !== "0",
    volume: clamp(Math.round(readNumber("kq_volume", 80)), 0, 100),
    room: readText("kq_active_env_id"),
    mix: await currentMix(),
  };
}
