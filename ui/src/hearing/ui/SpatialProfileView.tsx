import { useEffect, useMemo, useState } from "react";
import { removeKey, writeJson } from "../../store/local";
import { TEST_KEYS } from "../catalogue";
import { type HearingIo, desktopIo, quietly } from "../io";
import { latestOnly } from "../latest_only";
import { SPATIAL_DEFAULTS, readSpatialTune } from "../spatial_apply";
import "./hearing.css";

type Tune = typeof SPATIAL_DEFAULTS;

const SLIDERS: Array<{ key: keyof Tune; label: string; low: string; high: string; min: number; max: number; step: number }> = [
  { key: "head_radius", label: "Head size", low: "Narrow", high: "Wide", min: 0.06, max: 0.11, step: 0.001 },
  { key: "cue_strength", label: "Out-of-head", low: "Subtle", high: "Strong", min: 0, max: 1.2, step: 0.02 },
  { key: "pinna_scale", label: "Height & front/back", low: "Low", high: "High", min: 0.7, max: 1.4, step: 0.02 },
];

const send = (io: HearingIo, t: Tune) => quietly(io, "set_spatial_profile", { headRadius: t.head_radius, cueStrength: t.cue_strength, pinnaScale: t.pinna_scale });

// The renderer's head radius, cue strength and pinna scale, tuned by ear
// while music plays; every change is heard at once.
export function SpatialProfileView({ onClose, io = desktopIo }: { onClose: () => void; io?: HearingIo }) {
  const [tune, setTune] = useState<Tune>(() => readSpatialTune() ?? SPATIAL_DEFAULTS);
  const live = useMemo(() => latestOnly((t: Tune) => send(io, t)), [io]);

  useEffect(() => {
    void send(io, readSpatialTune() ?? SPATIAL_DEFAULTS);
  }, [io]);

  const change = (next: Tune) => {
    setTune(next);
    void live(next);
  };

  return (
    <div className="assessment" role="dialog" aria-label="Spatial Profile" data-assessment="spatialTune">
      <div className="assessment-top">
        <strong>Spatial Profile</strong>
        <button type="button" onClick={onClose}>
          Leave
        </button>
      </div>
      <div className="assessment-body">
        <p>How spatial audio sits around your head, tuned by ear</p>
        {SLIDERS.map((s) => (
          <label key={s.key} className="volume">
            <span>{s.label}</span>
            <span className="help">{s.low}</span>
            <input
              type="range"
              aria-label={s.label}
              min={s.min}
              max={s.max}
              step={s.step}
              value={tune[s.key]}
              onChange={(e) => change({ ...tune, [s.key]: Number(e.currentTarget.value) })}
            />
            <span className="help">{s.high}</span>
          </label>
        ))}
        <div className="assessment-buttons">
          <button
            type="button"
            onClick={async () => {
              writeJson(TEST_KEYS.spatialTune, { ...tune, completed_at: io.now().toISOString() });
              await send(io, tune);
              onClose();
            }}
          >
            Save your profile
          </button>
          <button
            type="button"
            onClick={() => {
              removeKey(TEST_KEYS.spatialTune);
              change(SPATIAL_DEFAULTS);
            }}
          >
            Reset to automatic
          </button>
        </div>
      </div>
    </div>
  );
}
