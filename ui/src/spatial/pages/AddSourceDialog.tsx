import { useState } from "react";
import { addSource } from "../mixer";

const TYPES: Array<[string, string]> = [
  ["mono", "Voice"],
  ["stereo", "Instrument"],
  ["channel", "Ambient"],
];
const STARTS = ["front", "left", "right", "behind", "above", "below"];

export function AddSourceDialog({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState("");
  const [type, setType] = useState("mono");
  const [start, setStart] = useState("front");
  const add = () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    onClose();
    void addSource(trimmed, type, start);
  };
  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div className="dialog" role="dialog" aria-label="Add a source" onClick={(e) => e.stopPropagation()}>
        <h2>Add a source</h2>
        <label>
          Name
          <input
            autoFocus
            value={name}
            placeholder="My source"
            onChange={(e) => setName(e.currentTarget.value)}
            onKeyDown={(e) => e.key === "Enter" && add()}
          />
        </label>
        <span>Type</span>
        <div className="chips">
          {TYPES.map(([id, label]) => (
            <button key={id} type="button" aria-pressed={type === id} onClick={() => setType(id)}>
              {label}
            </button>
          ))}
        </div>
        <span>Start from</span>
        <div className="chips">
          {STARTS.map((id) => (
            <button key={id} type="button" aria-pressed={start === id} onClick={() => setStart(id)}>
              {id[0].toUpperCase() + id.slice(1)}
            </button>
          ))}
        </div>
        <div className="dialog-buttons">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" disabled={!name.trim()} onClick={add}>
            Add
          </button>
        </div>
      </div>
    </div>
  );
}
