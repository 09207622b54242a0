import { logListeningEvent } from "../../listening/events";
import { clamp, isRecord } from "../../store/local";
import type { HearingIo } from "../io";
import { finite, parseStored } from "../records";
import { clarityAmount, clarityShape, softenedShape } from "./clarity";
import { send } from "./engine_io";
import { readInputs } from "./inputs";
import { DEFAULT_DIALOGUE, DIALOGUE_KEY, type Setting, firstTime, stageEnabled, storeSetting } from "./settings";
import type { ContentTags } from "./stage_fit";
import { presenceSensitive } from "./tolerance";

// Speech clarity: the dialogue stage shaped from hearing and masking, its
// amount following how speech-like the content is.

const AMOUNT_STEP = 0.05;
// The amount last sent; null until a shape is applied.
let currentAmount: number | null = null;

export function resetClarityState(): void {
  currentAmount = null;
}

// The speech-clarity amount last sent, or null before a shape.
export function clarityNow(): number | null {
  return currentAmount;
}

export function loadDialogue(): Setting {
  const value = parseStored(DIALOGUE_KEY);
  const amount = isRecord(value) ? finite(value.amount) : null;
  return amount === null ? { ...DEFAULT_DIALOGUE } : { enabled: (value as Record<string, unknown>).enabled === true, amount: clamp(amount, 0, 1) };
}

export function saveDialogue(setting: Setting): void {
  storeSetting(DIALOGUE_KEY, setting);
  const stored = loadDialogue();
  void logListeningEvent("dialogue", { enabled: stored.enabled, amount: stored.amount });
}

export async function applySpeechClarity(io: HearingIo): Promise<void> {
  currentAmount = null;
  if (!loadDialogue().enabled) {
    await send(io, "set_dialogue_boost", { amount: 0, enabled: false });
    return;
  }
  const inputs = readInputs();
  const shape = clarityShape(inputs, !stageEnabled());
  await send(io, "set_speech_clarity_shape", { shape: presenceSensitive(inputs) ? softenedShape(shape) : shape });
  await send(io, "set_speech_clarity_amount", { amount: 0 });
  currentAmount = 0;
}

export const applyDialogue = applySpeechClarity;

export async function setDialogueBoost(io: HearingIo, amount: number, enabled: boolean): Promise<void> {
  saveDialogue({ amount, enabled });
  await applySpeechClarity(io);
}

export async function followSpeech(io: HearingIo, tags: ContentTags | null, mode: string): Promise<void> {
  const dialogue = loadDialogue();
  if (!dialogue.enabled || currentAmount === null) return;
  const amount = clarityAmount(tags, mode, dialogue.amount);
  if (Math.abs(amount - currentAmount) < AMOUNT_STEP) return;
  currentAmount = amount;
  await send(io, "set_speech_clarity_amount", { amount });
}

export function migrateSpeechClarity(io: HearingIo): void {
  if (!firstTime(io, "kq_speech_clarity_v1")) return;
  const dialogue = loadDialogue();
  if (!dialogue.enabled) saveDialogue({ ...dialogue, enabled: true });
}
