import type { AppProfile } from "../../../options/app_profiles";
import { type AssessmentId, CATALOGUE, ageText, shouldRetest } from "../../catalogue";

type Record_ = Record<string, unknown> | null;

// Where "View results" scrolls to.
const RESULTS: Partial<Record<AssessmentId, string>> = { threshold: "results-threshold", spatial: "results-spatial" };

function viewResults(id: AssessmentId): void {
  const target = document.getElementById(RESULTS[id] ?? "signature-results");
  target?.scrollIntoView({ behavior: "smooth", block: "start" });
}

// One card per assessment, in catalogue order.
export function AssessmentCards({
  profile,
  now,
  recordOf,
  done,
  open,
}: {
  profile: AppProfile;
  now: Date;
  recordOf: (id: AssessmentId) => Record_;
  done: (id: AssessmentId) => boolean;
  open: (id: AssessmentId) => void;
}) {
  return (
    <div className="cards">
      {CATALOGUE.map((a) => {
        const record = recordOf(a.id);
        const isDone = done(a.id);
        const needsUpdate = isDone && a.id !== "preferences" && shouldRetest(a.id, record, now);
        return (
          <section key={a.id} className="card" aria-label={a.title} data-assessment-card={a.id}>
            <h3>{a.title}</h3>
            {a.id === "preferences" ? (
              <span className="chip" data-icon={profile.icon}>
                {profile.name}
              </span>
            ) : a.recommended ? (
              <span className="chip">Recommended</span>
            ) : null}
            <p className="help">{a.purpose}</p>
            {!isDone ? <p className="help">{`About ${a.minutes} min`}</p> : null}
            <span className={`chip ${needsUpdate ? "due" : isDone ? "done" : ""}`}>{needsUpdate ? "Needs update" : isDone ? "Complete" : "Not started"}</span>
            <p className="help">{isDone && record ? ageText(record, now) : isDone ? "" : "Not taken yet"}</p>
            <div className="assessment-buttons">
              <button type="button" onClick={() => open(a.id)}>
                {isDone ? "Retake" : "Take test"}
              </button>
              {isDone && a.id !== "preferences" ? (
                <button type="button" onClick={() => viewResults(a.id)}>
                  View results
                </button>
              ) : null}
            </div>
          </section>
        );
      })}
    </div>
  );
}
