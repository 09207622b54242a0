import type { EqBand } from "../../options/eq_profile";
import { isRecord, readJson, removeKey, writeJson } from "../../store/local";
import { type PreferenceSettings, readVector } from "./vector";

// Fine adjustments: seven bands the listener moves by hand, per application
// profile, on top of what the profile's taste vector suggests.

export const ADJUST_KEY = "kq_taste_adjust";
export const ADJUST_LIMIT_DB = 6;

export const ADJUST_BANDS = [
  { key: "sub", freq: 45, q: 0.7, label: "Sub", description: "sub-bass" },
  { key: "bass", freq: 100, q: 0.8, label: "Bass", description: "bass" },
  { key: "low_mid", freq: 250, q: 1, label: "Low mids", description: "low mids (warmth / mud)" },
  { key: "mid", freq: 700, q: 1, label: "Mids", description: "mids (body)" },
  { key: "presence", freq: 3000, q: 1.2, label: "Presence", description: "presence (vocals / clarity / harshness)" },
  { key: "treble", freq: 6000, q: 1, label: "Treble", description: "treble (brightness / sibilance)" },
  { key: "air", freq: 11000, q: 0.8, label: "Air", description: "air (openness / sparkle)" },
] as const;

export type AdjustKey = (typeof ADJUST_BANDS)[number]["key"];
export type TasteAdjust = Partial<Record<AdjustKey, number>>;

const KEYS: readonly string[] = ADJUST_BANDS.map((b) => b.key);
const round1 = (x: number) => Math.round(x * 10) / 10;

// Numbers only, within ±6 dB, to 0.1 dB; values that round to nothing drop.
export function sanitiseAdjust(value: unknown): TasteAdjust {
  const out: TasteAdjust = {};
  if (!isRecord(value)) return out;
  for (const key of KEYS) {
    const v = value[key];
    if (typeof v !== "number" || !Number.isFinite(v)) continue;
    const db = round1(Math.min(ADJUST_LIMIT_DB, Math.max(-ADJUST_LIMIT_DB, v)));
    if (Math.abs(db) >= 0.05) out[key as AdjustKey] = db;
  }
  return out;
}

// What the profile's vector suggests; sub and treble stay at 0.
export function defaultAdjust(preference: PreferenceSettings | null): TasteAdjust {
  if (!preference) return {};
  const { warmth: w, bass_quantity: bq, bass_character: bc, midrange_forwardness: m, presence: p, brightness: br } = preference;
  return sanitiseAdjust({ bass: 2 * w + 3 * bq, low_mid: 1.5 * w + bq + 1.5 * bc, mid: 2 * m, presence: 2.5 * p, air: 3 * br - 1.5 * w });
}

export function sameAdjust(a: TasteAdjust, b: TasteAdjust): boolean {
  return KEYS.every((key) => (a[key as AdjustKey] ?? 0) === (b[key as AdjustKey] ?? 0));
}

export function adjustBands(adjust: TasteAdjust): EqBand[] {
  const bands: EqBand[] = [];
  for (const band of ADJUST_BANDS) {
    const db = adjust[band.key];
    if (typeof db === "number" && Math.abs(db) >= 0.05) bands.push({ freq: band.freq, gain_db: round1(db), q: band.q });
  }
  return bands;
}

// The profiles' stored adjustments, per profile id. The older flat form
// (band keys at the top) is turned into the per-profile form once, each
// profile getting its default plus the old value.
export class AdjustStore {
  constructor(
    private readonly profileIds: () => string[],
    private readonly preferenceOf: (profileId: string) => unknown,
  ) {}

  defaultFor(profileId: string): TasteAdjust {
    return defaultAdjust(readVector(this.preferenceOf(profileId)));
  }

  private readAll(): Record<string, TasteAdjust> {
    const stored = readJson<unknown>(ADJUST_KEY, null);
    if (!isRecord(stored)) return {};
    if (KEYS.some((key) => key in stored)) return this.migrateFlat(stored);
    const out: Record<string, TasteAdjust> = {};
    for (const id of this.profileIds()) if (isRecord(stored[id])) out[id] = sanitiseAdjust(stored[id]);
    return out;
  }

  private migrateFlat(flat: Record<string, unknown>): Record<string, TasteAdjust> {
    const out: Record<string, TasteAdjust> = {};
    for (const id of this.profileIds()) {
      const base = this.defaultFor(id);
      const sum: Record<string, number> = {};
      for (const key of KEYS) {
        const old = flat[key];
        sum[key] = (base[key as AdjustKey] ?? 0) + (typeof old === "number" && Number.isFinite(old) ? old : 0);
      }
      out[id] = sanitiseAdjust(sum);
    }
    this.writeAll(out);
    return out;
  }

  private writeAll(all: Record<string, TasteAdjust>): void {
    if (Object.keys(all).length) writeJson(ADJUST_KEY, all);
    else removeKey(ADJUST_KEY);
  }

  has(profileId: string): boolean {
    return Object.prototype.hasOwnProperty.call(this.readAll(), profileId);
  }

  current(profileId: string): TasteAdjust {
    const all = this.readAll();
    return Object.prototype.hasOwnProperty.call(all, profileId) ? all[profileId] : this.defaultFor(profileId);
  }

  store(adjust: unknown, profileId: string): void {
    const clean = sanitiseAdjust(adjust);
    const all = this.readAll();
    if (sameAdjust(clean, this.defaultFor(profileId))) delete all[profileId];
    else all[profileId] = clean;
    this.writeAll(all);
  }

  clear(profileId: string): void {
    const all = this.readAll();
    delete all[profileId];
    this.writeAll(all);
  }
}
