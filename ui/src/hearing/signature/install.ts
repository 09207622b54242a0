import { provideSignatureHooks } from "../hooks";
import { hearingExplanation } from "./hearing_texts";
import { readInputs } from "./inputs";
import { taste } from "./taste_types";

// Installs the Signature's answers into the assessments' hooks.
export function installSignature(): void {
  provideSignatureHooks({
    activePreference: () => taste.activePreferenceVector(),
    hearingExplanation: (result) => hearingExplanation({ ...readInputs(), threshold: result }),
  });
}
