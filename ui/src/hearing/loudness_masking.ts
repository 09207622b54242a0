import { GridThresholdEstimator, LOUDNESS_GRID, MASKING_GRID } from "./grid_estimator";
import { quietly } from "./io";
import { LOUDNESS_FREQS, LOUDNESS_REFERENCE, MASKER_DB, MASKING_PAIRS, type MaskingRound, maskingRound, maskingSummary } from "./masking";
import type { TestVolumeRecord } from "./records";
import type { Session } from "./session";
import type { TestVolume } from "./test_volume";
import { OutputChanged } from "./threshold_test";

// The loudness test (equal loudness against 1 kHz) and the masking test
// (a pulsing probe through a steady masker).

export interface LoudnessResult {
  completed_at: string;
  reference_freq: number;
  reference_level_db: number;
  equal_loudness_points: Array<{ freq: number; equal_level_db: number; trials: number }>;
  test_volume: TestVolumeRecord;
}

const togo = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many} to go.`;

async function ensureOutput(volume: TestVolume): Promise<void> {
  if (!(await volume.check())) throw new OutputChanged();
}

export async function runLoudnessTest(session: Session, volume: TestVolume, record: TestVolumeRecord): Promise<LoudnessResult> {
  const points: LoudnessResult["equal_loudness_points"] = [];
  for (const [i, freq] of LOUDNESS_FREQS.entries()) {
    const estimator = new GridThresholdEstimator(LOUDNESS_GRID);
    const header = `Pair ${i + 1} of ${LOUDNESS_FREQS.length}`;
    while (!estimator.done()) {
      await session.countdown(1100, 1800, { step: "trial", header });
      await ensureOutput(volume);
      const level = estimator.nextLevel();
      await quietly(session.io, "play_tone_at_db", { freq: LOUDNESS_REFERENCE.freq, dbLevel: LOUDNESS_REFERENCE.levelDb, durationMs: 500 });
      session.update({ countdown: null, pulse: 1 });
      await session.sleep(1000);
      await quietly(session.io, "play_tone_at_db", { freq, dbLevel: level, durationMs: 500 });
      session.update({ pulse: 2 });
      await session.sleep(500);
      const answer = await session.ask({
        ...session.screen,
        title: "Which tone sounded louder?",
        buttons: [
          { label: "First", value: "first" },
          { label: "About the same", value: "same" },
          { label: "Second", value: "second" },
          { label: "Play again", value: "again" },
        ],
      });
      if (answer === "second") estimator.update(level, true);
      else if (answer === "first") estimator.update(level, false);
      else if (answer === "same") {
        estimator.update(level, true);
        estimator.update(level, false);
      }
    }
    points.push({ freq, equal_level_db: estimator.estimate().threshold, trials: estimator.trials });
    const left = LOUDNESS_FREQS.length - i - 1;
    if (left > 0) {
      await session.ask({
        step: "between",
        title: "Pair complete",
        text: `${togo(left, "pair", "pairs")} Paused. Continue when ready.`,
        buttons: [{ label: "Continue", value: "go" }],
      });
    }
  }
  return {
    completed_at: session.io.now().toISOString(),
    reference_freq: LOUDNESS_REFERENCE.freq,
    reference_level_db: LOUDNESS_REFERENCE.levelDb,
    equal_loudness_points: points,
    test_volume: record,
  };
}

const FEEDBACK = {
  hit: "Correct",
  miss: "There was a pulsing tone",
  falseAlarm: "That one was just the steady tone",
  rejection: "Correct, just the steady tone",
};

export async function runMaskingTest(session: Session, volume: TestVolume, record: TestVolumeRecord) {
  const rounds: MaskingRound[] = [];
  for (const [i, [maskerFreq, probeFreq]] of MASKING_PAIRS.entries()) {
    const estimator = new GridThresholdEstimator(MASKING_GRID);
    let trials = 0;
    let correct = 0;
    let answered = 0;
    const header = `Round ${i + 1} of ${MASKING_PAIRS.length}`;
    while (!estimator.done() && trials < 16) {
      await session.countdown(800, 1500, { step: "trial", header, score: answered >= 3 ? `Score · ${correct}/${answered}` : undefined });
      await ensureOutput(volume);
      const present = session.io.random() < 0.78;
      const level = estimator.nextLevel();
      await quietly(session.io, "play_masker_probe", { maskerFreq, maskerDb: MASKER_DB, probeFreq, probeDb: present ? level : -100, durationMs: 1200 });
      session.update({ countdown: null });
      session.pulse();
      await session.sleep(1200);
      const answer = await session.ask({
        ...session.screen,
        title: "Did you hear a pulsing tone through it?",
        buttons: [
          { label: "Yes, a pulsing tone", value: "yes" },
          { label: "Just the steady tone", value: "no" },
          { label: "Play again", value: "again" },
        ],
      });
      if (answer === "again") continue;
      const yes = answer === "yes";
      answered += 1;
      if (yes === present) correct += 1;
      if (present) estimator.update(level, yes);
      trials += 1;
      const feedback = present ? (yes ? FEEDBACK.hit : FEEDBACK.miss) : yes ? FEEDBACK.falseAlarm : FEEDBACK.rejection;
      session.update({ feedback, buttons: [], score: answered >= 3 ? `Score · ${correct}/${answered}` : undefined });
      await session.sleep(950);
      session.update({ feedback: undefined });
    }
    rounds.push(maskingRound(maskerFreq, probeFreq, estimator.estimate().threshold));
    const left = MASKING_PAIRS.length - i - 1;
    if (left > 0) {
      await session.ask({ step: "between", title: "Round complete", text: togo(left, "round", "rounds"), buttons: [{ label: "Next round", value: "go" }] });
    }
  }
  return { completed_at: session.io.now().toISOString(), results: rounds, ...maskingSummary(rounds), test_volume: record };
}
