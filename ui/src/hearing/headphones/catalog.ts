import { type CorrectionFilter, bandMean, relativeResponseDb } from "../response";
import curatedRecords from "./curated.json";

// The headphone corrections: curated presets built into the script, and the
// correction database loaded once from "/headphones-autoeq.json".

export type HeadphoneType = "wireless-anc" | "wired-open" | "wired-closed";

export interface CatalogRecord {
  id: string;
  name: string;
  manufacturer: string;
  type: HeadphoneType;
  character: string;
  preampGain: number;
  filters: CorrectionFilter[];
  source?: string;
}

export interface SearchEntry {
  id: string;
  brand: string;
  model: string;
  source?: string;
}

export const GENERIC_ID = "generic";
export const GENERIC_LABEL = "Other / Generic";
export const DATABASE_URL = "/headphones-autoeq.json";

export const SHORTLIST = [
  "sony-wh1000xm5",
  "sony-wh1000xm4",
  "apple-airpods-max",
  "bose-qc45",
  "bose-nc700",
  "sennheiser-hd6xx",
  "audio-technica-ath-m50x",
  "beyerdynamic-dt770-pro",
  "hifiman-sundara",
];

const ALIASES: Record<string, string> = {
  wh1000xm5: "sony-wh1000xm5",
  airpods_max: "apple-airpods-max",
  hd600: "sennheiser-hd600",
  edition_xs: "hifiman-edition-xs",
};

const BANDS: Array<[number, number, string, string]> = [
  [40, 150, "Added bass", "Reduced the bass"],
  [300, 2000, "Filled in the mids", "Eased the mids"],
  [2000, 5000, "Brought vocals forward", "Pulled back the vocals"],
  [5000, 10000, "Brightened the treble", "Softened the treble"],
];

// One sentence on what a correction does, read from its own curve.
export function characterOf(filters: CorrectionFilter[]): string {
  const phrases: string[] = [];
  for (const [lo, hi, up, down] of BANDS) {
    const mean = bandMean((f) => relativeResponseDb(filters, f), lo, hi);
    if (mean >= 2) phrases.push(up);
    else if (mean <= -2) phrases.push(down);
  }
  if (phrases.length === 0) return "Small corrections toward neutral";
  const words = phrases.map((phrase, i) => (i === 0 ? phrase : phrase.toLowerCase()));
  return words.length === 1 ? words[0] : `${words.slice(0, -1).join(", ")} and ${words[words.length - 1]}`;
}

export const CURATED: CatalogRecord[] = (curatedRecords as Array<Omit<CatalogRecord, "character"> & { type: string }>).map(
  (record) => ({ ...record, type: record.type as HeadphoneType, character: characterOf(record.filters) }),
);

export function normalisedName(brand: string, model: string): string {
  return `${brand} ${model}`.toLowerCase().replace(/[^a-z0-9]/g, "");
}

const loaded = new Map<string, CatalogRecord>();
let databasePromise: Promise<SearchEntry[]> | null = null;
let databaseSize = 0;

function own<T>(table: Record<string, T> | Map<string, T>, key: string): T | undefined {
  if (table instanceof Map) return table.get(key);
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

export function lookup(id: string | null | undefined): CatalogRecord | null {
  if (!id) return null;
  return CURATED.find((record) => record.id === id) ?? own(loaded, id) ?? null;
}

export function isCurated(id: string): boolean {
  const resolved = own(ALIASES, id) ?? id;
  return CURATED.some((record) => record.id === resolved);
}

export function resolveCorrectionId(id: string | null | undefined): string | null {
  if (!id) return null;
  if (lookup(id)) return id;
  const alias = own(ALIASES, id);
  return alias && lookup(alias) ? alias : null;
}

const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function isFilter(value: unknown): value is CorrectionFilter {
  if (typeof value !== "object" || value === null) return false;
  const f = value as Record<string, unknown>;
  return isFiniteNumber(f.freq) && isFiniteNumber(f.gain_db) && isFiniteNumber(f.q) && (f.filter_type === undefined || typeof f.filter_type === "string");
}

// A record of the database shape, or null: a bad record is skipped alone.
export function readDatabaseRecord(value: unknown): CatalogRecord | null {
  if (typeof value !== "object" || value === null) return null;
  const r = value as Record<string, unknown>;
  if (typeof r.id !== "string" || !r.id || typeof r.name !== "string" || typeof r.manufacturer !== "string") return null;
  if (typeof r.source !== "string" || !isFiniteNumber(r.preampGain)) return null;
  if (!Array.isArray(r.filters) || r.filters.length !== 10 || !r.filters.every(isFilter)) return null;
  return {
    id: r.id,
    name: r.name,
    manufacturer: r.manufacturer,
    type: "wired-open",
    character: r.source ? `AutoEq correction (${r.source})` : "AutoEq correction",
    preampGain: r.preampGain,
    filters: r.filters.map((f) => ({ ...f })),
    source: r.source,
  };
}

export async function fetchDatabase(fetcher: typeof fetch): Promise<SearchEntry[]> {
  try {
    const response = await fetcher(DATABASE_URL);
    if (!response.ok) throw new Error("not found");
    const body: unknown = await response.json();
    if (!Array.isArray(body)) throw new Error("bad shape");
    const list: SearchEntry[] = [];
    for (const item of body) {
      const record = readDatabaseRecord(item);
      if (!record || loaded.has(record.id)) continue;
      loaded.set(record.id, record);
      list.push({ id: record.id, brand: record.manufacturer, model: record.name, source: record.source });
    }
    databaseSize = list.length;
    return list;
  } catch {
    return [];
  }
}

// Loaded once; every caller shares the one promise.
export function loadDatabase(fetcher: typeof fetch = (input, init) => fetch(input, init)): Promise<SearchEntry[]> {
  if (!databasePromise) databasePromise = fetchDatabase(fetcher);
  return databasePromise;
}

// The number of database headphones, 0 before (or without) a database.
export function loadedDatabaseSize(): number {
  return databaseSize;
}

export function forgetDatabase(): void {
  loaded.clear();
  databasePromise = null;
  databaseSize = 0;
}

export function curatedEntries(): SearchEntry[] {
  return CURATED.map((record) => ({ id: record.id, brand: record.manufacturer, model: record.name }));
}

export function search(query: string, list: SearchEntry[], limit = 60): SearchEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const kept: SearchEntry[] = [];
  const seen = new Set<string>();
  for (const entry of [...curatedEntries(), ...list]) {
    if (kept.length >= limit) break;
    if (!`${entry.brand} ${entry.model}`.toLowerCase().includes(q)) continue;
    const key = normalisedName(entry.brand, entry.model);
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(entry);
  }
  return kept;
}

// The correction id whose maker and model, joined and lower-cased, equal name.
export function correctionIdByName(name: string): string | null {
  const records = [...CURATED, ...loaded.values()];
  return records.find((record) => `${record.manufacturer} ${record.name}`.toLowerCase() === name)?.id ?? null;
}
