import { hearing } from "../neighbours/hearing";
import { readText, writeText } from "../store/local";
import { reopenOnboarding } from "./onboarding_gate";
import { navigate } from "./reactions";
import { toast } from "./toast";

// The two one-time hints after a start with the onboarding done: a threshold
// result from an older test, and a Signature built without the optional
// assessments. Each is shown once ever; its key remembers it.

export const RETAKE_NOTICE_DELAY_MS = 1800;
export const FINISH_NOTICE_DELAY_MS = 4200;
export const RETAKE_NOTICE_KEY = "kq_migration_prompted";
export const FINISH_NOTICE_KEY = "kq_personalize_nudged";

function offerRetake(): void {
  if (readText(RETAKE_NOTICE_KEY) !== null || !hearing.thresholdPredatesCurrent()) return;
  writeText(RETAKE_NOTICE_KEY, "1");
  toast.info("Improved hearing assessment available", {
    message: "The hearing assessment is now more precise. Retake it for more accurate results.",
    durationMs: 10000,
    action: { label: "Retake assessment", run: reopenOnboarding },
  });
}

function nudgeSignature(): void {
  if (readText(FINISH_NOTICE_KEY) !== null || hearing.optionalAssessmentTaken()) return;
  writeText(FINISH_NOTICE_KEY, "1");
  toast.info("Finish your Signature", {
    message: "Complete the optional hearing assessments for more accurate sound.",
    durationMs: 9000,
    action: { label: "Open", run: () => navigate("personalization") },
  });
}

let timers: Array<ReturnType<typeof setTimeout>> = [];

// Called at the start of a load whose onboarding is complete.
export function scheduleStartNotices(): void {
  timers.push(setTimeout(offerRetake, RETAKE_NOTICE_DELAY_MS), setTimeout(nudgeSignature, FINISH_NOTICE_DELAY_MS));
}

export function cancelStartNotices(): void {
  timers.forEach(clearTimeout);
  timers = [];
}
