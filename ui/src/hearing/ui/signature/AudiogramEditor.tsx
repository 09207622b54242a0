import { useState } from "react";
import { writeJson } from "../../../store/local";
import { AUDIOGRAM_KEY, TEST_KEYS } from "../../catalogue";
import type { ClinicalAudiogram } from "../../records";
import { parseStored, readThresholdResult } from "../../records";
import { learnHardwareOffset } from "../../runner";
import {
  AUDIOGRAM_FREQS,
  AUDIOGRAM_LABELS,
  type AudiogramBoxes,
  EARS,
  type Ear,
  audiogramError,
  audiogramRecord,
  boxesFrom,
} from "./audiogram_form";

const EAR_LABEL: Record<Ear, string> = { left: "Left", right: "Right" };

// The clinical audiogram editor: two rows of air-conduction values and the
// test date. Checks show once something is typed.
export function AudiogramEditor({ stored, onSaved, onCancel }: { stored: ClinicalAudiogram | null; onSaved: () => void; onCancel: () => void }) {
  const [boxes, setBoxes] = useState<AudiogramBoxes>(() => boxesFrom(stored));
  const [date, setDate] = useState(stored?.tested_on ?? "");
  const [typed, setTyped] = useState(false);
  const error = audiogramError(boxes, date);

  const setBox = (ear: Ear, i: number, value: string) => {
    setTyped(true);
    setBoxes((b) => ({ ...b, [ear]: b[ear].map((old, j) => (j === i ? value : old)) }));
  };

  const save = () => {
    if (error) return;
    const now = new Date();
    writeJson(AUDIOGRAM_KEY, audiogramRecord(boxes, date, now));
    learnHardwareOffset(readThresholdResult(parseStored(TEST_KEYS.threshold)), now);
    onSaved();
  };

  return (
    <div className="audiogram-editor">
      <p className="help">
        Copy the air-conduction values in dB HL. Circles are usually your right ear and crosses your left. Leave a box empty where your audiogram has no
        value.
      </p>
      <table>
        <thead>
          <tr>
            <th scope="col">Hz</th>
            {AUDIOGRAM_LABELS.map((label) => (
              <th key={label} scope="col">
                {label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {EARS.map((ear) => (
            <tr key={ear}>
              <th scope="row">{EAR_LABEL[ear]}</th>
              {AUDIOGRAM_FREQS.map((freq, i) => (
                <td key={freq}>
                  <input
                    type="text"
                    inputMode="decimal"
                    aria-label={`${EAR_LABEL[ear]} ${AUDIOGRAM_LABELS[i]}`}
                    value={boxes[ear][i]}
                    onChange={(e) => setBox(ear, i, e.currentTarget.value)}
                  />
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <label>
        Test date{" "}
        <input
          type="date"
          aria-label="Test date"
          value={date}
          onChange={(e) => {
            setTyped(true);
            setDate(e.currentTarget.value);
          }}
        />
      </label>
      {typed && error ? (
        <p role="alert" className="error">
          {error}
        </p>
      ) : null}
      <div className="assessment-buttons">
        <button type="button" className="primary" disabled={error !== null} onClick={save}>
          Save
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}
