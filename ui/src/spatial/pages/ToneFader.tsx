import { type PointerEvent, useRef } from "react";
import { clamp } from "../../store/local";

// A vertical ±12 dB fader in half-decibel steps.

export const snapTone = (v: number) => clamp(Math.round(v * 2) / 2, -12, 12);

export function toneText(v: number): string {
  return v > 0 ? `+${v} dB` : `${v} dB`;
}

const KEYS: Record<string, (v: number) => number> = {
  ArrowUp: (v) => v + 0.5,
  ArrowRight: (v) => v + 0.5,
  ArrowDown: (v) => v - 0.5,
  ArrowLeft: (v) => v - 0.5,
  PageUp: (v) => v + 3,
  PageDown: (v) => v - 3,
  Home: () => 0,
};

export function ToneFader({ label, value, onChange }: { label: string; value: number; onChange: (v: number) => void }) {
  const track = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const set = (v: number) => {
    const next = snapTone(v);
    if (next !== value) onChange(next);
  };
  const fromPointer = (e: PointerEvent) => {
    const box = track.current!.getBoundingClientRect();
    set(((box.top + box.height / 2 - e.clientY) / (box.height / 2)) * 12);
  };
  return (
    <div className="tone-fader">
      <div
        ref={track}
        className="tone-track"
        role="slider"
        tabIndex={0}
        aria-label={`${label} tone`}
        aria-valuemin={-12}
        aria-valuemax={12}
        aria-valuenow={value}
        aria-valuetext={toneText(value)}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          dragging.current = true;
          fromPointer(e);
        }}
        onPointerMove={(e) => dragging.current && fromPointer(e)}
        onPointerUp={() => (dragging.current = false)}
        onKeyDown={(e) => {
          const step = KEYS[e.key];
          if (!step) return;
          e.preventDefault();
          set(step(value));
        }}
      >
        <div className="tone-thumb" style={{ top: `${50 - (value / 12) * 50}%` }} />
      </div>
      <span className="tone-label">{label}</span>
      <output>{toneText(value)}</output>
    </div>
  );
}

const BANDS = ["Bass", "Low Mid", "High Mid", "Treble"];

export function TonePanel({ gains, onChange }: { gains: number[]; onChange: (gains: number[]) => void }) {
  return (
    <div className="tone-panel">
      <div className="row">
        <span className="eyebrow">Tone</span>
        <button type="button" className="link" onClick={() => onChange([0, 0, 0, 0])}>
          Reset
        </button>
      </div>
      <div className="tone-faders">
        {BANDS.map((band, i) => (
          <ToneFader
            key={band}
            label={band}
            value={gains[i] ?? 0}
            onChange={(v) => onChange(gains.map((g, j) => (j === i ? v : g)))}
          />
        ))}
      </div>
    </div>
  );
}
