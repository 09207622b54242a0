import { useEffect, useRef, useState } from "react";
import { hearing } from "../../neighbours/hearing";
import { type HearingIo, desktopIo, quietly } from "../io";
import { storeResult } from "../runner";
import { Typewriter } from "../ui/Typewriter";
import { TasteRadar } from "./TasteRadar";
import {
  type Choice,
  type ContentType,
  GENRES,
  PRIORITIES,
  type PreferenceSettings,
  QUESTIONS,
  type TasteAnswers,
  WISHES,
  buildVector,
  profileName,
  tasteEq,
  tasteText,
} from "./vector";
import "./taste.css";

export interface TasteViewProps {
  // The questions of an application profile's content type; null asks for
  // genres and wishes instead.
  contentType: ContentType | null;
  // Receives the vector of a profile's questions; without it the result is
  // stored as the taste assessment.
  onSaveVector?: (vector: PreferenceSettings) => Promise<void> | void;
  update?: (partial: Record<string, unknown>) => void;
  onClose: () => void;
  io?: HearingIo;
}

type Picks = Record<keyof TasteAnswers, string[]>;

function Chips({ label, list, picked, toggle }: { label: string; list: Choice[]; picked: string[]; toggle: (id: string) => void }) {
  return (
    <fieldset className="taste-chips">
      <legend>{label}</legend>
      {list.map((choice) => (
        <button key={choice.id} type="button" aria-pressed={picked.includes(choice.id)} onClick={() => toggle(choice.id)}>
          {choice.label}
        </button>
      ))}
    </fieldset>
  );
}

// The "Sound Preferences" assessment: questions, then the named result with
// "Hear it". Playing it replaces the main EQ, so the house profile is sent
// again whenever the view goes away after that.
export function TasteView({ contentType, onSaveVector, update, onClose, io = desktopIo }: TasteViewProps) {
  const [picks, setPicks] = useState<Picks>({ genres: [], wishes: [], choices: [], priorities: [] });
  const [vector, setVector] = useState<PreferenceSettings | null>(null);
  const replacedEq = useRef(false);

  useEffect(
    () => () => {
      void (async () => {
        await quietly(io, "stop_tone");
        await quietly(io, "resume_after_test");
        if (replacedEq.current) await hearing.applyPersonalization();
      })();
    },
    [io],
  );

  const toggle = (group: keyof TasteAnswers) => (id: string) =>
    setPicks((p) => ({ ...p, [group]: p[group].includes(id) ? p[group].filter((x) => x !== id) : [...p[group], id] }));

  const build = async () => {
    const built = buildVector(picks, contentType);
    if (onSaveVector) await onSaveVector(built);
    else {
      const record = { completed_at: io.now().toISOString(), vector: built, raw_responses: [], derived_profile_name: profileName(built) };
      update?.({ tasteTest: record });
      storeResult("preferences", record);
    }
    setVector(built);
  };

  const hearIt = async () => {
    if (!vector) return;
    replacedEq.current = true;
    await quietly(io, "apply_eq", { profileJson: JSON.stringify(tasteEq(vector)) });
    await quietly(io, "play_preference_variant", { settingsJson: JSON.stringify(vector), demo: 0, durationMs: 4000 });
  };

  const questions = contentType ? QUESTIONS[contentType] : null;
  return (
    <div className="assessment taste-view" role="dialog" aria-label="Sound Preferences">
      <div className="assessment-top">
        <strong>Sound Preferences</strong>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
      {vector === null ? (
        <div className="assessment-body" data-step="questions">
          {questions ? (
            <>
              <p className="help">{questions.label}</p>
              <h2>{questions.title}</h2>
              <Chips label={questions.label} list={questions.choices} picked={picks.choices} toggle={toggle("choices")} />
            </>
          ) : (
            <>
              <h2>What do you listen to?</h2>
              <Chips label="Genres" list={GENRES} picked={picks.genres} toggle={toggle("genres")} />
              <Chips label="Want more of…" list={WISHES} picked={picks.wishes} toggle={toggle("wishes")} />
            </>
          )}
          <Chips label="What matters most?" list={PRIORITIES} picked={picks.priorities} toggle={toggle("priorities")} />
          <div className="assessment-buttons">
            <button type="button" className="primary" onClick={() => void build()}>
              Build your sound
            </button>
          </div>
        </div>
      ) : (
        <div className="assessment-body" data-step="complete">
          <h2>{profileName(vector)}</h2>
          <Typewriter text={tasteText(vector)} everyMs={16} />
          <TasteRadar vector={vector} />
          <div className="assessment-buttons">
            <button type="button" onClick={() => void hearIt()}>
              Hear it
            </button>
            <button type="button" onClick={() => setVector(null)}>
              Redo
            </button>
            <button type="button" className="primary" onClick={onClose}>
              Continue
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
