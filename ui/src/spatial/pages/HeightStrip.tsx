import { useRef, useState } from "react";
import { clamp } from "../../store/local";
import { refreshSources } from "../mixer";
import { objectMove, objectMoved } from "../workspace";
import { useWorkspace } from "../workspace_store";
import { silenced } from "./SourceInspector";
import { zoneColour } from "../zones";

// Source heights against azimuth; a source dragged up or down keeps its plan position.

const x = (azimuth: number) => 40 + ((clamp(azimuth, -180, 180) + 180) / 360) * 520;

export function HeightStrip() {
  const ws = useWorkspace();
  const ref = useRef<SVGSVGElement>(null);
  const [drag, setDrag] = useState<{ id: number; z: number } | null>(null);
  const H = Math.max(1, ws.room?.height ?? 3);
  const y = (z: number) => 40 - clamp(z / H, 0, 1) * 31;
  const zAt = (clientY: number) => {
    const box = ref.current!.getBoundingClientRect();
    return clamp((40 - ((clientY - box.top) / box.height) * 50) / 31, 0, 1) * H;
  };
  const listenerZ = ws.room ? ws.room.listener.z : 1.7;
  return (
    <svg ref={ref} className="height-strip" viewBox="0 0 600 50" role="img" aria-label="Source height view">
      <line x1={40} x2={560} y1={40} y2={40} className="strip-floor" />
      <rect x={x(0) - 3} y={y(listenerZ) - 3} width={6} height={6} className="strip-listener" />
      {ws.sources.map((s) => {
        const z = drag?.id === s.id ? drag.z : s.world_z;
        const sy = y(z);
        return (
          <g
            key={s.id}
            opacity={silenced(s, ws.sources) ? 0.45 : 1}
            onPointerDown={(e) => {
              e.currentTarget.setPointerCapture(e.pointerId);
              setDrag({ id: s.id, z: s.world_z });
            }}
            onPointerMove={(e) => {
              if (drag?.id !== s.id) return;
              const nz = zAt(e.clientY);
              setDrag({ id: s.id, z: nz });
              objectMove(s.id, s.world_x, s.world_y, nz);
            }}
            onPointerUp={() => {
              if (drag?.id !== s.id) return;
              setDrag(null);
              objectMoved();
              void refreshSources();
            }}
          >
            <line x1={x(s.azimuth)} x2={x(s.azimuth)} y1={sy} y2={40} strokeDasharray="1 2" className="strip-drop" />
            <circle cx={x(s.azimuth)} cy={sy} r={4} fill={zoneColour(s.azimuth, s.elevation)} />
            <text x={x(s.azimuth)} y={sy < 20 ? sy + 12 : sy - 6} textAnchor="middle" className="strip-label">
              {s.name.slice(0, 4)}
            </text>
          </g>
        );
      })}
    </svg>
  );
}
