import { dispatch } from "../../store/events";
import { currentHeadphoneId, currentHeadphoneName } from "../headphones/choice";
import type { HearingIo } from "../io";
import { round } from "../normal";
import { finite } from "../records";
import { Debounce, readOutputLevel, send } from "./engine_io";
import { type HearingInputs, readInputs } from "./inputs";
import type { EqBand } from "../../options/eq_profile";
import { comparingWithoutSignature, firstTime, stageEnabled } from "./settings";
import { type ContentTags, type CurrentSetup, INPUT_LEVELS, ProgramFollower, STAGE_BANDS, type StageFit, earDifference, stageFit, stageWorthRunning } from "./stage_fit";
import { toleranceCeilings } from "./tolerance";

// Keeps the engine's hearing stage fitted to the listener at the current
// volume, headphone and content.

export const STAGE_FIT_EVENT = "ondara:stage-fit";
const VOLUME_STEP_DB = 1;

interface StageState {
  follower: ProgramFollower;
  appliedAttDb: number | null;
  active: boolean;
  fit: StageFit | null;
  lift: { max_db: number; near_hz: number } | null;
  unlistenLevels: (() => void) | null;
  volumeFollow: Debounce;
}

const fresh = (): StageState => ({ follower: new ProgramFollower(), appliedAttDb: null, active: false, fit: null, lift: null, unlistenLevels: null, volumeFollow: new Debounce() });
let state = fresh();

export function resetStageState(): void {
  state.unlistenLevels?.();
  state = fresh();
}

export function currentSetup(attDb: number, device: string | null): CurrentSetup {
  return { attDb, headphone: currentHeadphoneName(), profileId: currentHeadphoneId(), device };
}

function listenForLevels(io: HearingIo): void {
  if (state.unlistenLevels) return;
  state.unlistenLevels = io.listen("audio-levels", (payload) => {
    const p = payload as { stage_on?: unknown; stage_gain_db?: unknown };
    const gains = Array.isArray(p?.stage_gain_db) ? p.stage_gain_db.map(finite) : [];
    if (p?.stage_on !== true || gains.length === 0) {
      state.lift = null;
      return;
    }
    let best = -1;
    gains.forEach((g, i) => {
      if (g !== null && (best < 0 || g > (gains[best] ?? -Infinity))) best = i;
    });
    state.lift = best < 0 ? null : { max_db: round(gains[best]!, 0.1), near_hz: STAGE_BANDS[best] ?? 0 };
  });
}

export async function applyHearingStage(io: HearingIo, inputs: HearingInputs = readInputs()): Promise<void> {
  if (!stageEnabled() || comparingWithoutSignature()) {
    state.appliedAttDb = null;
    state.active = false;
    state.fit = null;
    await send(io, "set_hearing_stage", { enabled: false, fit: null, callFit: null });
    console.log("[ondara/stage] off");
    return;
  }
  const level = await readOutputLevel(io);
  const attDb = level?.attDb ?? 0;
  const ceilings = toleranceCeilings(inputs, level?.scalar ?? null);
  const setup = currentSetup(attDb, level?.device ?? null);
  const program = state.follower.program;
  const fit = stageFit(inputs, setup, program, ceilings);
  const callFit = stageFit(inputs, setup, "speech", ceilings);
  const active = stageWorthRunning(fit);
  if (level) state.appliedAttDb = attDb;
  state.fit = fit;
  state.active = active;
  if (active) listenForLevels(io);
  await send(io, "set_hearing_stage", { enabled: active, fit, callFit });
  console.log(active ? `[ondara/stage] on, calls ${stageWorthRunning(callFit) ? "on" : "off"}` : "[ondara/stage] off");
  dispatch(STAGE_FIT_EVENT, { fit, callFit, program, active, attDb, headphone: setup.headphone, profileId: setup.profileId });
}

export function stageProgram(): "music" | "speech" {
  return state.follower.program;
}

export function stageActive(): boolean {
  return state.active;
}

export async function setStageProgram(io: HearingIo, program: "music" | "speech"): Promise<void> {
  state.follower.program = program;
  if (stageEnabled()) await applyHearingStage(io);
}

export async function followStageTags(io: HearingIo, tags: ContentTags): Promise<void> {
  if (state.follower.follow(tags) && stageEnabled()) await applyHearingStage(io);
}

export function followVolumeForStage(io: HearingIo, delayMs = 300): Promise<void> {
  if (!stageEnabled()) return Promise.resolve();
  return state.volumeFollow.run(io, delayMs, async () => {
    const level = await readOutputLevel(io);
    if (state.appliedAttDb !== null && level && Math.abs(level.attDb - state.appliedAttDb) < VOLUME_STEP_DB) return;
    await applyHearingStage(io);
  });
}

// What the running stage does at a 60 dB SPL input, as EQ bands (one third
// octave each, the mean of the ears): the Signature's lift where the stage
// owns the loss, for those who show the Signature as bands.
const THIRD_OCTAVE_Q = 4.32;
export function stageLiftBands(): EqBand[] {
  const fit = state.active ? state.fit : null;
  if (!fit) return [];
  const level = INPUT_LEVELS.indexOf(60);
  return STAGE_BANDS.flatMap((freq, i) => {
    const gain = round(((fit.gains_l[i]?.[level] ?? 0) + (fit.gains_r[i]?.[level] ?? 0)) / 2, 0.1);
    return Math.abs(gain) >= 0.5 ? [{ freq, gain_db: gain, q: THIRD_OCTAVE_Q }] : [];
  });
}

export function stageLiftNow(): { max_db: number; near_hz: number } | null {
  return state.active ? state.lift : null;
}

export function stageEarDifference(): ReturnType<typeof earDifference> | null {
  return state.active && state.fit ? earDifference(state.fit) : null;
}

export function migrateStageDefault(io: HearingIo): boolean {
  return firstTime(io, "kq_stage_default_v1") && stageEnabled();
}
