import { useEffect, useState } from "react";
import { hearing } from "../../neighbours/hearing";
import { type AssessmentId, CATALOGUE, ageText, completeness, getResults, shouldRetest, thresholdHeadphoneMismatch } from "../catalogue";
import { currentHeadphoneName } from "../headphones/choice";
import { readActivePreference } from "../hooks";
import { desktopIo } from "../io";
import { loadOnboardingData, persistOnboardingData } from "../onboarding";
import { parseStored, readAudiogram } from "../records";
import { applySpatialProfile } from "../spatial_apply";
import { TasteView } from "../taste/TasteView";
import { saveProfilePreference } from "../taste/taste";
import type { ContentType } from "../taste/vector";
import { APP_PROFILE_CHANGED_EVENT, activeAppProfile } from "../../options/app_profiles";
import { LoudGuardPanel } from "../../options/LoudGuardPanel";
import { account } from "../../neighbours/account";
import { onWindowEvent } from "../../store/events";
import { downloadPersonalization } from "../signature/reset_export";
import { AssessmentCards } from "./signature/AssessmentCards";
import { SignatureCard } from "./signature/SignatureCard";
import { SignatureResults } from "./signature/SignatureResults";
import { SpeechClarityPanel } from "./signature/SpeechClarityPanel";
import { TasteSliders } from "./signature/TasteSliders";
import { writeText } from "../../store/local";
import { AssessmentView, type TrialAssessment } from "./AssessmentView";
import { SpatialProfileView } from "./SpatialProfileView";
import "./hearing.css";

// Pauses and resumes whatever must hold still while an assessment is open
// (the device-binding watcher).
let pauseHooks = { pause: () => {}, resume: () => {} };
export function providePauseHooks(hooks: typeof pauseHooks): void {
  pauseHooks = hooks;
}

const resultKey = (id: AssessmentId) => (id === "preferences" ? null : id);

async function reapplyAfterAssessment(): Promise<void> {
  await hearing.applyToleranceLimits();
  await hearing.applyHearingAssist();
  await hearing.applyHearingStage();
  await hearing.applyDialogue();
  await hearing.applyPersonalization();
}

// The Personalization page: the assessments with their state, and how
// complete the Signature is.
export function PersonalizationPage() {
  const [open, setOpen] = useState<AssessmentId | null>(null);
  const [refresh, setRefresh] = useState(0);
  const now = new Date();
  const results = getResults();
  const done = (id: AssessmentId) => (id === "preferences" ? readActivePreference() !== null : results[resultKey(id)!] !== null);
  const score = completeness(results);
  const next = CATALOGUE.find((a) => a.recommended && !done(a.id)) ?? CATALOGUE.find((a) => !done(a.id));
  const audiogram = readAudiogram(parseStored("brelvantine_audiogram"));
  const mismatch = audiogram ? null : thresholdHeadphoneMismatch(currentHeadphoneName(), results);
  const due = CATALOGUE.find((a) => a.id !== "preferences" && shouldRetest(a.id, results[a.id as Exclude<AssessmentId, "preferences">], now));

  useEffect(() => {
    if (!open) return;
    pauseHooks.pause();
    return () => pauseHooks.resume();
  }, [open]);

  const reapplyAndRefresh = async () => {
    await reapplyAfterAssessment();
    setRefresh((n) => n + 1);
  };

  // The page follows the application profiles and the sound state.
  useEffect(() => {
    const bump = () => setRefresh((n) => n + 1);
    return onWindowEvent(APP_PROFILE_CHANGED_EVENT, bump);
  }, []);

  const close = async (id: AssessmentId) => {
    setOpen(null);
    if (id === "preferences") await hearing.applyPersonalization();
    else {
      if (id === "spatialTune") await applySpatialProfile(desktopIo);
      await reapplyAfterAssessment();
    }
    setRefresh((n) => n + 1);
  };

  // The taste questions are asked for the active application profile.
  const profile = activeAppProfile();
  const openAssessment = (id: AssessmentId) => {
    if (id === "preferences") writeText("kq_active_app_profile", profile.id);
    setOpen(id);
  };

  const update = (partial: Record<string, unknown>) => persistOnboardingData({ ...loadOnboardingData(), ...partial });

  return (
    <div className="personalization-page" data-refresh={refresh}>
      <h1>Personalization</h1>
      <p className="help">Your hearing</p>
      {mismatch ? (
        <section className="card" role="note">
          <p>{`Your hearing test was taken on ${mismatch.testedOn}. Your hearing carries over to your ${mismatch.now}. A retest on them makes it more exact.`}</p>
          <button type="button" onClick={() => openAssessment("threshold")}>
            Retake
          </button>
        </section>
      ) : due ? (
        <section className="card" role="note">
          <p>{`Your ${due.title.toLowerCase()} was ${ageText(results[due.id as Exclude<AssessmentId, "preferences">], now)}. Retake for accurate results.`}</p>
          <button type="button" onClick={() => openAssessment(due.id)}>
            Retake
          </button>
        </section>
      ) : null}
      <section className="card" aria-label="Your Signature">
        <h2>Your Signature</h2>
        <p>
          <strong>{Math.round(score * 100)}%</strong> Signature complete
        </p>
        <div className="bar" aria-label="Signature complete">
          <span style={{ width: `${Math.round(score * 100)}%` }} />
        </div>
        <p>{score >= 1 || !next ? "All assessments complete." : `Next: ${next.title}, about ${next.minutes} minutes.`}</p>
      </section>
      <AssessmentCards profile={profile} now={now} recordOf={(id) => (id === "preferences" ? null : results[id])} done={done} open={openAssessment} />
      <SignatureResults key={`results-${refresh}`} changed={() => void reapplyAndRefresh()} onRemoved={() => account.pushSettingsNow(["brelvantine_audiogram"])} />
      <TasteSliders profile={profile} refresh={refresh} />
      <SignatureCard profile={profile} score={score} onExport={() => downloadPersonalization(desktopIo)} />
      <h2>Listening options</h2>
      <LoudGuardPanel />
      <SpeechClarityPanel key={`clarity-${refresh}`} />
      <p className="help footnote">
        Your Signature is used to tune your sound. While you are signed in it is also saved to your account, so it follows you to your other computers. It
        is shared for research only if you join sound research.
      </p>
      {open === "preferences" ? (
        <TasteView
          contentType={profile.contentType as ContentType}
          onSaveVector={(vector) => saveProfilePreference(profile.id, vector)}
          onClose={() => void close("preferences")}
        />
      ) : open === "spatialTune" ? (
        <SpatialProfileView onClose={() => void close("spatialTune")} />
      ) : open ? (
        <AssessmentView id={open as TrialAssessment} update={update} onClose={() => void close(open)} />
      ) : null}
    </div>
  );
}
