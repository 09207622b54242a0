import { useEffect, useRef, useState } from "react";
import { invokeQuietly } from "../bridge/bridge";
import { applyAppProfile, nextAppProfile } from "../options/app_profiles";
import { toggleBypass } from "../shell/operations";
import { setVolume } from "../shell/volume";
import { useShellState } from "../ui/use_shell";
import { Icon } from "./icons";
import { NOW_PLAYING_POLL_MS, type NowPlaying, readNowPlaying, titleLine } from "./now_playing";

// The small always-at-hand window: what plays, transport, volume, bypass.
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

  return (
    <div className="mini">
      <div className="mini-track">
        {track?.thumb ? <img className="mini-art" src={track.thumb} alt="" /> : null}
        <span className="mini-title">{titleLine(track)}</span>
      </div>
      <div className="mini-buttons">
        <button type="button" aria-label="Previous" onClick={() => void invokeQuietly("media_previous")}>
          <Icon name="previous" />
        </button>
        <button type="button" aria-label={track?.playing ? "Pause" : "Play"} onClick={playPause}>
          <Icon name={track?.playing ? "pause" : "play"} />
        </button>
        <button type="button" aria-label="Next" onClick={() => void invokeQuietly("media_next")}>
          <Icon name="next" />
        </button>
      </div>
      <input
        type="range"
        aria-label="Volume"
        min={0}
        max={100}
        step={1}
        value={shell.volume}
        onChange={(e) => void setVolume(Number(e.currentTarget.value))}
      />
      <div className="mini-buttons">
        <button type="button" aria-pressed={shell.bypassed} onClick={() => void toggleBypass()}>
          Bypass
        </button>
        <button type="button" onClick={() => void applyAppProfile(nextAppProfile())}>
          Profile
        </button>
        <button type="button" onClick={() => void invokeQuietly("show_main")}>
          Open
        </button>
      </div>
    </div>
  );
}
