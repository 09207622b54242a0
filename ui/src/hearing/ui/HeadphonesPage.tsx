import { useEffect, useState } from "react";
import { HeadTrackingPanel } from "../../head/HeadTrackingPanel";
import { onWindowEvent } from "../../store/events";
import { DEVICE_SWITCHED } from "../headphones/bindings";
import { GENERIC_ID, type SearchEntry, loadDatabase } from "../headphones/catalog";
import { HEADPHONE_CHANGED, currentHeadphoneId, currentLabel, selectHeadphone } from "../headphones/choice";
import { desktopIo } from "../io";
import { readOutputLevel } from "../test_volume";
import { HeadphoneFitCards, HeadphoneSoundCard } from "./HeadphoneCards";
import { HeadphonePicker } from "./HeadphonePicker";
import { SOUND_STATE_EVENT } from "../../sound_state/sound_state";
import "./hearing.css";

const OUTPUT_POLL_MS = 3000;

// The Headphones page: the chosen headphone, the output it plays through,
// how it sounds and sits, and which hearing measurement applies to it.
export function HeadphonesPage() {
  const [refresh, setRefresh] = useState(0);
  const [device, setDevice] = useState<string | null>(null);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    const bump = () => setRefresh((n) => n + 1);
    const stops = [onWindowEvent(HEADPHONE_CHANGED, bump), onWindowEvent(DEVICE_SWITCHED, bump), onWindowEvent(SOUND_STATE_EVENT, bump)];
    // A database headphone has its curve once the database is in.
    void loadDatabase().then(bump);
    return () => stops.forEach((stop) => stop());
  }, []);

  // The output can vanish with the page open: it is read again every few seconds.
  useEffect(() => {
    let alive = true;
    const read = () => void readOutputLevel(desktopIo).then((level) => alive && setDevice(level?.device ?? null));
    read();
    const timer = setInterval(read, OUTPUT_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [refresh]);

  const pick = async (entry: SearchEntry) => {
    await selectHeadphone(entry.id === GENERIC_ID ? null : entry);
    setOpen(false);
  };

  return (
    <div className="headphones-page">
      <h1>Headphones</h1>
      <p className="help">Your hardware</p>
      <section className="card" aria-label="Your headphones now" data-refresh={refresh}>
        <h2>Your headphones now</h2>
        <strong data-testid="headphone-label">{currentLabel()}</strong>
        <p>{device ? `Playing through ${device}` : "Looking for the output…"}</p>
        <button type="button" onClick={() => setOpen(!open)}>
          {open ? "Close" : "Change"}
        </button>
        {open ? <HeadphonePicker currentId={currentHeadphoneId()} onPick={pick} /> : null}
      </section>
      <HeadphoneSoundCard key={`sound-${refresh}`} />
      <HeadphoneFitCards key={`fit-${refresh}`} />
      <h2>Head tracking</h2>
      <HeadTrackingPanel />
    </div>
  );
}
