import { useEffect, useRef, useState } from "react";
import { invokeQuietly } from "../bridge/bridge";
import { applyAppProfile, nextAppProfile } from "../options/app_profiles";
import { toggleBypass } from "../shell/operations";
import { setVolume } from "../shell/volume";
import { useShellState } from "../ui/use_shell";
import { Icon, type IconName } from "./icons";
import { NOW_PLAYING_POLL_MS, type NowPlaying, readNowPlaying, titleLine } from "./now_playing";

// The small always-at-hand window, one row of 400 × 56: what plays,
// transport, volume, bypass, profile and the way back to the main window.
const TOOLTIPS: Record<string, string> = {
  Bypass: "Bypass processing",
  Profile: "Switch to the next profile",
  Open: "Open Ondara",
};

export function MiniPlayer() {
  const shell = useShellState();
  const [track, setTrack] = useState<NowPlaying | null>(null);
  const latest = useRef<NowPlaying | null>(null);

  useEffect(() => {
    let alive = true;
    const poll = async () => {
      if (document.visibilityState === "hidden") return;
      const next = await readNowPlaying(latest.current);
      if (!alive) return;
      latest.current = next;
      setTrack(next);
    };
    void poll();
    const timer = setInterval(() => void poll(), NOW_PLAYING_POLL_MS);
    const onVisible = () => {
      if (document.visibilityState === "visible") void poll();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      alive = false;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);

  const playPause = () => {
    // The shown state flips at once; the next poll confirms it.
    setTrack((t) => (t ? { ...t, playing: !t.playing } : t));
    void invokeQuietly("media_play_pause");
  };

  const line = titleLine(track);
  return (
    <div className="mini">
      <div className="mini-track" title={line}>
        {track?.thumb ? <img className="mini-art" src={track.thumb} alt="" /> : null}
        <span className="mini-title">{line}</span>
      </div>
      <MiniButton icon="previous" label="Previous" onClick={() => void invokeQuietly("media_previous")} />
      <MiniButton icon={track?.playing ? "pause" : "play"} label={track?.playing ? "Pause" : "Play"} onClick={playPause} />
      <MiniButton icon="next" label="Next" onClick={() => void invokeQuietly("media_next")} />
      <input
        className="mini-volume"
        type="range"
        aria-label="Volume"
        title={`Volume ${shell.volume}`}
        min={0}
        max={100}
        step={1}
        value={shell.volume}
        onChange={(e) => void setVolume(Number(e.currentTarget.value))}
      />
      <MiniButton icon="bypass" label="Bypass" pressed={shell.bypassed} onClick={() => void toggleBypass()} />
      <MiniButton icon="profile" label="Profile" onClick={() => void applyAppProfile(nextAppProfile())} />
      <MiniButton icon="open" label="Open" onClick={() => void invokeQuietly("show_main")} />
    </div>
  );
}

// One square icon button; its name is the label, its tooltip says more.
function MiniButton(props: { icon: IconName; label: string; pressed?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className="mini-button"
      aria-label={props.label}
      aria-pressed={props.pressed}
      title={TOOLTIPS[props.label] ?? props.label}
      onClick={props.onClick}
    >
      <Icon name={props.icon} />
    </button>
  );
}
