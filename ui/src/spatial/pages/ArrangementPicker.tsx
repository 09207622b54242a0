import { mixerPresetTable, type SpeakerRow } from "../arrangement_tables";
import { applyPreset } from "../mixer";
import { zoneColours, zoneOf } from "../zones";
import { useWorkspace } from "../workspace_store";

function Diagram({ rows, size = 42 }: { rows: SpeakerRow[]; size?: number }) {
  const outer = 0.38 * size;
  const inner = 0.55 * outer;
  const c = size / 2;
  const colours = zoneColours();
  return (
    <svg width={size} height={size} aria-hidden="true">
      <circle cx={c} cy={c} r={outer} className="diagram-ring" />
      <circle cx={c} cy={c} r={inner} className="diagram-ring" strokeDasharray="2 2" />
      <circle cx={c} cy={c} r={2} className="diagram-listener" />
      {rows.map((row, i) => {
        const r = row.el > 20 ? inner : outer;
        const a = (row.az * Math.PI) / 180;
        return <circle key={i} cx={c + r * Math.sin(a)} cy={c - r * Math.cos(a)} r={2.6} fill={colours[zoneOf(row.az, row.el)]} />;
      })}
    </svg>
  );
}

export function ArrangementPicker() {
  const { activePreset } = useWorkspace();
  return (
    <section className="picker" aria-label="Arrangement">
      <span className="eyebrow">Arrangement</span>
      <div className="picker-grid">
        {Object.entries(mixerPresetTable).map(([key, preset]) => (
          <button key={key} type="button" aria-pressed={activePreset === key} onClick={() => void applyPreset(key)}>
            <Diagram rows={preset.rows} />
            <span className="picker-label">{preset.label}</span>
            <span className="help">{preset.rows.length} speakers</span>
          </button>
        ))}
      </div>
    </section>
  );
}
