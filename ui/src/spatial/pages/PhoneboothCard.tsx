import { useEffect, useState } from "react";
import { applyCallMode, readCallMode, readCallStatus, storeCallMode } from "../../options/listening_options";
import { onSoundState } from "../../sound_state/sound_state";
import { isRecord } from "../../store/local";

export const CALL_STATUS_MS = 1500;

const isMacHost = () => navigator.userAgent.includes("Mac");

// The cards rise one after another: each later by 0.04 s, at most 0.3 s.
export function entryDelay(index: number): { animationDelay: string } {
  return { animationDelay: `${Math.min(index * 0.04, 0.3)}s` };
}

// `index`: the card's place among the environment cards before it.
export function PhoneboothCard({ index }: { index: number }) {
  const [mode, setMode] = useState(readCallMode);
  const [live, setLive] = useState(false);
  useEffect(() => onSoundState(({ state }) => state?.calls && setMode(state.calls)), []);
  useEffect(() => {
    const poll = async () => {
      const status = await readCallStatus();
      setLive(isRecord(status) && status.live === true);
    };
    void poll();
    const timer = setInterval(() => void poll(), CALL_STATUS_MS);
    return () => clearInterval(timer);
  }, []);
  const toggle = (enabled: boolean) => {
    const next = { ...readCallMode(), enabled };
    storeCallMode(next);
    setMode(next);
    void applyCallMode(next);
  };
  const on = mode.enabled;
  return (
    <div className="env-slot" style={entryDelay(index)}>
      <button
        type="button"
        className="env-card"
        title={on ? "Calls come here on their own. Clear the Calls mark to stop." : "Send calls here"}
        onClick={() => !on && toggle(true)}
      >
        <span className="env-art" data-art="phonebooth" aria-hidden="true" />
        <strong>Phonebooth</strong>
        <span className="help">Calls only · no room{isMacHost() ? " · macOS 14.4+" : ""}</span>
        {on && live ? <span className="lamp">In use</span> : null}
      </button>
      <div className="use-for">
        <span>Use for</span>
        <button type="button" aria-pressed={on} title={on ? "Stop moving calls here" : "Move here when a call starts"} onClick={() => toggle(!on)}>
          Calls
        </button>
      </div>
    </div>
  );
}
