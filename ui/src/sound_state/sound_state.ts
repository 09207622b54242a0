import { logListeningEvent, withOrigin } from "../listening/events";
import { hearing } from "../neighbours/hearing";
import { spatial } from "../neighbours/spatial";
import { FLAT_PROFILE, PROFILE_CHANGED_EVENT, readActiveProfile, sendEq, storeActiveProfile } from "../options/eq_profile";
import {
  applyBalance,
  applyBass,
  applyBoost,
  applyCallMode,
  applyLoudGuard,
  applyTinnitus,
  setLinearPhase,
  storeBalance,
  storeBass,
  storeBoost,
  storeCallMode,
  storeLoudGuard,
  storeTinnitus,
} from "../options/listening_options";
import { applyCompensatedEq, loudnessCompensationOn, storeLoudnessCompensation } from "../options/loudness";
import { dispatch, onWindowEvent } from "../store/events";
import { readNumber, writeText } from "../store/local";
import { applyMix } from "./mix";
import { type SoundKey, type SoundState, readSoundState } from "./read";
import { changedKeys } from "./same_value";

export const SOUND_STATE_EVENT = "kq:sound-state";
export const SET_VOLUME_EVENT = "kq:set-volume";
export const SOUND_UNDO_EVENT = "kq:sound-undo";
export const HISTORY_LIMIT = 30;

// Changed keys are applied in this order, whatever order the caller gave.
export const APPLY_ORDER: readonly SoundKey[] = [
  "hearingAssist",
  "dialogue",
  "bass",
  "loudGuard",
  "balance",
  "boost",
  "tinnitus",
  "linearPhase",
  "calls",
  "songAdaptive",
  "loudnessComp",
  "neutralize",
  "taste",
  "eq",
  "room",
  "mix",
  "volume",
];

export interface HistoryRecord {
  id: number;
  at: number;
  origin: string;
  reason?: string;
  changed: SoundKey[];
  before: SoundState;
  after: SoundState;
}

export interface ApplyOptions {
  reason?: string;
  record?: boolean;
}

let history: HistoryRecord[] = [];
let nextId = 1;
let queue: Promise<unknown> = Promise.resolve();

async function applyKey(key: SoundKey, target: SoundState, current: SoundState): Promise<void> {
  switch (key) {
    case "hearingAssist":
      if (target.hearingAssist) hearing.saveHearingAssist(target.hearingAssist);
      await hearing.applyHearingAssist();
      return;
    case "dialogue":
      // Applied as speech clarity, shaped from the listener's hearing.
      if (target.dialogue) {
        hearing.saveDialogue(target.dialogue);
        await hearing.applyDialogue();
      }
      return;
    case "bass":
      storeBass(target.bass);
      await applyBass(target.bass.amount, target.bass.enabled);
      return;
    case "loudGuard":
      storeLoudGuard(target.loudGuard);
      await applyLoudGuard(target.loudGuard.strength, target.loudGuard.enabled);
      return;
    case "balance":
      storeBalance(target.balance);
      await applyBalance(target.balance);
      return;
    case "boost":
      // The boost always starts neutral; a change only ever resets it.
      storeBoost(1);
      await applyBoost(1);
      return;
    case "tinnitus":
      storeTinnitus(target.tinnitus);
      await applyTinnitus(target.tinnitus);
      return;
    case "linearPhase":
      await setLinearPhase(target.linearPhase);
      return;
    case "calls":
      storeCallMode(target.calls);
      await applyCallMode(target.calls);
      return;
    case "songAdaptive":
      writeText("kq_song_adaptive", target.songAdaptive ? "1" : "0");
      return;
    case "loudnessComp":
      storeLoudnessCompensation(target.loudnessComp);
      return;
    case "neutralize":
      hearing.saveNeutralize(target.neutralize);
      await hearing.applyPersonalization();
      return;
    case "taste":
      hearing.saveTasteAdjust(target.taste);
      return;
    case "eq":
      storeActiveProfile(target.eq);
      void logListeningEvent("eq_profile", {
        name: target.eq?.profile_name || "Flat",
        bands: target.eq?.bands ?? [],
      });
      return;
    case "room":
      if (target.room) await spatial.applyEnvironment(target.room);
      return;
    case "mix":
      if (target.mix) await applyMix(current.mix, target.mix);
      return;
    case "volume":
      dispatch(SET_VOLUME_EVENT, target.volume);
      return;
  }
}

async function resendEq(): Promise<void> {
  const profile = readActiveProfile();
  if (!profile) await sendEq(FLAT_PROFILE);
  else if (profile.bands.length === 0) await sendEq(profile);
  else if (loudnessCompensationOn()) await applyCompensatedEq(readNumber("kq_volume", 80));
  else await sendEq(profile);
  dispatch(PROFILE_CHANGED_EVENT);
}

async function runChanges(
  partial: Partial<SoundState>,
  origin: string,
  options: ApplyOptions,
): Promise<HistoryRecord | null> {
  const current = await readSoundState();
  const changed = changedKeys(current, partial);
  if (changed.length === 0) return null;
  const target: SoundState = { ...current, ...partial };
  const ordered = APPLY_ORDER.filter((key) => changed.includes(key));

  await withOrigin(origin, async () => {
    for (const key of ordered) {
      try {
        await applyKey(key, target, current);
      } catch {
        /* a failing step never keeps the others from applying */
      }
    }
    if (ordered.some((key) => key === "eq" || key === "loudnessComp" || key === "songAdaptive")) {
      await resendEq();
    }
    void logListeningEvent("state_change", options.reason ? { changed: ordered, reason: options.reason } : { changed: ordered });
  });

  const after = await readSoundState();
  const record: HistoryRecord = { id: nextId++, at: Date.now(), origin, changed: ordered, before: current, after };
  if (options.reason !== undefined) record.reason = options.reason;
  if (options.record !== false) {
    history.push(record);
    if (history.length > HISTORY_LIMIT) history = history.slice(history.length - HISTORY_LIMIT);
  }
  dispatch(SOUND_STATE_EVENT, { id: record.id, state: after, changed: ordered, origin, reason: options.reason });
  return record;
}

// Every change passes one queue so that two callers never interleave their
// steps; a failed change never blocks the ones after it.
export function applyChanges(
  partial: Partial<SoundState>,
  origin: string,
  options: ApplyOptions = {},
): Promise<HistoryRecord | null> {
  const run = queue.then(() => runChanges(partial, origin, options));
  queue = run.catch(() => undefined);
  return run;
}

export async function undo(id?: number): Promise<HistoryRecord | null> {
  const record = id === undefined ? history[history.length - 1] : history.find((r) => r.id === id);
  if (!record) return null;
  history = history.filter((r) => r !== record);
  const back: Partial<SoundState> = {};
  for (const key of record.changed) (back as Record<string, unknown>)[key] = record.before[key];
  const result = await applyChanges(back, "undo", { record: false, reason: `undo ${record.id}` });
  dispatch(SOUND_UNDO_EVENT, { id: record.id });
  return result;
}

export function soundHistory(): HistoryRecord[] {
  return history.slice();
}

export function onSoundState(callback: (detail: { state: SoundState }) => void): () => void {
  return onWindowEvent(SOUND_STATE_EVENT, callback);
}

// Tests start every case as a fresh page load.
export function forgetSoundHistory(): void {
  history = [];
  nextId = 1;
  queue = Promise.resolve();
}
