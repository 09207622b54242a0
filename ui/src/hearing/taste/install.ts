import { provideHearing } from "../../neighbours/hearing";
import { currentHeadphoneId } from "../headphones/choice";
import { provideSignatureHooks } from "../hooks";
import { provideTaste } from "../signature/taste_types";
import { activeNeutralizeBands, migrateNaturalDefault, neutralizeOn, storeNeutralize } from "./neutralize";
import { activePreferenceVector, fineBands, loadTasteAdjust, saveTasteAdjust } from "./taste";
import { readVector, tasteText } from "./vector";

export function installTaste(): void {
  provideHearing({
    loadTasteAdjust,
    saveTasteAdjust,
    loadNeutralize: neutralizeOn,
    saveNeutralize: storeNeutralize,
    migrateNaturalDefault: async () => migrateNaturalDefault(new Date()),
  });
  provideTaste({
    activePreferenceVector,
    readVector,
    currentAdjust: () => loadTasteAdjust(),
    fineBands,
    neutralizeBands: () => activeNeutralizeBands(currentHeadphoneId()),
    tasteText,
  });
  provideSignatureHooks({ activePreference: activePreferenceVector });
}
