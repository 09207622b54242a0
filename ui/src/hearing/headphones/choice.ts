import { hearing } from "../../neighbours/hearing";
import { dispatch } from "../../store/events";
import { isRecord, readText, removeKey, writeJson, writeText } from "../../store/local";
import { parseStored } from "../records";
import { GENERIC_ID, lookup, resolveCorrectionId } from "./catalog";

// The listener's headphone: kq_headphone_id (the correction id) and
// brelvantine_headphones (the chosen entry). setHeadphone is the only writer.

export const HEADPHONE_ID_KEY = "kq_headphone_id";
export const HEADPHONES_KEY = "brelvantine_headphones";
export const ACTIVE_PROFILE_KEY = "kq_active_profile";
export const HEADPHONE_CHANGED = "kq:headphone-changed";

export interface ChosenEntry {
  id: string;
  brand: string;
  model: string;
}

export function currentHeadphoneId(): string | null {
  const id = readText(HEADPHONE_ID_KEY);
  return id ? id : null;
}

export function currentEntry(): ChosenEntry | string | null {
  const stored = parseStored(HEADPHONES_KEY);
  if (typeof stored === "string") return stored;
  if (!isRecord(stored)) {
    // An older plain text that is not JSON.
    const raw = readText(HEADPHONES_KEY);
    return raw && parseStored(HEADPHONES_KEY) === null && !raw.startsWith("{") && !raw.startsWith("[") ? raw : null;
  }
  const id = typeof stored.id === "string" ? stored.id : "";
  const brand = typeof stored.brand === "string" ? stored.brand : "";
  const model = typeof stored.model === "string" ? stored.model : "";
  if (!id && !brand && !model) {
    return typeof stored.name === "string" ? stored.name : null;
  }
  return { id, brand, model };
}

// The display name of the chosen headphone, or null.
export function currentHeadphoneName(): string | null {
  const entry = currentEntry();
  if (entry === null) return null;
  if (typeof entry === "string") return entry || null;
  if (entry.id === GENERIC_ID) return null;
  const name = [entry.brand, entry.model].filter(Boolean).join(" ");
  return name || null;
}

// "Generic" when nothing or the generic entry is chosen.
export function currentLabel(): string {
  return currentHeadphoneName() ?? "Generic";
}

export async function setHeadphone(id: string | null, entry: ChosenEntry | null | undefined): Promise<void> {
  const changed = currentHeadphoneId() !== id;
  if (id) writeText(HEADPHONE_ID_KEY, id);
  else removeKey(HEADPHONE_ID_KEY);
  if (changed || readText(ACTIVE_PROFILE_KEY) === null) writeJson(ACTIVE_PROFILE_KEY, hearing.buildHouseProfile(undefined, hearing.loadTasteAdjust()));
  if (entry !== undefined) {
    if (entry === null) removeKey(HEADPHONES_KEY);
    else writeJson(HEADPHONES_KEY, entry);
  }
  await hearing.reapplyActiveProfile();
  await hearing.applyHearingStage();
  dispatch(HEADPHONE_CHANGED, id);
}

// Selects a headphone from a binding or a match; nothing when it is already chosen.
export async function selectHeadphone(choice: ChosenEntry | null): Promise<void> {
  if (!choice || choice.id === GENERIC_ID) {
    if (readText(HEADPHONE_ID_KEY) === null && readText(HEADPHONES_KEY) === null) return;
    await setHeadphone(null, null);
    return;
  }
  const id = resolveCorrectionId(choice.id);
  const stored = currentEntry();
  if (id === currentHeadphoneId() && typeof stored === "object" && stored?.id === choice.id) return;
  await setHeadphone(id, { id: choice.id, brand: choice.brand, model: choice.model });
}

// The entry for a bound id: the database or catalog record, or a bare one.
export function entryForId(id: string, list: Array<{ id: string; brand: string; model: string }>): ChosenEntry {
  const listed = list.find((entry) => entry.id === id);
  if (listed) return { id, brand: listed.brand, model: listed.model };
  const record = lookup(id);
  return record ? { id, brand: record.manufacturer, model: record.name } : { id, brand: "", model: id };
}
