import { PhoneRemoteCard } from "../remote/PhoneRemoteCard";

// The settings the navigation's "Settings" button opens: for now the phone
// remote's card.
export function SettingsDialog({ onClose }: { onClose: () => void }) {
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="settings-title">
        <h2 id="settings-title">Settings</h2>
        <PhoneRemoteCard />
        <div className="dialog-buttons">
          <button type="button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
