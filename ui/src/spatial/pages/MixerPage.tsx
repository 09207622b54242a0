import { useEffect, useState } from "react";
import { ZONES, ZONE_LABELS, zoneColours, zoneOf } from "../zones";
import { selectSource, saveToRoom } from "../mixer";
import { hover, setDepth, setRoomView, setWidth, toggleRays } from "../workspace";
import { useWorkspace } from "../workspace_store";
import { sizeText } from "../room_record";
import { AddSourceDialog } from "./AddSourceDialog";
import { ArrangementPicker } from "./ArrangementPicker";
import { DialKnob } from "./DialKnob";
import { HeightStrip } from "./HeightStrip";
import { PAGE_PLAN_INSETS, PlanView } from "./PlanView";
import { Room3D } from "./Room3D";
import { SourceInspector, silenced } from "./SourceInspector";

export function mixSubtitle(sources: Array<{ elevation: number }>, envName: string, room: { width: number; length: number; height: number } | null): string {
  const n = sources.length;
  const overhead = sources.filter((s) => s.elevation > 20).length;
  let text = `${n} ${n === 1 ? "speaker" : "speakers"}`;
  if (overhead > 0) text += `, ${overhead} overhead`;
  text += ` · ${envName}`;
  if (room) text += `, ${sizeText(room.width)} × ${sizeText(room.length)} × ${sizeText(room.height)} m`;
  return text;
}

const inTextField = () => {
  const el = document.activeElement;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el instanceof HTMLElement && el.isContentEditable);
};

export function MixerPage() {
  const ws = useWorkspace();
  const [adding, setAdding] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !adding && !inTextField()) selectSource(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [adding]);
  const colours = zoneColours();
  const pick = (id: number) => selectSource(id);
  const clear = () => selectSource(null);
  const showStrip = ws.sources.some((s) => Math.abs(s.elevation) > 1);
  return (
    <div className="mixer">
      <header className="mixer-header">
        <div>
          <span className="eyebrow">Spatial audio</span>
          <h2 className="mixer-title">{ws.label}</h2>
          <p className="mixer-subtitle">{mixSubtitle(ws.sources, ws.envName, ws.room)}</p>
        </div>
        <button type="button" onClick={() => void saveToRoom()}>
          {ws.saveMsg || "Save to room"}
        </button>
      </header>
      <div className="mixer-body">
        <div className="mixer-main">
          <div className="room-area">
            {ws.roomView === "3d" ? (
              <Room3D top={40} bottom={132} onPick={pick} onEmpty={clear} />
            ) : (
              <PlanView insets={PAGE_PLAN_INSETS} onPick={pick} onEmpty={clear} />
            )}
            <div className="room-controls">
              <DialKnob label="Depth" value={Math.round(ws.depth * 100)} onChange={(v) => setDepth(v / 100)} />
              <div className="room-middle">
                <ul className="legend">
                  {ZONES.map((z) => (
                    <li key={z}>
                      <span className="dot" style={{ background: colours[z] }} />
                      {ZONE_LABELS[z]}
                    </li>
                  ))}
                </ul>
                <div className="chips">
                  <button type="button" aria-pressed={ws.roomView === "2d"} title="The room as a plan, seen from above" onClick={() => setRoomView("2d")}>
                    2D
                  </button>
                  <button
                    type="button"
                    aria-pressed={ws.roomView === "3d"}
                    title="The room in three dimensions. Drag to orbit, scroll to zoom."
                    onClick={() => setRoomView("3d")}
                  >
                    3D
                  </button>
                  <button
                    type="button"
                    aria-pressed={ws.showRays}
                    title={ws.showRays ? "Stop drawing the sound" : "Draw the paths sound takes from each speaker, off the walls and furniture"}
                    onClick={toggleRays}
                  >
                    {" Visualize sound"}
                  </button>
                </div>
              </div>
              <DialKnob label="Width" value={Math.round(ws.width * 100)} onChange={(v) => setWidth(v / 100)} />
            </div>
          </div>
          {showStrip ? <HeightStrip /> : null}
          <div className="source-row">
            {ws.sources.map((s) => (
              <button
                key={s.id}
                type="button"
                className="source-chip"
                data-source-id={s.id}
                aria-pressed={ws.selectedId === s.id}
                title={ws.selectedId === s.id ? "Click again to let go" : undefined}
                style={{ opacity: silenced(s, ws.sources) ? 0.45 : 1 }}
                onClick={() => selectSource(ws.selectedId === s.id ? null : s.id)}
                onPointerEnter={() => hover(s.id)}
                onPointerLeave={() => hover(null)}
              >
                <span className="dot" style={{ background: colours[zoneOf(s.azimuth, s.elevation)] }} />
                {s.name}
              </button>
            ))}
            <button type="button" className="source-chip" onClick={() => setAdding(true)}>
              {" Add source"}
            </button>
          </div>
        </div>
        <aside className="mixer-side">
          <ArrangementPicker />
          <SourceInspector />
        </aside>
      </div>
      {adding ? <AddSourceDialog onClose={() => setAdding(false)} /> : null}
    </div>
  );
}
