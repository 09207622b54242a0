import { useEffect, useState } from "react";
import { startAudioCapture } from "../../capture/start";
import { spatial } from "../../neighbours/spatial";
import { finishOnboarding } from "../../shell/onboarding_gate";
import { removeKey, writeText } from "../../store/local";
import { GENERIC_ID, SHORTLIST, type SearchEntry } from "../headphones/catalog";
import { currentHeadphoneId, selectHeadphone } from "../headphones/choice";
import { loadOnboardingData, persistOnboardingData } from "../onboarding";
import { AGE_BANDS } from "../signature/inputs";
import { TasteView } from "../taste/TasteView";
import { AssessmentView, type TrialAssessment } from "./AssessmentView";
import { HeadphonePicker } from "./HeadphonePicker";
import { SpatialProfileView } from "./SpatialProfileView";
import "./hearing.css";

// A first start's walk: the headphone, the six assessments (each one
// skippable), the age band, then the audio starts. Finishing stores the
// onboarding data and the completed flag and reloads into the application.

export const ONBOARDING_STEPS = ["headphones", "threshold", "loudness", "masking", "spatial", "spatialTune", "preferences", "age", "audio"] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export interface StepProps {
  data: Record<string, unknown>;
  update: (partial: Record<string, unknown>) => void;
  next: () => void;
  back: () => void;
  skip: () => void;
  step: number;
  total: number;
}

function HeadphonesStep({ update, next }: StepProps) {
  const pick = async (entry: SearchEntry) => {
    const chosen = entry.id === GENERIC_ID ? null : { id: entry.id, brand: entry.brand, model: entry.model };
    await selectHeadphone(chosen);
    update({ headphones: chosen });
    next();
  };
  return (
    <section className="onboarding-step" aria-label="Your headphones">
      <h1>Which headphones do you listen with?</h1>
      <p className="help">Your sound is tuned for them.</p>
      <HeadphonePicker currentId={currentHeadphoneId() ?? undefined} onPick={pick} first={SHORTLIST} />
    </section>
  );
}

function AgeStep({ update, next }: StepProps) {
  const pick = (band: string) => {
    if (band === "undisclosed") removeKey("kq_age_band");
    else writeText("kq_age_band", band);
    update({ ageBand: band });
    next();
  };
  return (
    <section className="onboarding-step" aria-label="Your age">
      <h1>How old are you?</h1>
      <p className="help">Hearing changes with age; your Signature allows for it.</p>
      <div className="assessment-buttons">
        {AGE_BANDS.map((band) => (
          <button key={band.id} type="button" onClick={() => pick(band.id)}>
            {band.label}
          </button>
        ))}
        <button type="button" onClick={() => pick("undisclosed")}>
          Prefer not to say
        </button>
      </div>
    </section>
  );
}

function AudioStep({ data }: StepProps) {
  const [started, setStarted] = useState(false);
  useEffect(() => {
    let alive = true;
    void (async () => {
      await startAudioCapture().catch(() => {});
      await spatial.restoreRoomAtStartup().catch(() => {});
      if (alive) setStarted(true);
    })();
    return () => {
      alive = false;
    };
  }, []);
  const finish = () => {
    persistOnboardingData(data);
    finishOnboarding();
  };
  return (
    <section className="onboarding-step" aria-label="Your sound">
      <h1>{started ? "Your sound is on" : "Starting your sound…"}</h1>
      <p className="help">Ondara now plays what your applications play, tuned for you.</p>
      <button type="button" className="primary" disabled={!started} onClick={finish}>
        Finish
      </button>
    </section>
  );
}

function StepView({ name, props }: { name: OnboardingStep; props: StepProps }) {
  switch (name) {
    case "headphones":
      return <HeadphonesStep {...props} />;
    case "spatialTune":
      return <SpatialProfileView onClose={props.next} />;
    case "preferences":
      return <TasteView contentType={null} update={props.update} onClose={props.next} />;
    case "age":
      return <AgeStep {...props} />;
    case "audio":
      return <AudioStep {...props} />;
    default:
      return <AssessmentView id={name as TrialAssessment} update={props.update} onClose={props.next} />;
  }
}

export function Onboarding() {
  const [index, setIndex] = useState(0);
  const [data, setData] = useState(loadOnboardingData);
  const total = ONBOARDING_STEPS.length;
  const name = ONBOARDING_STEPS[index];
  const next = () => setIndex((i) => Math.min(i + 1, total - 1));
  const back = () => setIndex((i) => Math.max(i - 1, 0));
  const props: StepProps = {
    data,
    update: (partial) => setData((d) => ({ ...d, ...partial })),
    next,
    back,
    skip: next,
    step: index + 1,
    total,
  };
  return (
    <div className="onboarding" data-onboarding-step={name}>
      <StepView key={name} name={name} props={props} />
      <footer className="onboarding-progress">
        <button type="button" onClick={back} disabled={index === 0}>
          Back
        </button>
        <span>{`Step ${index + 1} of ${total}`}</span>
        {name === "audio" ? <span /> : (
          <button type="button" onClick={next}>
            Skip
          </button>
        )}
      </footer>
    </div>
  );
}
