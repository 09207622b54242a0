import { isRecord, readJson, writeJson } from "../store/local";
import { getResults } from "./catalogue";

// The onboarding data the assessment views are given: defaults, overlaid
// with the stored object and then with the current results.

export const ONBOARDING_KEY = "brelvantine_onboarding_data";

const DEFAULTS = {
  headphones: null,
  hearingTest: null,
  loudnessTest: null,
  maskingTest: null,
  spatialTest: null,
  tasteTest: null,
  externalizationPreference: null,
  ageBand: "undisclosed",
  preferences: { style: "reference", autoAdapt: true, updates: "auto", crashReports: false, newsletter: false, email: "", soundEffects: true },
};

export function loadOnboardingData(): Record<string, unknown> {
  const stored = readJson<unknown>(ONBOARDING_KEY, null);
  const results = getResults();
  return {
    ...DEFAULTS,
    ...(isRecord(stored) ? stored : {}),
    hearingTest: results.threshold,
    loudnessTest: results.loudness,
    maskingTest: results.masking,
    spatialTest: results.spatial,
    tasteTest: results.preferences,
  };
}

export function persistOnboardingData(data: Record<string, unknown>): void {
  writeJson(ONBOARDING_KEY, data);
}
