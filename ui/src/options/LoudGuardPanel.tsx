import { useEffect, useState } from "react";
import { listen } from "../bridge/bridge";
import { applyChanges } from "../sound_state/sound_state";
import { isRecord } from "../store/local";
import { type GuardCut, interventionText, noteGuardCut } from "./guard_intervention";
import { type LoudGuard, readLoudGuard } from "./listening_options";

const TICK_MS = 1000;

export function LoudGuardPanel() {
  const [guard, setGuard] = useState<LoudGuard>(readLoudGuard);
  const [kept, setKept] = useState<GuardCut | null>(null);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const unlisten = listen("audio-levels", (levels) => {
      const cut = isRecord(levels) ? levels.guard_cut_db : undefined;
      setKept((previous) => noteGuardCut(previous, cut, Date.now()));
    });
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => {
      unlisten();
      clearInterval(timer);
    };
  }, []);

  const change = (next: LoudGuard) => {
    setGuard(next);
    void applyChanges({ loudGuard: next }, "user");
  };

  return (
    <section className="card" aria-label="Loud sound guard">
      <label className="switch">
        <input
          type="checkbox"
          role="switch"
          checked={guard.enabled}
          onChange={(e) => change({ ...guard, enabled: e.currentTarget.checked })}
        />
        <span>Loud sound guard</span>
      </label>
      {guard.enabled ? (
        <label className="volume">
          <span>Gentle</span>
          <input
            type="range"
            aria-label="Guard strength"
            min={0}
            max={1}
            step={0.05}
            value={guard.strength}
            onChange={(e) => change({ ...guard, strength: Number(e.currentTarget.value) })}
          />
          <span>Strong</span>
        </label>
      ) : null}
      {kept ? <p className="help">{interventionText(kept, Math.max(now, kept.at))}</p> : null}
    </section>
  );
}
