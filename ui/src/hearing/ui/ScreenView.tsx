import { useState } from "react";
import type { Screen } from "../session";

// One step of an assessment: header, question, countdown, pulse and the
// answers. The place widgets turn a position into degrees.

function PlaceWidget({ kind, onConfirm }: { kind: "azimuth" | "elevation"; onConfirm: (value: string) => void }) {
  const [value, setValue] = useState(0);
  const [low, high] = kind === "azimuth" ? [-90, 90] : [-30, 90];
  return (
    <div className="ear-widget">
      <label className="volume">
        <span>{kind === "azimuth" ? "Left" : "below"}</span>
        <input
          type="range"
          aria-label={kind === "azimuth" ? "Direction" : "Height"}
          min={low}
          max={high}
          step={1}
          value={value}
          onChange={(e) => setValue(Math.round(Math.min(high, Math.max(low, Number(e.currentTarget.value)))))}
        />
        <span>{kind === "azimuth" ? "Right" : "above"}</span>
      </label>
      {kind === "elevation" ? <p className="help">ear level at 0</p> : null}
      <button type="button" onClick={() => onConfirm(String(value))}>
        Confirm
      </button>
    </div>
  );
}

export function ScreenView({ screen, onPress }: { screen: Screen; onPress: (value: string) => void }) {
  const place = screen.step === "azimuth" || screen.step === "elevation";
  return (
    <div className="assessment-body" data-step={screen.step}>
      {screen.header ? <p className="help">{screen.header}</p> : null}
      {screen.progress !== undefined ? (
        <div className="bar" aria-label="Progress">
          <span style={{ width: `${Math.round(screen.progress * 100)}%` }} />
        </div>
      ) : null}
      {screen.countdown !== undefined && screen.countdown !== null ? (
        <div className="bar" aria-label="Get ready">
          <span style={{ width: `${Math.round(screen.countdown * 100)}%` }} />
        </div>
      ) : null}
      {screen.pulse ? <div key={screen.pulse} className="pulse on" aria-hidden="true" /> : null}
      {screen.title ? <h2>{screen.title}</h2> : null}
      {screen.text ? <p>{screen.text}</p> : null}
      {screen.feedback ? <p role="status">{screen.feedback}</p> : null}
      {screen.score ? <p className="help">{screen.score}</p> : null}
      {place && screen.buttons?.length ? <PlaceWidget key={`${screen.header}-${screen.pulse}`} kind={screen.step as "azimuth" | "elevation"} onConfirm={onPress} /> : null}
      <div className="assessment-buttons">
        {(screen.buttons ?? [])
          .filter((b) => !(place && b.value === "confirm"))
          .map((b) => (
            <button key={b.value} type="button" onClick={() => onPress(b.value)}>
              {b.label}
            </button>
          ))}
      </div>
    </div>
  );
}
