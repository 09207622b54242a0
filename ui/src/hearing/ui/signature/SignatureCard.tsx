import { hearing } from "../../../neighbours/hearing";
import { type AppProfile, applyAppProfile } from "../../../options/app_profiles";

// "Your signature sound": what the active application profile plays, with
// "Apply your Signature" and "Export my data".
export function SignatureCard({ profile, score, onExport }: { profile: AppProfile; score: number; onExport: () => void }) {
  if (score <= 0) {
    return (
      <section className="card" aria-label="Your signature sound">
        <p>Take any test above to get started.</p>
      </section>
    );
  }
  const house = hearing.buildHouseProfile(profile.preference ?? null, hearing.loadTasteAdjust(profile.id));
  return (
    <section className="card" aria-label="Your signature sound">
      <h2>Your signature sound</h2>
      <strong>{`Your Signature · ${profile.name}`}</strong>
      <p>{house.explanation}</p>
      <div className="assessment-buttons">
        <button type="button" className="primary" onClick={() => void applyAppProfile(profile)}>
          Apply your Signature
        </button>
        <button type="button" onClick={onExport}>
          Export my data
        </button>
      </div>
    </section>
  );
}
