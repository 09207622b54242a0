// The loud guard's last intervention, as its settings panel shows it.

export interface GuardCut {
  cutDb: number;
  at: number;
}

export const HOLD_MS = 2000;

// Keeps the largest cut of the last two seconds; cuts under 1 dB are not
// interventions worth telling.
export function noteGuardCut(kept: GuardCut | null, cutDb: unknown, now: number): GuardCut | null {
  if (typeof cutDb !== "number" || !Number.isFinite(cutDb) || cutDb < 1) return kept;
  if (!kept || now - kept.at > HOLD_MS || cutDb >= kept.cutDb) return { cutDb, at: now };
  return kept;
}

export function interventionText(kept: GuardCut, now: number): string {
  const seconds = Math.max(0, Math.floor((now - kept.at) / 1000));
  const when = seconds < 5 ? "just now" : seconds < 60 ? `${seconds} s ago` : `${Math.floor(seconds / 60)} min ago`;
  return `Last stepped in ${when}, turning a moment down ${Math.round(kept.cutDb)} dB.`;
}
