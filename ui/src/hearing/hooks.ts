import type { ThresholdResult } from "./records";

// What the Signature fills in later; neutral until it installs its own.

// The active application profile's preference vector, or null.
let activePreference: () => unknown = () => null;
// The plain-language explanation of a threshold result.
let hearingExplanation: (result: ThresholdResult) => string = () => "";

export function provideSignatureHooks(hooks: { activePreference?: () => unknown; hearingExplanation?: (result: ThresholdResult) => string }): void {
  if (hooks.activePreference) activePreference = hooks.activePreference;
  if (hooks.hearingExplanation) hearingExplanation = hooks.hearingExplanation;
}

export function readActivePreference(): unknown {
  return activePreference();
}

export function explainHearing(result: ThresholdResult): string {
  return hearingExplanation(result);
}

export function resetSignatureHooks(): void {
  activePreference = () => null;
  hearingExplanation = () => "";
}
