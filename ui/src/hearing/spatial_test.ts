import { quietly } from "./io";
import type { TestVolumeRecord } from "./records";
import type { Session } from "./session";
import { type SpatialAnswers, adaptiveSectionDone, scoreSpatial } from "./spatial_scoring";
import type { TestVolume } from "./test_volume";
import { OutputChanged } from "./threshold_test";

// Spatial hearing: sounds from known places, answered by the listener.

export const DISTANCE_CHOICES = ["Right at my ear", "Very close", "Across the room", "Far away", "Very distant"];
export const MOTION_CHOICES = ["Left → Right", "Right → Left", "Circle ⟳", "Circle ⟲", "Toward & away", "Overhead"];

type Section = "lateral" | "elevation" | "frontback" | "distance" | "motion";

const LABELS: Record<Section, string> = {
  lateral: "Left & right",
  elevation: "Up & down",
  frontback: "Front & back",
  distance: "Distance",
  motion: "Movement",
};

function shuffled<T>(list: T[], random: () => number): T[] {
  const out = list.slice();
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export async function runSpatialTest(session: Session, volume: TestVolume, record: TestVolumeRecord) {
  const io = session.io;
  const answers: SpatialAnswers = { lateral: [], elevation: [], front_back: [], distance: [], motion: [] };
  const sound = (azimuth: number, elevation: number, distance: number, soundType: number, durationMs = 1500) => () =>
    quietly(io, "play_test_spatial_sound", { azimuth, elevation, distance, soundType, durationMs });

  async function trial(section: Section, index: number, count: number | null, play: () => Promise<unknown>, waitMs: number, screen: { step: string; buttons: Array<{ label: string; value: string }>; title: string }) {
    const header = count === null ? LABELS[section] : `${LABELS[section]} · ${index + 1} of ${count}`;
    await session.countdown(900, 1400, { step: "trial", header });
    if (!(await volume.check())) throw new OutputChanged();
    await play();
    session.update({ countdown: null });
    session.pulse();
    await session.sleep(waitMs);
    for (;;) {
      const answer = await session.ask({ step: screen.step, header, title: screen.title, buttons: [...screen.buttons, { label: "Replay sound", value: "replay" }] });
      if (answer !== "replay") return answer;
      await play();
    }
  }

  async function feedback(text: string) {
    session.update({ feedback: text, buttons: [] });
    await session.sleep(850);
  }

  const confirm = [{ label: "Confirm", value: "confirm" }];
  for (const [i, az] of [-90, -45, 0, 45, 90].entries()) {
    const answer = await trial("lateral", i, 5, sound(az, 0, 2, 0), 1500, { step: "azimuth", title: "Where did the sound come from?", buttons: confirm });
    answers.lateral.push({ actual: az, perceived: Math.round(Math.min(90, Math.max(-90, Number(answer) || 0))) });
    await feedback("Recorded");
  }
  const elevations: Array<[number, number]> = [[0, -30], [0, 0], [0, 30], [90, 30], [-90, 30]];
  for (const [i, [az, el]] of elevations.entries()) {
    const answer = await trial("elevation", i, 5, sound(az, el, 2, 3, 1300), 1300, { step: "elevation", title: "How high was the sound?", buttons: confirm });
    answers.elevation.push({ az, actual_el: el, perceived_el: Math.round(Math.min(90, Math.max(-30, Number(answer) || 0))) });
    await feedback("Recorded");
  }
  const fbTrials = Array.from({ length: 8 }, () => ({ back: io.random() < 0.5, el: [-30, -15, 0, 15, 30][Math.floor(io.random() * 5)] }));
  let fbCorrect = 0;
  for (const [i, t] of fbTrials.entries()) {
    const answer = await trial("frontback", i, null, sound(t.back ? 180 : 0, t.el, 2, 1), 1500, {
      step: "frontback",
      title: "Was the sound in front of you or behind you?",
      buttons: [
        { label: "In front of me", value: "front" },
        { label: "Behind me", value: "back" },
      ],
    });
    const correct = (answer === "back") === t.back;
    if (correct) fbCorrect += 1;
    answers.front_back.push({ is_back: t.back, elevation: t.el, correct });
    await feedback(correct ? "Correct" : t.back ? "It was behind you" : "It was in front");
    if (adaptiveSectionDone(i + 1, fbCorrect)) break;
  }
  for (const [i, d] of [0.3, 0.8, 2, 5, 12].entries()) {
    const answer = await trial("distance", i, 5, sound(0, 0, d, 2), 1500, {
      step: "distance",
      title: "How far away was the sound?",
      buttons: DISTANCE_CHOICES.map((label, index) => ({ label, value: String(index) })),
    });
    answers.distance.push({ actual: d, perceived_index: Number(answer) });
    await feedback("Recorded");
  }
  let motionCorrect = 0;
  for (const [i, pattern] of shuffled([0, 1, 2, 3, 4, 5], io.random).entries()) {
    const play = () => quietly(io, "play_test_spatial_motion", { pattern, durationMs: 3000 });
    const answer = await trial("motion", i, null, play, 3000, {
      step: "motion",
      title: "How did the sound move?",
      buttons: MOTION_CHOICES.map((label, index) => ({ label, value: String(index) })),
    });
    const correct = Number(answer) === pattern;
    if (correct) motionCorrect += 1;
    answers.motion.push({ pattern, correct });
    await feedback(correct ? "Correct" : "Not quite. Listen for the next one.");
    if (adaptiveSectionDone(i + 1, motionCorrect)) break;
  }
  return { completed_at: io.now().toISOString(), ...answers, profile: scoreSpatial(answers), test_volume: record };
}
