import { isRecord, writeJson } from "../store/local";
import type { CalibrationContext, LearnedOffset } from "./calibration";
import { correctionIdByName, lookup } from "./headphones/catalog";
import { LEVEL_DATABASE } from "./level_database";
import { finite, ownEntry, parseStored, text } from "./records";

// The calibration's view of storage and the headphone catalog.

export const TRANSPORTS_KEY = "kq_output_transports";
export const HW_CALIBRATION_KEY = "kq_hw_calibration";
const KNOWN_TRANSPORTS = ["bluetooth", "usb", "builtin", "virtual", "other"];

let transportCache: Record<string, string> | null = null;

function transports(): Record<string, string> {
  if (transportCache) return transportCache;
  const stored = parseStored(TRANSPORTS_KEY);
  const table: Record<string, string> = Object.create(null);
  if (isRecord(stored)) {
    for (const [device, transport] of Object.entries(stored)) if (typeof transport === "string" && KNOWN_TRANSPORTS.includes(transport)) table[device] = transport;
  }
  transportCache = table;
  return table;
}

export function rememberTransport(device: unknown, transport: unknown): void {
  if (typeof device !== "string" || typeof transport !== "string" || !KNOWN_TRANSPORTS.includes(transport)) return;
  const table = transports();
  if (table[device] === transport) return;
  table[device] = transport;
  writeJson(TRANSPORTS_KEY, { ...table });
}

export function forgetTransportCache(): void {
  transportCache = null;
}

export function readLearnedOffset(key: string): LearnedOffset | null {
  const entry = ownEntry(parseStored(HW_CALIBRATION_KEY), key);
  if (!isRecord(entry)) return null;
  const offset = finite(entry.offset_db);
  if (offset === null) return null;
  const result: LearnedOffset = { offset_db: offset, n: finite(entry.n) ?? 0, learned_at: text(entry.learned_at) ?? "" };
  const base = finite(entry.base_spl);
  if (base !== null) result.base_spl = base;
  return result;
}

export function storeLearnedOffset(key: string, entry: LearnedOffset): void {
  const stored = parseStored(HW_CALIBRATION_KEY);
  const table: Record<string, unknown> = isRecord(stored) ? { ...stored } : {};
  Object.defineProperty(table, key, { value: entry, enumerable: true, writable: true, configurable: true });
  writeJson(HW_CALIBRATION_KEY, table);
}

export function storedContext(): CalibrationContext {
  return {
    levelDb: LEVEL_DATABASE,
    transportOf: (device) => (Object.prototype.hasOwnProperty.call(transports(), device) ? transports()[device] : null),
    learnedOffset: readLearnedOffset,
    correction: (id) => lookup(id)?.filters ?? null,
    correctionIdByName,
  };
}

