import { useEffect, useMemo, useRef, useState } from "react";
import { type HearingIo, desktopIo, quietly } from "../io";
import { latestOnly } from "../latest_only";
import { readOutputLevel } from "../test_volume";

const POLL_MS = 800;
// A sample leaves the engine idle when it ends or stops: the listener is
// still before the test (or leaves), so what was playing comes back.
const endSample = async (io: HearingIo, sampled: { current: boolean }) => {
  if (!sampled.current) return;
  sampled.current = false;
  await quietly(io, "stop_tone");
  await quietly(io, "resume_after_test");
};
const SAMPLE_MS = 4000;

// The listener's own volume, set before the level-dependent tests.
export function VolumePanel({ io = desktopIo }: { io?: HearingIo }) {
  const [percent, setPercent] = useState<number | null>(null);
  const [playing, setPlaying] = useState(false);
  const held = useRef(false);
  const sampled = useRef(false);
  const send = useMemo(() => latestOnly((scalar: number) => quietly(io, "set_output_volume", { scalar })), [io]);

  useEffect(() => {
    let alive = true;
    const poll = async () => {
      const level = await readOutputLevel(io);
      if (alive && !held.current) setPercent(level ? Math.round(level.scalar * 100) : null);
    };
    void poll();
    const timer = setInterval(() => void poll(), POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
      if (sampled.current) void endSample(io, sampled);
      else void quietly(io, "stop_tone");
    };
  }, [io]);

  useEffect(() => {
    if (!playing) return;
    const timer = setTimeout(() => {
      setPlaying(false);
      void endSample(io, sampled);
    }, SAMPLE_MS);
    return () => clearTimeout(timer);
  }, [playing]);

  const sample = () => {
    if (playing) {
      setPlaying(false);
      void endSample(io, sampled);
    } else {
      setPlaying(true);
      sampled.current = true;
      void quietly(io, "play_band_complex", { centerHz: 1000, bandwidthOct: 6, levelDb: -8, durationMs: SAMPLE_MS });
    }
  };

  return (
    <section className="card" aria-label="Listening volume">
      {percent === null ? (
        <p>Set your volume to where you usually listen before you start.</p>
      ) : (
        <label className="volume">
          <span>Volume</span>
          <input
            type="range"
            aria-label="Listening volume"
            min={0}
            max={100}
            step={1}
            value={percent}
            onPointerDown={() => (held.current = true)}
            onPointerUp={() => (held.current = false)}
            onChange={(e) => {
              const value = Number(e.currentTarget.value);
              setPercent(value);
              void send(value / 100);
            }}
          />
          <span>{percent}%</span>
        </label>
      )}
      <button type="button" onClick={sample}>
        {playing ? "Stop" : "Play a sample"}
      </button>
    </section>
  );
}
