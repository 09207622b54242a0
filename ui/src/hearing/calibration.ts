import { COARSE_SPL, type LevelDatabase, NAME_GUESSES, type SourceLevelRecord } from "./level_database";
import { clampTo, interpolateLog2 } from "./normal";
import { type CorrectionFilter, relativeResponseDb } from "./response";

// Turns test levels (dBFS at a system volume) into dB SPL for the listener's
// headphone and output. Pure: what it needs of storage and the headphone
// catalog comes in through a CalibrationContext.

export type LevelConfidence = "measured" | "estimated" | "coarse";

export interface LearnedOffset {
  offset_db: number;
  n: number;
  learned_at: string;
  base_spl?: number;
}

export interface CalibrationContext {
  levelDb: LevelDatabase;
  // The transport remembered for an output device, or null.
  transportOf(device: string): string | null;
  learnedOffset(key: string): LearnedOffset | null;
  // The correction filters of a headphone id, or null without a record.
  correction(id: string): CorrectionFilter[] | null;
  // The correction id whose "manufacturer name" equals the lower-cased name.
  correctionIdByName(name: string): string | null;
}

export interface HeadphoneLevel {
  maxSpl: number;
  confidence: LevelConfidence;
  headphoneName: string | null;
  endpointGuess?: boolean;
}

export interface LevelSetup {
  profileId: string | null;
  headphone: string | null;
  attDb: number | null;
  maxSpl: number;
  confidence: "personal" | "calibrated" | "coarse";
  levelGuess?: boolean;
}

export function volumeToDb(scalar: number): number {
  return 40 * Math.log10(clampTo(scalar, 0.01, 1));
}

export function volumeDb(scalar: number, db: unknown): number {
  return typeof db === "number" && Number.isFinite(db) ? db : volumeToDb(scalar);
}

const REFERENCE: Array<[number, number]> = [
  [125, 45], [177, 32.5], [250, 25.5], [354, 17], [500, 11.5], [707, 9], [1000, 7], [1414, 6.5],
  [2000, 9], [2828, 10], [4000, 9.5], [5657, 13], [8000, 13], [10000, 22], [12000, 28],
];

// Normal-hearing threshold in dB SPL.
export function referenceThresholdSpl(freq: number): number {
  return interpolateLog2(REFERENCE.map(([f, value]) => ({ freq: f, value })), freq);
}

// Model tokens: words of letters and digits (not "40mm", "24bit", ...) and
// numbers of three or more digits.
export function modelTokens(text: string): string[] {
  return text
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((token) => {
      if (/^[0-9]{3,}$/.test(token)) return true;
      if (!/[0-9]/.test(token) || !/[a-z]/.test(token)) return false;
      return !/^[0-9]+(mm|bit|khz|hz|ch)$/.test(token);
    });
}

function deviceWords(text: string): string[] {
  return text.toLowerCase().split(/[^a-z0-9.]+/).filter(Boolean);
}

export function matchSource(db: LevelDatabase, device: string | null): SourceLevelRecord | null {
  if (!device) return null;
  const words = new Set(deviceWords(device));
  for (const record of [...db.manual.sources, ...db.sources]) {
    const tokens = record.match.flatMap(deviceWords);
    if (tokens.length > 0 && tokens.every((token) => words.has(token))) return record;
  }
  return null;
}

function own<T>(table: Record<string, T>, key: string | null): T | undefined {
  return key !== null && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

function nameGuess(name: string | null): number | null {
  const lower = (name ?? "").toLowerCase();
  for (const [words, spl] of NAME_GUESSES) if (words.every((word) => lower.includes(word))) return spl;
  return null;
}

function isEndpointGuess(ctx: CalibrationContext, name: string | null, profileId: string | null, device: string | null): boolean {
  if (!device) return false;
  const transport = ctx.transportOf(device);
  if (transport === "bluetooth") return matchSource(ctx.levelDb, device) === null;
  if (transport === "builtin" || transport === "virtual") return false;
  const headphoneTokens = new Set([...modelTokens(name ?? ""), ...modelTokens(profileId ?? "")]);
  return modelTokens(device).some((token) => headphoneTokens.has(token));
}

export function headphoneLevel(
  ctx: CalibrationContext,
  name: string | null,
  { profileId = null, device = null }: { profileId?: string | null; device?: string | null } = {},
): HeadphoneLevel {
  const db = ctx.levelDb;
  const chain = own(db.manual.chains, profileId) ?? own(db.chains, profileId);
  if (chain) return { maxSpl: chain.db_spl_fs, confidence: "measured", headphoneName: name };
  const guess = isEndpointGuess(ctx, name, profileId, device);
  if (guess) {
    const endpoint = own(db.manual.endpoint, profileId) ?? own(db.endpoint, profileId);
    if (endpoint) return { maxSpl: endpoint.db_spl_fs, confidence: "measured", headphoneName: name };
  }
  const record = own(db.manual.headphones, profileId) ?? own(db.headphones, profileId);
  if (record && !guess) {
    const dbv = matchSource(db, device)?.dbv_fs ?? db.default_builtin_dbv;
    return { maxSpl: record.db_spl_per_vrms + dbv, confidence: record.measured ? "measured" : "estimated", headphoneName: name };
  }
  const spl = nameGuess(name);
  const level: HeadphoneLevel =
    spl === null ? { maxSpl: COARSE_SPL, confidence: "coarse", headphoneName: name } : { maxSpl: spl, confidence: "estimated", headphoneName: name };
  if (guess) level.endpointGuess = true;
  return level;
}

export function levelSetup(
  ctx: CalibrationContext,
  name: string | null,
  profileId: string | null,
  attDb: number | null,
  useLearnedOffset = true,
  device: string | null = null,
): LevelSetup {
  const level = headphoneLevel(ctx, name, { profileId, device });
  const known = profileId !== null && ctx.correction(profileId) !== null;
  const key = profileId ?? name;
  const found = useLearnedOffset && key !== null ? ctx.learnedOffset(key) : null;
  const entry = found && Number.isFinite(found.offset_db) ? found : null;
  const base = entry ? (entry.base_spl ?? headphoneLevel(ctx, name).maxSpl) : level.maxSpl;
  const setup: LevelSetup = {
    profileId,
    headphone: name,
    attDb,
    maxSpl: base - (entry ? entry.offset_db : 0),
    confidence: entry ? "personal" : level.confidence !== "coarse" && known ? "calibrated" : "coarse",
  };
  if (!entry && level.endpointGuess) setup.levelGuess = true;
  return setup;
}

export function headphoneResponseDb(ctx: CalibrationContext, profileId: string | null, freq: number): number {
  const filters = profileId === null ? null : ctx.correction(profileId);
  return filters ? -relativeResponseDb(filters, freq) : 0;
}

// The dBFS level a normal ear just hears at this volume.
export function normalThresholdDbfs(ctx: CalibrationContext, freq: number, setup: LevelSetup, attDb: number): number {
  return referenceThresholdSpl(freq) - headphoneResponseDb(ctx, setup.profileId, freq) - setup.maxSpl - attDb + 6.02;
}

export function splAt(setup: LevelSetup, levelDbfs: number, attDb: number): number {
  return setup.maxSpl + levelDbfs + attDb;
}
