import { hearing } from "../../neighbours/hearing";
import { updateShell } from "../../shell/shell_state";
import { applyChanges } from "../../sound_state/sound_state";
import { lookup } from "../headphones/catalog";
import { currentHeadphoneId, currentHeadphoneName } from "../headphones/choice";
import { AUDIOGRAM_KEY } from "../catalogue";
import { parseStored, readAudiogram, readThresholdResult } from "../records";
import { TEST_KEYS } from "../catalogue";
import { readLearnedOffset, storedContext } from "../stored_context";
import { CurveChart } from "./CurveChart";
import { type Status, fitStatus, headphoneCurve, hearingOnThese, notMeasuredSentence, offsetSentence, soundSentence } from "./headphone_view";

function StatusChip({ status }: { status: Status }) {
  return <span className={`chip ${status.warning ? "due" : ""}`}>{status.status}</span>;
}

// "How they sound": the curve as shipped or neutralized, in words, and the
// "Neutralize sound" switch.
export function HeadphoneSoundCard() {
  const id = currentHeadphoneId();
  const name = currentHeadphoneName();
  const measured = lookup(id) !== null;
  const on = hearing.loadNeutralize();
  const ctx = storedContext();
  const offsetKey = id ?? name;
  const offset = offsetSentence(offsetKey ? (readLearnedOffset(offsetKey)?.offset_db ?? null) : null);
  const curve = measured ? headphoneCurve(ctx, id) : null;
  const status: Status = { status: !measured ? "Not measured" : on ? "Neutralized" : "Natural", warning: false, text: "" };
  return (
    <section className="card" aria-label="How they sound">
      <h2>How they sound</h2>
      <StatusChip status={status} />
      {curve ? (
        <CurveChart
          freqs={curve.freqs}
          main={on ? curve.neutralized : curve.shipped}
          faint={on ? curve.shipped : undefined}
          range={curve.range}
          label={on ? "Neutralized response" : "Response as shipped"}
        />
      ) : null}
      <p data-testid="sound-sentence">{measured ? soundSentence(ctx, id, on) : notMeasuredSentence(name)}</p>
      {offset ? <p data-testid="offset-sentence">{offset}</p> : null}
      <label className="switch">
        <input type="checkbox" checked={measured && on} disabled={!measured} onChange={(e) => void applyChanges({ neutralize: e.target.checked }, "user")} />
        Neutralize sound
      </label>
    </section>
  );
}

// "How they sit" and "Your hearing on these headphones".
export function HeadphoneFitCards() {
  const result = readThresholdResult(parseStored(TEST_KEYS.threshold));
  const audiogram = readAudiogram(parseStored(AUDIOGRAM_KEY));
  const current = currentHeadphoneName();
  const fit = fitStatus(result, current);
  const applies = hearingOnThese(result, audiogram, current);
  return (
    <>
      <section className="card" aria-label="How they sit">
        <h2>How they sit</h2>
        <StatusChip status={fit} />
        <p>{fit.text}</p>
      </section>
      <section className="card" aria-label="Your hearing on these headphones">
        <h2>Your hearing on these headphones</h2>
        <StatusChip status={applies} />
        <p>{applies.text}</p>
        {applies.action ? (
          <button type="button" onClick={() => updateShell({ route: "personalization" })}>
            {applies.action}
          </button>
        ) : null}
      </section>
    </>
  );
}
