import type { EqBand } from "../../options/eq_profile";
import { volumeToDb } from "../calibration";
import { round } from "../normal";
import type { HearingInputs } from "./inputs";

// What the sound-tolerance record asks of the sound: EQ cuts, the engine's
// tolerance limits, gain caps and level ceilings for the hearing fits.

export interface ToleranceBand {
  freq: number;
  rangeDb: number | null;
  narrow: boolean;
  aversion: number;
  cutDb: number;
  ceilingDbfs: number;
}

// Three values for the bands split at two frequencies; Infinity = no cap.
export type ThreeBands = [number, number, number];

const CUT_BY_AVERSION = [0, -2, -4, -6];

function thresholdNear(inputs: HearingInputs, freq: number): number | null {
  const list = inputs.threshold?.thresholds ?? [];
  let best: { distance: number; threshold: number } | null = null;
  for (const entry of list) {
    const distance = Math.abs(Math.log2(entry.freq / freq));
    if (!best || distance < best.distance) best = { distance, threshold: entry.threshold_db };
  }
  return best && best.distance <= 0.75 ? best.threshold : null;
}

export function toleranceBands(inputs: HearingInputs): ToleranceBand[] {
  return (inputs.tolerance?.bands ?? []).map((band) => {
    const threshold = thresholdNear(inputs, band.freq);
    const rangeDb = band.ldl_dbfs !== null && threshold !== null ? band.ldl_dbfs - (threshold - 3.01) : null;
    const narrow = rangeDb !== null && rangeDb < 25;
    const cut = CUT_BY_AVERSION[band.aversion] - (narrow ? 1 : 0);
    return {
      freq: band.freq,
      rangeDb,
      narrow,
      aversion: band.aversion,
      cutDb: Math.max(-6, cut),
      ceilingDbfs: band.ldl_dbfs !== null && !band.capped ? Math.min(0, band.ldl_dbfs - 4) : 0,
    };
  });
}

const sensitive = (band: ToleranceBand) => band.aversion >= 2 || band.narrow;

export function toleranceCuts(inputs: HearingInputs): EqBand[] {
  return toleranceBands(inputs)
    .filter((band) => band.cutDb < 0)
    .map((band) => ({ freq: band.freq, gain_db: band.cutDb, q: 1.4 }));
}

export function toleranceLimits(inputs: HearingInputs): Array<[number, number]> {
  const limits: Array<[number, number]> = [];
  for (const band of toleranceBands(inputs)) {
    if (sensitive(band)) limits.push([band.freq, 0]);
    else if (band.aversion === 1) limits.push([band.freq, 1.5]);
  }
  return limits;
}

function groupOf(freq: number, lo: number, hi: number): number {
  return freq < lo ? 0 : freq < hi ? 1 : 2;
}

export function gainCaps(inputs: HearingInputs): ThreeBands {
  const caps: ThreeBands = [Infinity, Infinity, Infinity];
  for (const band of toleranceBands(inputs)) {
    if (!sensitive(band)) continue;
    const g = groupOf(band.freq, 400, 2500);
    caps[g] = Math.min(caps[g], band.aversion === 3 ? 0 : 3);
  }
  return caps;
}

export function presenceSensitive(inputs: HearingInputs): boolean {
  return toleranceBands(inputs).some((band) => band.freq >= 2000 && band.freq <= 5000 && sensitive(band));
}

// dBFS ceilings below 300 Hz, below 2500 Hz and above (0 = none), for the
// current output volume scalar when known.
export function toleranceCeilings(inputs: HearingInputs, volume: number | null = null): ThreeBands {
  const ceilings: ThreeBands = [0, 0, 0];
  const take = (g: number, value: number) => {
    if (value < 0) ceilings[g] = ceilings[g] < 0 ? Math.min(ceilings[g], value) : value;
  };
  for (const band of toleranceBands(inputs)) take(groupOf(band.freq, 300, 2500), band.ceilingDbfs);
  const broadband = inputs.tolerance?.broadband;
  if (broadband && broadband.ldl_dbfs !== null && !broadband.capped) {
    const value = round(broadband.ldl_dbfs - 4 - 4.8, 0.1);
    for (let g = 0; g < 3; g++) take(g, value);
  }
  for (let g = 0; g < 3; g++) if (ceilings[g] < 0) ceilings[g] = round(ceilings[g] - 6.02, 0.1);
  const measuredAt = inputs.tolerance?.output_volume ?? null;
  if (volume !== null && measuredAt !== null && volume > measuredAt) {
    const rise = volumeToDb(volume) - volumeToDb(measuredAt);
    for (let g = 0; g < 3; g++) if (ceilings[g] < 0) ceilings[g] = round(Math.max(-60, ceilings[g] - rise), 0.1);
  }
  return ceilings;
}
