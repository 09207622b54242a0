import { removeSource, selectSource, setGain, setReverb, setTone, toggleMute, toggleSolo } from "../mixer";
import { FLAT } from "../source_settings";
import { ZONE_LABELS, zoneColours, zoneOf } from "../zones";
import type { EngineSource } from "../types";
import { useWorkspace } from "../workspace_store";
import { TonePanel } from "./ToneFader";

export function directionText(azimuth: number): string {
  const a = Math.round(Math.abs(azimuth));
  if (a <= 2) return "Ahead";
  if (a >= 178) return "Behind";
  return `${a}° ${azimuth < 0 ? "L" : "R"}`;
}

// Muted, or silenced because another source is soloed.
export function silenced(source: EngineSource, all: EngineSource[]): boolean {
  return source.muted || (all.some((s) => s.solo) && !source.solo);
}

export function SourceInspector() {
  const ws = useWorkspace();
  const source = ws.sources.find((s) => s.id === ws.selectedId);
  if (!source) {
    return (
      <section className="inspector" aria-label="Source">
        <span className="eyebrow">Source</span>
        <p className="help">Pick a speaker in the room, or in the row under it, to tune it.</p>
      </section>
    );
  }
  const zone = zoneOf(source.azimuth, source.elevation);
  const colour = zoneColours()[zone];
  const gains = ws.eqGains[source.id] ?? [...FLAT];
  const send = ws.reverbSends[source.id] ?? 1;
  return (
    <section className="inspector" aria-label="Source">
      <div className="row">
        <span className="eyebrow">Source</span>
        <span className="badge" style={{ color: colour, borderColor: colour }}>
          {ZONE_LABELS[zone]}
        </span>
        <button type="button" aria-label="Close" title="Let go of this source (Esc)" onClick={() => selectSource(null)}>
          ×
        </button>
      </div>
      <h3 className="source-name">
        <span className="dot" style={{ background: colour, opacity: silenced(source, ws.sources) ? 0.5 : 1 }} />
        {source.name}
      </h3>
      <div className="tiles">
        <div className="tile">
          <span>Direction</span>
          <strong>{directionText(source.azimuth)}</strong>
        </div>
        <div className="tile">
          <span>Height</span>
          <strong>{Math.round(source.elevation)}°</strong>
        </div>
        <div className="tile">
          <span>Distance</span>
          <strong>{Number(source.distance).toFixed(1)} m</strong>
        </div>
      </div>
      <label className="slider">
        <span>Level</span>
        <input
          type="range"
          min={0}
          max={2}
          step={0.01}
          value={source.gain}
          aria-label={`${source.name} level`}
          onChange={(e) => setGain(source.id, Number(e.currentTarget.value))}
        />
        <output>{Math.round(source.gain * 100)}%</output>
      </label>
      <label className="slider">
        <span>Reverb</span>
        <input
          type="range"
          min={0}
          max={1}
          step={0.01}
          value={send}
          aria-label={`${source.name} reverb`}
          onChange={(e) => void setReverb(source.id, Number(e.currentTarget.value))}
        />
        <output>{Math.round(send * 100)}</output>
      </label>
      <TonePanel gains={gains} onChange={(g) => void setTone(source.id, g)} />
      <div className="row">
        <button type="button" aria-pressed={source.solo} onClick={() => void toggleSolo(source.id)}>
          Solo
        </button>
        <button type="button" aria-pressed={source.muted} onClick={() => void toggleMute(source.id)}>
          {" Mute"}
        </button>
        <button type="button" onClick={() => void removeSource(source.id)}>
          {" Remove"}
        </button>
      </div>
    </section>
  );
}
