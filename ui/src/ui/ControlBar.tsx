import { toggleAB, toggleBypass } from "../shell/operations";
import { setVolume, toggleMute } from "../shell/volume";
import { useShellState } from "./use_shell";

// Volume, mute, A/B and bypass: shared by every page of the main window.
export function ControlBar() {
  const shell = useShellState();
  return (
    <footer className="control-bar">
      <span className="profile-name" title="Active sound profile">
        {shell.activeProfile?.profile_name ?? "Flat"}
      </span>
      <button type="button" aria-pressed={shell.muted} onClick={() => void toggleMute()}>
        {shell.muted ? "Unmute" : "Mute"}
      </button>
      <label className="volume">
        <span>Volume</span>
        <input
          type="range"
          min={0}
          max={100}
          step={1}
          value={shell.muted ? 0 : shell.volume}
          onChange={(e) => void setVolume(Number(e.currentTarget.value))}
        />
        <output>{shell.muted ? 0 : shell.volume}</output>
      </label>
      <button type="button" aria-pressed={shell.abActive} onClick={() => void toggleAB()}>
        A/B
      </button>
      <button type="button" aria-pressed={shell.bypassed} onClick={() => void toggleBypass()}>
        {shell.bypassed ? "Processing off" : "Processing on"}
      </button>
      <span className="env-name">Room: {shell.envName}</span>
    </footer>
  );
}
