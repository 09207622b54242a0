import { useState } from "react";
import { hearing, type Setting } from "../../../neighbours/hearing";
import { applyChanges } from "../../../sound_state/sound_state";

const DEFAULT_DIALOGUE: Setting = { enabled: false, amount: 0.6 };
const MIN_STRENGTH = 0.2;

// "Speech clarity": switch and strength; a change is a sound-state change
// (an undo step) that saves the dialogue setting and applies it.
export function SpeechClarityPanel() {
  const [setting, setSetting] = useState<Setting>(() => hearing.loadDialogue() ?? DEFAULT_DIALOGUE);
  const change = (next: Setting) => {
    setSetting(next);
    void applyChanges({ dialogue: next }, "user");
  };
  return (
    <section className="card" aria-label="Speech clarity">
      <label className="switch">
        <input type="checkbox" role="switch" checked={setting.enabled} onChange={(e) => change({ ...setting, enabled: e.currentTarget.checked })} />
        <span>Speech clarity</span>
      </label>
      {setting.enabled ? (
        <label className="volume">
          <span>Subtle</span>
          <input
            type="range"
            aria-label="Speech clarity strength"
            min={MIN_STRENGTH}
            max={1}
            step={0.05}
            value={Math.max(MIN_STRENGTH, setting.amount)}
            onChange={(e) => change({ ...setting, amount: Number(e.currentTarget.value) })}
          />
          <span>Strong</span>
        </label>
      ) : null}
    </section>
  );
}
