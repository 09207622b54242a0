import { invoke, invokeQuietly } from "../bridge/bridge";
import { driverlessSupported } from "../capture/driverless";
import { startAudioCapture } from "../capture/start";
import { startConductor } from "../conductor/conductor";
import { hearing } from "../neighbours/hearing";
import { spatial } from "../neighbours/spatial";
import { readActiveProfile, sendEq } from "../options/eq_profile";
import {
  applyBalance,
  applyBass,
  applyBoost,
  applyCallMode,
  applyLoudGuard,
  applyTinnitus,
  migrateBalanceReset,
  readBass,
  readLoudGuard,
  setLinearPhase,
  storeBass,
  storeBoost,
} from "../options/listening_options";
import { applyCompensatedEq, loudnessCompensationOn, migrateLoudnessAuto, startLoudnessFollow } from "../options/loudness";
import { startRemote } from "../remote/remote";
import { clamp, readNumber, readText, writeText } from "../store/local";
import { shellState, updateShell } from "./shell_state";

// Re-sends every stored setting to the backend, which keeps none of its own,
// in a fixed order, then starts capture. Runs once per load of the main page.
// Every command here ignores its rejection: the page must always come up.

async function restoreProfile(): Promise<void> {
  const profile = readActiveProfile();
  if (!profile) return;
  if (loudnessCompensationOn()) await applyCompensatedEq(readNumber("kq_volume", 80));
  else await sendEq(profile);
}

async function restoreVolume(): Promise<void> {
  if (await driverlessSupported()) {
    // The endpoint is the listener's volume; the engine stays at unity.
    await invokeQuietly("set_volume", { volume: 1 });
    await hearing.finishTestVolume();
    let scalar: unknown = null;
    try {
      scalar = await invoke<unknown>("get_output_volume");
    } catch {
      scalar = null;
    }
    if (typeof scalar === "number" && Number.isFinite(scalar)) {
      const volume = clamp(Math.round(scalar * 100), 0, 100);
      updateShell({ volume, muted: volume === 0 });
      writeText("kq_volume", String(volume));
      if (loudnessCompensationOn()) await applyCompensatedEq(volume);
    }
  } else {
    await hearing.finishTestVolume();
    const volume = clamp(readNumber("kq_volume", 80) / 100, 0, 1);
    await invokeQuietly("set_volume", { volume: shellState().muted ? 0 : volume });
  }
}

async function restoreListeningOptions(): Promise<void> {
  await applyTinnitus();
  await setLinearPhase(false);
  await hearing.migrateSpeechClarity();
  migrateLoudnessAuto();
  startLoudnessFollow();
  await hearing.applyDialogue();
  const guard = readLoudGuard();
  await applyLoudGuard(guard.strength, guard.enabled);
}

async function restorePersonalization(): Promise<void> {
  // Each migration runs; any one of them may ask for the Signature again.
  const stage = await hearing.migrateStageDefault();
  const natural = await hearing.migrateNaturalDefault();
  const prescribed = await hearing.autoEnableIfPrescribed();
  if (stage || natural || prescribed) await hearing.applyPersonalization();
  await hearing.applyHearingAssist();
  await hearing.applyHearingStage();
  await hearing.applyEarEq();
  await hearing.applyToleranceLimits();
  await hearing.recheckAssistVolume(0);
}

// The bass enhancer and the boost start neutral at every load; the balance
// is reset once for listeners of older versions.
async function resetNeutralOptions(): Promise<void> {
  const bass = readBass();
  if (bass.enabled) storeBass({ ...bass, enabled: false });
  await applyBass(bass.amount, false);
  migrateBalanceReset();
  await applyBalance();
  storeBoost(1);
  await applyBoost(1);
}

async function restoreObjectSpread(): Promise<void> {
  const text = readText("kq_object_spread");
  const spread = text === null ? NaN : Number(text);
  if (Number.isFinite(spread) && spread > 0 && spread !== 1) {
    await invokeQuietly("set_object_spread", { spread });
  }
}

// One step's failure is logged and never stops the steps after it.
async function step(name: string, work: () => Promise<void> | void): Promise<void> {
  try {
    await work();
  } catch (error) {
    console.log(`[ondara] start-up step ${name} failed`, error);
  }
}

// While the onboarding runs, the listener's own sound is not there yet: the
// stored profile, the spatial profile, the device watcher, the room and the
// capture wait for it (its audio step starts capture and the room itself).
export async function runStartup({ onboarding = false }: { onboarding?: boolean } = {}): Promise<void> {
  const unlessOnboarding = (work: () => Promise<void> | void) => (onboarding ? () => {} : work);
  // The bypass switch shows "on" at every load, so the engine must not be
  // left bypassed by the previous page.
  await step("bypass", async () => {
    writeText("kq_bypass_state", "0");
    await invokeQuietly("set_bypass", { bypassed: false });
  });
  await step("workspace", () => spatial.startWorkspace());
  await step("profile", unlessOnboarding(restoreProfile));
  await step("volume", restoreVolume);
  await step("spatial profile", unlessOnboarding(() => hearing.applySpatialProfile()));
  await step("listening options", restoreListeningOptions);
  await step("personalization", restorePersonalization);
  await step("remote", async () => {
    if (readText("kq_remote_enabled") === "1") await startRemote();
  });
  await step("conductor", startConductor);
  await step("neutral options", resetNeutralOptions);
  await step("headphone database", async () => {
    await hearing.loadHeadphoneDatabase();
    await hearing.applyHearingStage();
  });
  await step("output device watcher", unlessOnboarding(() => hearing.startOutputDeviceWatcher()));
  await step("head tracking", async () => {
    await spatial.sendHeadWatch(spatial.isHeadTrackingOn());
    await spatial.sendShaping();
  });
  await step("call mode", () => applyCallMode());
  await step("room", unlessOnboarding(() => spatial.restoreRoomAtStartup()));
  await step("capture", unlessOnboarding(startAudioCapture));
  await step("object spread", restoreObjectSpread);
}
