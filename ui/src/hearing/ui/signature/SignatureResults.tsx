import { useState } from "react";
import { removeKey } from "../../../store/local";
import { AUDIOGRAM_KEY } from "../../catalogue";
import { readAudiogram, parseStored } from "../../records";
import { hearingExplanation } from "../../signature/hearing_texts";
import { readInputs, readingOf } from "../../signature/inputs";
import { readSpatialProfile } from "../../spatial_apply";
import { spatialBars, spatialText } from "../../spatial_scoring";
import { Bars } from "../Bars";
import { AudiogramEditor } from "./AudiogramEditor";
import { audiogramSummary } from "./audiogram_form";
import { HearingChart } from "./HearingChart";

// The results: the hearing chart and explanation, the clinical audiogram
// and the spatial signature. `changed` re-applies the sound and refreshes
// after the audiogram was saved or removed.
export function SignatureResults({ changed, onRemoved }: { changed: () => void; onRemoved: () => void }) {
  const [editing, setEditing] = useState(false);
  const inputs = readInputs();
  const reading = readingOf(inputs);
  const audiogram = readAudiogram(parseStored(AUDIOGRAM_KEY));
  const spatial = readSpatialProfile();

  const remove = () => {
    removeKey(AUDIOGRAM_KEY);
    onRemoved();
    changed();
  };

  return (
    <div id="signature-results">
      {inputs.threshold || audiogram ? (
        <section className="card" aria-label="Your hearing profile" id="results-threshold">
          <h2>Your hearing profile</h2>
          {reading ? <HearingChart reading={reading} /> : null}
          <p data-testid="hearing-explanation">{hearingExplanation(inputs)}</p>
        </section>
      ) : null}
      <section className="card" aria-label="Clinical audiogram">
        <h2>Clinical audiogram</h2>
        <p>{audiogramSummary(audiogram)}</p>
        {editing ? (
          <AudiogramEditor
            stored={audiogram}
            onSaved={() => {
              setEditing(false);
              changed();
            }}
            onCancel={() => setEditing(false)}
          />
        ) : (
          <div className="assessment-buttons">
            <button type="button" onClick={() => setEditing(true)}>
              {audiogram ? "Edit" : "Enter audiogram"}
            </button>
            {audiogram ? (
              <button type="button" onClick={remove}>
                Remove
              </button>
            ) : null}
          </div>
        )}
      </section>
      {spatial ? (
        <section className="card" aria-label="Your spatial signature" id="results-spatial">
          <h2>Your spatial signature</h2>
          <Bars values={spatialBars(spatial).map(([label, value]) => [label, Math.max(0, Math.min(1, value)) * 100])} />
          <p className="help">{spatialBars(spatial).map(([label]) => label).join(" · ")}</p>
          <p>{spatialText(spatial)}</p>
        </section>
      ) : null}
    </div>
  );
}
