import { useEffect, useRef, useState } from "react";
import { hearing } from "../../../neighbours/hearing";
import type { AppProfile } from "../../../options/app_profiles";
import { SOUND_STATE_EVENT, applyChanges } from "../../../sound_state/sound_state";
import { onWindowEvent } from "../../../store/events";
import { ADJUST_BANDS, ADJUST_LIMIT_DB, type AdjustKey, type TasteAdjust, sanitiseAdjust } from "../../taste/adjust";
import { adjustStore, loadTasteAdjust } from "../../taste/taste";
import { readVector } from "../../taste/vector";

export const SEND_INTERVAL_MS = 60;

// Sends the latest value at most once per interval: the first change at
// once, later ones when the interval ends.
export function latestEvery<T>(ms: number, send: (value: T) => void): { push(value: T): void; flush(): void; cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: { value: T } | null = null;
  const tick = () => {
    timer = null;
    if (!pending) return;
    const { value } = pending;
    pending = null;
    send(value);
    timer = setTimeout(tick, ms);
  };
  return {
    push(value) {
      pending = { value };
      if (!timer) tick();
    },
    // Sends a waiting value now (the view is going away).
    flush() {
      if (timer) clearTimeout(timer);
      timer = null;
      if (pending) send(pending.value);
      pending = null;
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
      pending = null;
    },
  };
}

// The house profile with these adjustments, sent through the sound state
// (so an undo step covers the move).
function sendAdjust(profile: AppProfile, adjust: TasteAdjust): void {
  void applyChanges({ taste: adjust, eq: hearing.buildHouseProfile(profile.preference ?? null, adjust) }, "user");
}

// "Your {profile} taste": the seven fine-adjustment sliders of the active
// application profile.
export function TasteSliders({ profile, refresh }: { profile: AppProfile; refresh: number }) {
  const [adjust, setAdjust] = useState<TasteAdjust>(() => loadTasteAdjust(profile.id));
  const sender = useRef(latestEvery<TasteAdjust>(SEND_INTERVAL_MS, (a) => sendAdjust(profile, a)));
  // Whether adjustments are stored changes once a send has gone through.
  const [, setApplied] = useState(0);
  useEffect(() => onWindowEvent(SOUND_STATE_EVENT, () => setApplied((n) => n + 1)), []);

  // A new profile or a refresh of the page starts from what is stored; the
  // page hands a fresh profile object at every render, so its id is the key.
  useEffect(() => {
    setAdjust(loadTasteAdjust(profile.id));
    sender.current = latestEvery<TasteAdjust>(SEND_INTERVAL_MS, (a) => sendAdjust(profile, a));
    return () => sender.current.flush();
  }, [profile.id, refresh]);

  const move = (key: AdjustKey, db: number) => {
    const next = sanitiseAdjust({ ...adjust, [key]: db });
    setAdjust(next);
    sender.current.push(next);
  };

  const backToDefault = () => {
    const base = adjustStore.defaultFor(profile.id);
    setAdjust(base);
    sender.current.cancel();
    sendAdjust(profile, base);
  };

  const stored = adjustStore.has(profile.id);
  return (
    <section className="card" aria-label="Taste" id="signature-taste">
      <h2>{`Your ${profile.name} taste`}</h2>
      <div className="taste-sliders">
        {ADJUST_BANDS.map((band) => {
          const db = adjust[band.key] ?? 0;
          return (
            <label key={band.key} title={band.description} style={{ display: "contents" }}>
              <span>{band.label}</span>
              <input
                type="range"
                aria-label={band.label}
                min={-ADJUST_LIMIT_DB}
                max={ADJUST_LIMIT_DB}
                step={0.5}
                value={db}
                onChange={(e) => move(band.key, Number(e.currentTarget.value))}
                onDoubleClick={() => move(band.key, 0)}
              />
              <output>{`${db > 0 ? "+" : ""}${db} dB`}</output>
            </label>
          );
        })}
      </div>
      {stored ? (
        <button type="button" onClick={backToDefault}>
          {readVector(profile.preference) ? "Back to your test" : "Reset"}
        </button>
      ) : null}
    </section>
  );
}
