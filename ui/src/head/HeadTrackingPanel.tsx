import { useEffect, useRef, useState } from "react";
import {
  type HeadShaping,
  type HeadStatus,
  angleText,
  defaultShaping,
  headTiming,
  idleHeadStatus,
  installHeadRepair,
  isHeadTrackingOn,
  loadShaping,
  onHeadPose,
  readHeadStatus,
  recenterHead,
  repairHeadTrackerOnce,
  repairInstalled,
  saveShaping,
  setHeadTrackingOn,
  startHeadTracking,
  supportedHeadsets,
} from "./head_tracking";

const REPAIR_TEXT =
  "Headphones connected but not tracking? The system keeps the head tracker for administrators, and does so again after every reconnect. Repair it once, or let Ondara repair it every time. Each needs one administrator approval.";
const AUTOMATIC_TEXT =
  "Automatic repair is on. Whenever the headphones connect, the system hands Ondara the head tracker. If tracking still does not start, reconnect the headphones once.";
const BUSY = "Waiting for approval";

type OnceMode = "idle" | "running" | "nochange" | "declined";
type TaskMode = "unknown" | "on" | "off" | "installing" | "declined";

function statusLine(on: boolean, s: HeadStatus): { text: string; warning?: boolean } {
  if (s.active) return { text: `Tracking with ${s.device}.` };
  if (on && s.problem) return { text: s.problem, warning: true };
  if (on && s.headset) return { text: `${s.headset} is connected. Starting the tracker.` };
  if (on) return { text: "Waiting for a supported headset." };
  if (s.headset) return { text: `Off. ${s.headset} is connected and ready.` };
  return { text: "Connect a supported headset to turn this on." };
}

function HeadGauge({ status }: { status: HeadStatus }) {
  const pitch = Math.max(-1, Math.min(1, status.pitch / 45));
  const opacity = status.active ? 0.6 + 0.4 * (0.5 + pitch / 2) : 0.5;
  return (
    <svg width={44} height={44} viewBox="-22 -22 44 44" aria-hidden="true" style={{ opacity }}>
      <circle r={20} fill="none" stroke="currentColor" strokeWidth={2} />
      <line x1={0} y1={0} x2={0} y2={-16} stroke="currentColor" strokeWidth={3} transform={`rotate(${-status.yaw})`} />
    </svg>
  );
}

export function HeadTrackingPanel() {
  const [on, setOn] = useState(isHeadTrackingOn);
  const [status, setStatus] = useState<HeadStatus>(idleHeadStatus);
  const [shaping, setShaping] = useState<HeadShaping>(loadShaping);
  const [showAll, setShowAll] = useState(false);
  const [once, setOnce] = useState<OnceMode>("idle");
  const [task, setTask] = useState<TaskMode>("unknown");
  const activeRef = useRef(false);
  activeRef.current = status.active;

  useEffect(() => {
    let live = true;
    void readHeadStatus().then((s) => live && setStatus(s));
    const unlisten = onHeadPose((s) => live && setStatus(s));
    void repairInstalled().then((installed) => live && setTask(installed ? "on" : "off"));
    const poll = setInterval(() => {
      void readHeadStatus().then((s) => {
        if (live && !activeRef.current) setStatus(s);
      });
    }, headTiming.statusPollMs);
    return () => {
      live = false;
      unlisten();
      clearInterval(poll);
    };
  }, []);

  const toggle = (next: boolean) => {
    setOn(next);
    if (!next) setStatus(idleHeadStatus);
    void setHeadTrackingOn(next);
  };
  const shape = (change: Partial<HeadShaping>) => {
    const next = { ...shaping, ...change };
    setShaping(next);
    void saveShaping(next);
  };
  const repairOnce = async () => {
    setOnce("running");
    try {
      const device = await repairHeadTrackerOnce();
      setStatus(await readHeadStatus());
      setOnce(device ? "idle" : "nochange");
    } catch {
      setOnce("declined");
    }
  };
  const repairEveryTime = async () => {
    setTask("installing");
    try {
      await installHeadRepair();
      await new Promise((resolve) => setTimeout(resolve, headTiming.repairSettleMs));
      setTask((await repairInstalled()) ? "on" : "off");
      setStatus(await readHeadStatus());
    } catch {
      setTask("declined");
    }
  };

  const line = statusLine(on, status);
  const declined = once === "declined" || task === "declined";
  return (
    <section className="card" aria-labelledby="head-tracking-title">
      <h3 id="head-tracking-title">
        Head tracking <small>(beta)</small>
      </h3>
      <p className={line.warning ? "warning" : undefined}>{line.text}</p>
      <label className="switch">
        <input
          type="checkbox"
          role="switch"
          aria-label="Head tracking"
          checked={on}
          disabled={!on && !status.headset}
          onChange={(e) => toggle(e.currentTarget.checked)}
        />
        <span>{on ? "On" : "Off"}</span>
      </label>
      {!status.active && (
        <p className="help">
          Works with {supportedHeadsets[0]} and {supportedHeadsets.length - 1} more{" "}
          <button type="button" className="link" onClick={() => setShowAll(!showAll)}>
            {showAll ? "Show less" : "Show all"}
          </button>
          {showAll && <span className="headset-list">{supportedHeadsets.join(", ")}</span>}
        </p>
      )}
      {on && (
        <div className="head-pose">
          <HeadGauge status={status} />
          <span className="pose-text">
            {status.active ? `yaw ${angleText(status.yaw)}° \u00a0 pitch ${angleText(status.pitch)}°` : "Not tracking yet."}
          </span>
          {status.active ? (
            <button type="button" onClick={() => void recenterHead()}>
              Recenter
            </button>
          ) : (
            <button
              type="button"
              onClick={() => void startHeadTracking(2, 1000).then(() => readHeadStatus().then(setStatus))}
            >
              Look again
            </button>
          )}
        </div>
      )}
      {on && !status.active && (
        <div className="repair-box">
          <p className="help">
            {task === "on" ? AUTOMATIC_TEXT : REPAIR_TEXT}
            {declined && <span className="warning"> The approval was declined.</span>}
            {once === "nochange" && (
              <span className="warning"> Repaired, but no tracker appeared yet. Reconnect the headphones once.</span>
            )}
          </p>
          {task !== "on" && (
            <button type="button" disabled={task === "installing"} onClick={() => void repairEveryTime()}>
              {task === "installing" ? BUSY : "Repair every time"}
            </button>
          )}
          <button type="button" disabled={once === "running"} onClick={() => void repairOnce()}>
            {once === "running" ? BUSY : "Repair once"}
          </button>
        </div>
      )}
      {on && (
        <div className="head-sliders">
          <label>
            Dead zone
            <input
              type="range"
              aria-label="Head tracking dead zone"
              min={0}
              max={25}
              step={1}
              value={shaping.deadzone}
              onChange={(e) => shape({ deadzone: Number(e.currentTarget.value) })}
            />
            <output>{Math.round(shaping.deadzone)}°</output>
          </label>
          <label>
            Sensitivity
            <input
              type="range"
              aria-label="Head tracking sensitivity"
              min={30}
              max={100}
              step={5}
              value={Math.round(shaping.strength * 100)}
              onChange={(e) => shape({ strength: Number(e.currentTarget.value) / 100 })}
            />
            <output>{Math.round(shaping.strength * 100)}%</output>
          </label>
          {(shaping.deadzone !== defaultShaping.deadzone || shaping.strength !== defaultShaping.strength) && (
            <button
              type="button"
              className="link"
              onClick={() => {
                setShaping(defaultShaping);
                void saveShaping(defaultShaping);
              }}
            >
              Reset
            </button>
          )}
        </div>
      )}
    </section>
  );
}
