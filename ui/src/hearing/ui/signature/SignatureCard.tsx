import { nextDownload } from "../../../bridge/downloads";
import { hearing } from "../../../neighbours/hearing";
import { type AppProfile, applyAppProfile } from "../../../options/app_profiles";
import { toast } from "../../../shell/toast";

const SAVED_NOTICE_MS = 8000;

// Starts the export and then says where the file went, or why it did not.
async function exportWithNotice(onExport: () => void): Promise<void> {
  const outcome = nextDownload();
  onExport();
  const result = await outcome;
  if (!result) return;
  if (result.saved) toast.info("Exported your data", { message: `Saved as ${result.path}`, durationMs: SAVED_NOTICE_MS });
  else toast.error("Could not export your data", { message: result.error || result.path });
}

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
  const apply = async () => {
    await applyAppProfile(profile);
    toast.info(`Applied “Your Signature · ${profile.name}”`, { message: house.explanation });
  };
  return (
    <section className="card" aria-label="Your signature sound">
      <h2>Your signature sound</h2>
      <strong>{`Your Signature · ${profile.name}`}</strong>
      <p>{house.explanation}</p>
      <div className="assessment-buttons">
        <button type="button" className="primary" onClick={() => void apply()}>
          Apply your Signature
        </button>
        <button type="button" onClick={() => void exportWithNotice(onExport)}>
          Export my data
        </button>
      </div>
    </section>
  );
}
