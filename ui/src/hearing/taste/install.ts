import { provideHearing } from "../../neighbours/hearing";
import { provideSignatureHooks } from "../hooks";
import { migrateNaturalDefault } from "./neutralize";
import { activePreferenceVector, loadTasteAdjust, saveTasteAdjust } from "./taste";

export function installTaste(): void {
  provideHearing({
    loadTasteAdjust,
    saveTasteAdjust,
    migrateNaturalDefault: async () => migrateNaturalDefault(new Date()),
  });
  provideSignatureHooks({ activePreference: activePreferenceVector });
}
