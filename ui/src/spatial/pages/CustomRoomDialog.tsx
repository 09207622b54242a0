import { useState } from "react";
import type { CustomRoomRecord } from "../environments";
import type { VirtualRoom } from "../types";

export const wallMaterials: ReadonlyArray<[id: string, label: string, swatch: string]> = [
  ["carpet", "Carpet", "#6E5A48"],
  ["curtain", "Curtain", "#7A4A52"],
  ["wood", "Wood", "#A9764B"],
  ["brick", "Brick", "#9C5A47"],
  ["concrete", "Concrete", "#8A8A86"],
  ["glass", "Glass", "#6FA3B5"],
  ["plaster", "Plaster", "#D9D3C7"],
  ["fabric", "Fabric", "#5C6B7A"],
  ["grass", "Grass", "#5E8A4A"],
  ["open", "Open air", "#9FC3E0"],
  ["panel", "Acoustic panel", "#3F4A54"],
];

export function customRoom(width: number, length: number, height: number, walls: string): VirtualRoom {
  return {
    width,
    length,
    height,
    absorption: { walls, floor: "carpet", ceiling: walls },
    listener: { x: width / 2, y: length / 2, z: 1.7, azimuth: 0 },
    sources: [
      { id: 0, x: width / 2 - 1, y: length / 2 + 1.7, z: 1.2, gain: 1 },
      { id: 1, x: width / 2 + 1, y: length / 2 + 1.7, z: 1.2, gain: 1 },
    ],
  };
}

function Size({ label, min, max, value, onChange }: { label: string; min: number; max: number; value: number; onChange: (v: number) => void }) {
  return (
    <label className="slider">
      <span>{label}</span>
      <input type="range" min={min} max={max} step={0.5} value={value} onChange={(e) => onChange(Number(e.currentTarget.value))} />
      <output>{value} m</output>
    </label>
  );
}

export function CustomRoomDialog({
  editing,
  onSave,
  onClose,
}: {
  editing: CustomRoomRecord | null;
  onSave: (name: string, room: VirtualRoom, walls: string) => void;
  onClose: () => void;
}) {
  const [name, setName] = useState(editing?.name ?? "My room");
  const [width, setWidth] = useState(editing?.room.width ?? 6);
  const [length, setLength] = useState(editing?.room.length ?? 7);
  const [height, setHeight] = useState(editing?.room.height ?? 3);
  const [walls, setWalls] = useState(editing?.room.absorption.walls ?? "wood");
  const heading = editing ? "Edit room" : "Create custom room";
  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div className="dialog" role="dialog" aria-label={heading} onClick={(e) => e.stopPropagation()}>
        <span className="eyebrow">Custom room</span>
        <h2>{heading}</h2>
        <label>
          Room name
          <input value={name} onChange={(e) => setName(e.currentTarget.value)} />
        </label>
        <Size label="Width" min={3} max={20} value={width} onChange={setWidth} />
        <Size label="Length" min={3} max={25} value={length} onChange={setLength} />
        <Size label="Height" min={2} max={12} value={height} onChange={setHeight} />
        <span>Walls</span>
        <div className="chips">
          {wallMaterials.map(([id, label, swatch]) => (
            <button key={id} type="button" aria-pressed={walls === id} onClick={() => setWalls(id)}>
              <span className="dot" style={{ background: swatch }} />
              {label}
            </button>
          ))}
        </div>
        <div className="dialog-buttons">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" onClick={() => onSave(name.trim() || "My room", customRoom(width, length, height, walls), walls)}>
            {editing ? "Save changes" : "Create & apply"}
          </button>
        </div>
      </div>
    </div>
  );
}
