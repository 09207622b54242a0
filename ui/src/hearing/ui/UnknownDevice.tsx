import { useEffect, useState } from "react";
import { onWindowEvent } from "../../store/events";
import { DEVICE_UNKNOWN, type DeviceWatcher } from "../headphones/bindings";
import { GENERIC_ID } from "../headphones/catalog";
import { HeadphonePicker } from "./HeadphonePicker";

interface Question {
  endpoint: string;
  suggested: string;
}

// Asks which headphone an output device is, once per device and run.
export function UnknownDeviceQuestion({ watcher }: { watcher: DeviceWatcher }) {
  const [question, setQuestion] = useState<Question | null>(null);
  useEffect(
    () =>
      onWindowEvent<Question>(DEVICE_UNKNOWN, (detail) => {
        if (detail && typeof detail.endpoint === "string") setQuestion({ endpoint: detail.endpoint, suggested: String(detail.suggested ?? "") });
      }),
    [],
  );
  if (!question) return null;
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-label="Which headphones are these?">
        <h2>Which headphones are these?</h2>
        <p>
          Ondara tunes your sound for the headphones on <span>{question.endpoint}</span>. Pick them once and they are remembered for this output.
        </p>
        <HeadphonePicker
          initialQuery={question.suggested}
          onPick={async (entry) => {
            await watcher.bindEndpoint(question.endpoint, entry.id === GENERIC_ID ? null : entry);
            setQuestion(null);
          }}
        />
        <div className="dialog-buttons">
          <button type="button" onClick={() => setQuestion(null)}>
            Not now
          </button>
        </div>
      </div>
    </div>
  );
}
