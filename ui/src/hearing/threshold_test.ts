import { type AudiogramEstimator, EXTENSION_FREQS } from "./audiogram_estimator";
import { type CalibrationContext, headphoneLevel, volumeDb } from "./calibration";
import { GridThresholdEstimator, RESEAT_GRID } from "./grid_estimator";
import { quietly } from "./io";
import { LOUDNESS_CATEGORIES, LoudnessScaler, fitScaling, loudnessPoints } from "./loudness_scaler";
import { round } from "./normal";
import { type HearingReading, lossGrade } from "./reading";
import type { AnchorProbe, ClinicalAudiogram, CurveEntry, ExtendedMeasurement, FitCheck, TestVolumeRecord, ThresholdEntry, ThresholdResult } from "./records";
import type { Session } from "./session";
import { type Ear, estimatorForEar, normalAtFor } from "./threshold_prior";
import type { TestVolume } from "./test_volume";

// The hearing threshold test: both ears, each extended on a suspected loss
// (full-volume anchors, loudness scaling), then a re-seat check at 250 Hz.

export const SIGNATURE_FREQS = [250, 500, 1000, 2000, 4000, 6000, 8000];
const TONE_MS = 800;
const ANCHOR_LEVELS = [-40, -30, -20, -12, -6, 0];
const ATTENTION_P = 0.06;

export class OutputChanged extends Error {
  constructor() {
    super("Your output changed, so the test stopped.");
  }
}

export interface ThresholdInputs {
  session: Session;
  volume: TestVolume;
  record: TestVolumeRecord;
  ctx: CalibrationContext;
  previous: ThresholdResult | null;
  reading: HearingReading | null;
  audiogram?: ClinicalAudiogram | null;
}

interface EarRun {
  estimator: AudiogramEstimator;
  catches: { total: number; wrong: number };
  anchors: AnchorProbe[];
  loudness: ExtendedMeasurement["loudness"];
  scaling: ExtendedMeasurement["scaling"];
  estHl: Array<{ freq: number; hl: number | null }>;
  thresholds: ThresholdEntry[];
  curve: CurveEntry[];
}

const YES_NO = [
  { label: "Yes", value: "yes" },
  { label: "No", value: "no" },
  { label: "I’m not sure", value: "unsure" },
  { label: "Replay", value: "replay" },
];

export class ThresholdTest {
  private readonly s: Session;
  constructor(private readonly input: ThresholdInputs) {
    this.s = input.session;
  }

  private async beforeStimulus(): Promise<void> {
    if (!(await this.input.volume.check())) throw new OutputChanged();
  }

  private tone(freq: number, dbLevel: number, ear: Ear) {
    return quietly(this.s.io, "play_tone_at_db", { freq, dbLevel, durationMs: TONE_MS, ear });
  }

  // One yes/no trial; play is null for a catch trial (no tone).
  private async trial(ear: Ear, play: (() => Promise<unknown>) | null, header: string, progress: number): Promise<boolean> {
    await this.s.countdown(1200, 2500, { step: "trial", header, progress });
    await this.beforeStimulus();
    for (;;) {
      if (play) await play();
      this.s.pulse();
      const answer = await this.s.ask({ ...this.s.screen, countdown: null, title: `Can you hear the beeps in your ${ear} ear?`, buttons: YES_NO });
      if (answer !== "replay") return answer === "yes";
      await this.beforeStimulus();
    }
  }

  private progressOf(estimator: AudiogramEstimator): number {
    const { priorSd, targetSd } = estimator.config;
    return Math.min(1, Math.max(0, (priorSd - estimator.sdMax()) / (priorSd - targetSd)));
  }

  private async mainRun(ear: Ear, estimator: AudiogramEstimator, catches: EarRun["catches"]): Promise<void> {
    const header = `${ear === "left" ? "Left" : "Right"} ear`;
    await this.trial(ear, () => this.tone(1000, -10, ear), header, 0);
    let counter = 1;
    while (!estimator.done()) {
      const progress = this.progressOf(estimator);
      if (this.s.io.random() < ATTENTION_P) {
        await this.trial(ear, () => this.tone(1000, -10, ear), header, progress);
      } else if (counter % 6 === 0) {
        const heard = await this.trial(ear, null, header, progress);
        catches.total += 1;
        if (heard) catches.wrong += 1;
      } else {
        const { freqIndex, freq, level } = estimator.next();
        let played = level;
        const heard = await this.trial(
          ear,
          async () => {
            const d = this.input.volume.drift();
            played = Math.min(0, Math.max(-110, level - d));
            await this.tone(freq, played, ear);
          },
          header,
          progress,
        );
        estimator.update(freqIndex, played + this.input.volume.drift(), heard);
        if (!estimator.extended && estimator.lossSuspected()) estimator.extend(EXTENSION_FREQS);
      }
      counter += 1;
    }
  }

  private async anchorProbes(ear: Ear, estimator: AudiogramEstimator): Promise<AnchorProbe[]> {
    const freqs = estimator
      .curve()
      .filter((p) => p.threshold_db >= -6)
      .sort((a, b) => b.threshold_db - a.threshold_db)
      .slice(0, 4)
      .map((p) => p.freq);
    if (freqs.length === 0 || !this.input.volume.known) return [];
    await this.s.ask({
      step: "anchorIntro",
      title: "A few more tones, a little louder",
      text: "The volume goes up for a handful of tones, then back to where you had it.",
      buttons: [{ label: "Continue", value: "go" }],
    });
    await this.input.volume.hold(1);
    const probes: AnchorProbe[] = [];
    for (const [i, freq] of freqs.entries()) {
      if (i > 0) await this.s.sleep(800);
      let found: number | null = null;
      for (const [j, level] of ANCHOR_LEVELS.entries()) {
        if (j > 0) await this.s.sleep(600);
        await this.beforeStimulus();
        await this.tone(freq, level, ear);
        this.s.pulse();
        const answer = await this.s.ask({ step: "anchor", title: "Can you hear the beeps?", buttons: YES_NO.slice(0, 2) });
        if (answer === "yes") {
          found = level;
          break;
        }
      }
      probes.push({ freq, threshold_dbfs: found, ear });
    }
    await this.input.volume.holdStart();
    return probes;
  }

  private async scaling(ear: Ear, estimator: AudiogramEstimator): Promise<Pick<EarRun, "loudness" | "scaling">> {
    const scalers = [500, 4000].map((f) => new LoudnessScaler(f, estimator.thresholdAt(f), this.s.io.random));
    const buttons = LOUDNESS_CATEGORIES.map(([label, cu]) => ({ label, value: String(cu) }));
    this.s.show({ step: "scaling", title: `How loud does it feel in your ${ear} ear?`, buttons: [] });
    await this.s.sleep(700);
    let current = scalers[0];
    for (;;) {
      await this.beforeStimulus();
      await this.tone(current.freq, current.level, ear);
      this.s.pulse();
      const cu = Number(await this.s.ask({ ...this.s.screen, buttons }));
      current.rate(cu);
      const open = scalers.filter((sc) => sc.stage !== "done");
      if (open.length === 0) break;
      current = open[Math.floor(this.s.io.random() * open.length)];
      await this.s.sleep(600);
    }
    const loudness: ExtendedMeasurement["loudness"] = [];
    const scaling: ExtendedMeasurement["scaling"] = [];
    for (const scaler of scalers) {
      const fit = fitScaling(scaler.points);
      scaling.push({ freq: scaler.freq, ear, points: scaler.points, fit });
      loudness.push(...loudnessPoints(scaler, fit, ear));
    }
    return { loudness, scaling };
  }

  private async runEar(ear: Ear): Promise<EarRun> {
    const { ctx, record, previous, reading } = this.input;
    const estimator = estimatorForEar(ear, { ctx, volume: record, previous, reading });
    const catches = { total: 0, wrong: 0 };
    await this.mainRun(ear, estimator, catches);
    let anchors: AnchorProbe[] = [];
    let extra: Pick<EarRun, "loudness" | "scaling"> = { loudness: [], scaling: [] };
    if (estimator.extended) {
      anchors = await this.anchorProbes(ear, estimator);
      extra = await this.scaling(ear, estimator);
    }
    await this.input.volume.holdStart();
    const curve = estimator.curve().map(({ freq, threshold_db }) => ({ freq, threshold_db }));
    return {
      estimator,
      catches,
      anchors,
      ...extra,
      estHl: estimator.extended ? this.estimatedHl(estimator, anchors) : [],
      thresholds: SIGNATURE_FREQS.map((freq) => ({ freq, threshold_db: round(estimator.thresholdAt(freq), 0.1), confidence: 1, trials: 0, raw_responses: [] })),
      curve,
    };
  }

  private estimatedHl(estimator: AudiogramEstimator, anchors: AnchorProbe[]): Array<{ freq: number; hl: number | null }> {
    const record = this.input.record;
    const normal = normalAtFor(this.input.ctx, record);
    const full = normalAtFor(this.input.ctx, { ...record, scalar: 1, db: 0 });
    if (!normal || !full) return [];
    return estimator.curve().map(({ freq, threshold_db }) => {
      const anchor = anchors.find((a) => a.freq === freq);
      if (anchor) return { freq, hl: anchor.threshold_dbfs === null ? null : round(Math.max(0, anchor.threshold_dbfs - full.normalAt(freq)), 0.1) };
      return { freq, hl: round(Math.max(0, threshold_db - normal.normalAt(freq)), 0.1) };
    });
  }

  private async reseat(ear: Ear, first: number | undefined, earsLeft: number): Promise<number> {
    const estimator = new GridThresholdEstimator({ ...RESEAT_GRID, startDb: first ?? -55 });
    const header = `Checking the fit, ${ear} ear`;
    while (!estimator.done()) {
      const level = estimator.nextLevel();
      let played = level;
      const progress = ((2 - earsLeft) * 8 + estimator.trials) / 16;
      const heard = await this.trial(
        ear,
        async () => {
          played = Math.min(0, Math.max(-110, level - this.input.volume.drift()));
          await this.tone(250, played, ear);
        },
        header,
        progress,
      );
      estimator.update(played + this.input.volume.drift(), heard);
    }
    return estimator.estimate().threshold;
  }

  async run(startedAt: Date): Promise<ThresholdResult> {
    const left = await this.runEar("left");
    await this.s.ask({ step: "earSwitch", title: "Left ear done", buttons: [{ label: "Measure the right ear", value: "go" }] });
    const right = await this.runEar("right");
    await this.s.ask({
      step: "reseat",
      title: "One last check",
      text: "Take your headphones off and put them back on, then carry on.",
      buttons: [{ label: "They’re back on", value: "go" }],
    });
    const seconds: Partial<Record<Ear, number>> = {};
    for (const [i, [ear, run]] of ([["left", left], ["right", right]] as const).entries()) {
      seconds[ear] = await this.reseat(ear, run.thresholds.find((t) => t.freq === 250)?.threshold_db, 2 - i);
    }
    return this.result(startedAt, left, right, applyFitCheck({ left, right }, seconds));
  }

  private result(startedAt: Date, left: EarRun, right: EarRun, fit: FitCheck): ThresholdResult {
    const now = this.s.io.now();
    const better = (a: number, b: number) => Math.min(a, b);
    const curveFreqs = [...new Set([...left.curve, ...right.curve].map((p) => p.freq))].sort((a, b) => a - b);
    const total = left.catches.total + right.catches.total;
    const wrong = left.catches.wrong + right.catches.wrong;
    const record = this.input.record;
    const result: ThresholdResult = {
      version: 2,
      completed_at: now.toISOString(),
      thresholds: SIGNATURE_FREQS.map((_freq, i) => ({ ...left.thresholds[i], threshold_db: better(left.thresholds[i].threshold_db, right.thresholds[i].threshold_db) })),
      curve: curveFreqs.map((freq) => {
        const values = [left, right].map((run) => run.curve.find((p) => p.freq === freq)?.threshold_db).filter((v): v is number => v !== undefined);
        return { freq, threshold_db: Math.min(...values) };
      }),
      ears: { left: left.thresholds, right: right.thresholds, left_curve: left.curve, right_curve: right.curve },
      catch_trial_accuracy: total === 0 ? 1 : round(1 - wrong / total, 0.0001),
      test_duration_seconds: Math.round((now.getTime() - startedAt.getTime()) / 1000),
      test_volume: record,
      fit_check: fit,
    };
    if (left.estimator.extended || right.estimator.extended) {
      const freqs = [...new Set([...left.estHl, ...right.estHl].map((e) => e.freq))].sort((a, b) => a - b);
      const level = headphoneLevel(this.input.ctx, record.headphone, { profileId: record.headphone_id, device: record.device });
      result.extended = {
        triggered: true,
        volume_at_test: record.scalar,
        headphone: record.headphone,
        spl_confidence: level.confidence,
        anchor_probes: [...left.anchors, ...right.anchors],
        loudness: [...left.loudness, ...right.loudness],
        scaling: [...left.scaling, ...right.scaling],
        est_hl: freqs.map((freq) => {
          const values = [left, right].map((run) => run.estHl.find((e) => e.freq === freq)).filter((e) => e !== undefined);
          if (values.some((e) => e!.hl === null)) return { freq, hl: null };
          return { freq, hl: Math.max(...values.map((e) => e!.hl as number)) };
        }),
      };
    }
    return result;
  }
}

// The re-seat values against the main run's: unstable beyond 10 dB, and the
// 250 Hz entries become the mean of the two.
export function applyFitCheck(
  runs: Record<Ear, { thresholds: CurveEntry[]; curve: CurveEntry[] }>,
  seconds: Partial<Record<Ear, number>>,
): FitCheck {
  const fit: FitCheck = { freq: 250, left: null, right: null, unstable: false };
  for (const ear of ["left", "right"] as const) {
    const first = runs[ear].thresholds.find((t) => t.freq === 250)?.threshold_db;
    const second = seconds[ear];
    if (first === undefined || second === undefined) continue;
    fit[ear] = [first, second];
    if (Math.abs(first - second) > 10) fit.unstable = true;
    const mean = round((first + second) / 2, 0.1);
    for (const list of [runs[ear].thresholds, runs[ear].curve]) for (const entry of list) if (entry.freq === 250) entry.threshold_db = mean;
  }
  return fit;
}

// The extra paragraph of the result screen.
export function extendedMessage(result: ThresholdResult): string {
  const ext = result.extended;
  if (!ext) return "";
  const inRange = ext.est_hl.filter((e) => e.freq >= 250 && e.freq <= 8000);
  let middle: string;
  if (inRange.some((e) => e.hl === null)) {
    middle = "Some pitches were too quiet to hear even at full volume, which is past what these headphones can measure. ";
  } else {
    const n = Math.max(0, ...inRange.map((e) => e.hl as number));
    middle = `Your weakest pitch measured about ${Math.round(n)} dB below normal (${lossGrade(n)}), so Ondara can reach further where you need it. `;
  }
  return `Your responses unlocked a deeper measurement: more frequencies, a full-volume reference, and loudness mapping. ${middle}These are estimates, not a clinical hearing test.`;
}

export const INCONSISTENT_TEXT = "Some answers were inconsistent. You can retake this any time for a more accurate result.";

export function inconsistencyNote(result: ThresholdResult): string {
  return result.catch_trial_accuracy < 0.7 ? INCONSISTENT_TEXT : "";
}

export function attDbOf(record: TestVolumeRecord): number | null {
  return record.scalar === null ? null : volumeDb(record.scalar, record.db);
}
