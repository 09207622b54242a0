import { useEffect, useMemo, useState } from "react";
import { type AssessmentId, CATALOGUE } from "../catalogue";
import { explainHearing } from "../hooks";
import { type HearingIo, desktopIo } from "../io";
import { type LoudnessResult, runLoudnessTest, runMaskingTest } from "../loudness_masking";
import { LOUDNESS_FREQS, TYPICAL_LOUDNESS, type MaskingRound, loudnessText, maskingBar, maskingText, type Grade } from "../masking";
import type { ThresholdResult } from "../records";
import { storeResult, takeAssessment } from "../runner";
import { type Screen, Session } from "../session";
import { type SpatialHearingProfile, spatialBars, spatialText } from "../spatial_scoring";
import { runSpatialTest } from "../spatial_test";
import { takeThresholdTest } from "../threshold_flow";
import { extendedMessage, inconsistencyNote } from "../threshold_test";
import { Bars } from "./Bars";
import { ScreenView } from "./ScreenView";
import { Typewriter } from "./Typewriter";
import { VolumePanel } from "./VolumePanel";
import "./hearing.css";

export type TrialAssessment = Exclude<AssessmentId, "spatialTune" | "preferences">;

const INTRO: Record<TrialAssessment, { begin: string; skip: string; text: string; volume: boolean }> = {
  threshold: {
    begin: "Begin hearing assessment",
    skip: "Skip and use a balanced tuning",
    text: "You will hear short beeps in one ear at a time. Answer whether you hear them, even when they are very faint.",
    volume: true,
  },
  loudness: {
    begin: "Begin loudness assessment",
    skip: "Skip this step",
    text: "You will hear two tones. Say which one sounded louder.",
    volume: true,
  },
  masking: {
    begin: "Begin masking assessment",
    skip: "Skip this step",
    text: "You will hear a steady tone. Say whether a quieter pulsing tone came through it.",
    volume: true,
  },
  spatial: {
    begin: "Begin spatial assessment",
    skip: "Skip spatial assessment (use default settings)",
    text: "Sounds will come from around you. Say where each one came from.",
    volume: false,
  },
};

type Finished =
  | { id: "threshold"; result: ThresholdResult }
  | { id: "loudness"; result: LoudnessResult }
  | { id: "masking"; result: { results: MaskingRound[]; signature: { resolution_grade: Grade } } }
  | { id: "spatial"; result: { profile: SpatialHearingProfile } };

async function take(id: TrialAssessment, session: Session, update: (partial: Record<string, unknown>) => void): Promise<Finished | null> {
  if (id === "threshold") {
    const result = await takeThresholdTest(session, update);
    return result ? { id, result } : null;
  }
  const field = { loudness: "loudnessTest", masking: "maskingTest", spatial: "spatialTest" } as const;
  const taken = await takeAssessment<unknown>(session, (volume, record) =>
    id === "loudness" ? runLoudnessTest(session, volume, record) : id === "masking" ? runMaskingTest(session, volume, record) : runSpatialTest(session, volume, record),
  );
  if (!taken.result) return null;
  update({ [field[id]]: taken.result });
  storeResult(id, taken.result);
  return { id, result: taken.result } as Finished;
}

function ResultView({ finished }: { finished: Finished }) {
  switch (finished.id) {
    case "threshold": {
      const r = finished.result;
      const text = [explainHearing(r), extendedMessage(r), inconsistencyNote(r)].filter(Boolean).join(" ");
      return (
        <>
          <h2>Your hearing profile</h2>
          {text ? <Typewriter text={text} everyMs={18} /> : null}
        </>
      );
    }
    case "loudness": {
      const points = finished.result.equal_loudness_points;
      const listener = LOUDNESS_FREQS.map((f) => points.find((p) => p.freq === f)?.equal_level_db ?? -25);
      const clampDb = (x: number) => Math.min(12, Math.max(-12, x));
      return (
        <>
          <h2>Your loudness curve</h2>
          <Bars values={[...listener.map((db, i) => [`${LOUDNESS_FREQS[i]} Hz`, 50 + 4 * clampDb(db + 25)] as [string, number]), ...TYPICAL_LOUDNESS.map(([f, db]) => [`typical ${f} Hz`, 50 + 4 * clampDb(db), 0.35] as [string, number, number])]} />
          <Typewriter text={loudnessText(points)} everyMs={16} />
        </>
      );
    }
    case "masking":
      return (
        <>
          <h2>Your listening result</h2>
          <Bars values={finished.result.results.map((round) => {
            const bar = maskingBar(round);
            return [`${round.masker_freq} → ${round.probe_freq}`, bar.height, bar.opacity];
          })} />
          <Typewriter text={maskingText(finished.result.signature.resolution_grade)} everyMs={18} />
        </>
      );
    case "spatial":
      return (
        <>
          <h2>Your spatial profile</h2>
          <Bars values={spatialBars(finished.result.profile).map(([label, value]) => [label, value * 100])} />
          <Typewriter text={spatialText(finished.result.profile)} everyMs={15} />
        </>
      );
  }
}

export function AssessmentView({
  id,
  onClose,
  update,
  io = desktopIo,
}: {
  id: TrialAssessment;
  onClose: () => void;
  update: (partial: Record<string, unknown>) => void;
  io?: HearingIo;
}) {
  const session = useMemo(() => new Session(io), [io]);
  const [screen, setScreen] = useState<Screen | null>(null);
  const [finished, setFinished] = useState<Finished | null>(null);
  const entry = CATALOGUE.find((a) => a.id === id)!;
  const intro = INTRO[id];

  useEffect(() => {
    const unsubscribe = session.subscribe(setScreen);
    return () => {
      unsubscribe();
      session.close();
    };
  }, [session]);

  const begin = async () => {
    setScreen({ step: "starting" });
    try {
      const done = await take(id, session, update);
      if (done) setFinished(done);
    } catch {
      /* closed */
    }
  };

  return (
    <div className="assessment" role="dialog" aria-label={entry.title} data-assessment={id}>
      <div className="assessment-top">
        <strong>{entry.title}</strong>
        <button type="button" onClick={onClose}>
          Leave
        </button>
      </div>
      {finished ? (
        <div className="assessment-body" data-step="complete">
          <ResultView finished={finished} />
          <div className="assessment-buttons">
            <button type="button" onClick={onClose}>
              Done
            </button>
          </div>
        </div>
      ) : screen ? (
        <ScreenView screen={screen} onPress={(value) => (screen.step === "stopped" ? onClose() : session.press(value))} />
      ) : (
        <div className="assessment-body" data-step="intro">
          <p>{entry.purpose}</p>
          <p>{intro.text}</p>
          {intro.volume ? <VolumePanel io={io} /> : null}
          <div className="assessment-buttons">
            <button type="button" onClick={() => void begin()}>
              {intro.begin}
            </button>
            <button type="button" onClick={onClose}>
              {intro.skip}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

