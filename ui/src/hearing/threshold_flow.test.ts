import { describe, expect, it } from "vitest";
import { freshPage } from "../testing/fresh_page";
import { volumeToDb } from "./calibration";
import { Session } from "./session";
import { forgetTransportCache } from "./stored_context";
import { manualIo } from "./testing/fake_io";
import { LEFT_EAR, RIGHT_EAR, type Tone, answerFor } from "./testing/scripted_listener";
import { takeThresholdTest } from "./threshold_flow";
import { applyFitCheck, extendedMessage, inconsistencyNote } from "./threshold_test";
import { readThresholdResult } from "./records";

// An output whose volume the test can set and the listener can move.
// `dbOf` is the server's dB for a volume (PulseAudio's is cubic).
function fakeOutput(start: number, dbOf: (scalar: number) => number = volumeToDb) {
  const fake = freshPage({ get_default_output: { id: "null", name: "Null Output" } });
  forgetTransportCache();
  let scalar = start;
  const bridge = window.__ONDARA__!;
  const original = bridge.invoke.bind(bridge);
  bridge.invoke = (name, args) => {
    if (name === "set_output_volume") scalar = (args as { scalar: number }).scalar;
    if (name === "get_output_level") {
      void original(name, args);
      return Promise.resolve({ device: "Null Output", scalar, db: dbOf(scalar), transport: "virtual" });
    }
    return original(name, args);
  };
  return { fake, db: () => dbOf(scalar), scalar: () => scalar, move: (to: number) => (scalar = to) };
}

async function answerWhole(session: Session, io: ReturnType<typeof manualIo>, output: ReturnType<typeof fakeOutput>, during?: (n: number) => void) {
  let seen = 0;
  let answers = 0;
  let done = false;
  const flow = takeThresholdTest(session, () => {}).finally(() => (done = true));
  while (!done) {
    await io.advance(50);
    if (!session.awaiting) continue;
    const calls = output.fake.calls;
    const tones = calls.slice(seen).filter((c) => c.name === "play_tone_at_db");
    seen = calls.length;
    const tone = (tones.at(-1)?.args as Tone | undefined) ?? null;
    during?.(answers++);
    session.press(answerFor(session.screen.step, tone, output.db()));
  }
  return flow;
}

describe("the threshold test answered by a scripted listener", () => {
  it.each([
    ["", volumeToDb],
    [" (a cubic volume law, as PulseAudio reports it)", (s: number) => 60 * Math.log10(s)],
  ])("measures both ears, extends only the impaired one, checks the fit and hands the volume back%s", async (_law, dbOf) => {
    const output = fakeOutput(0.5, dbOf);
    const io = manualIo(7);
    const session = new Session(io);
    const result = (await answerWhole(session, io, output))!;
    const at = (ear: "left" | "right", f: number) => result.ears![ear].find((t) => t.freq === f)!.threshold_db;
    const testDb = dbOf(0.5);
    for (const f of [250, 500, 1000, 2000, 4000, 6000, 8000]) {
      expect(Math.abs(at("left", f) - (LEFT_EAR(f) - testDb))).toBeLessThanOrEqual(3);
      expect(Math.abs(at("right", f) - (RIGHT_EAR(f) - testDb))).toBeLessThanOrEqual(f >= 6000 ? 10 : 3);
    }
    expect(result.extended?.anchor_probes.every((p) => p.ear === "right")).toBe(true);
    expect(result.extended?.loudness.every((p) => p.ear === "right")).toBe(true);
    expect(result.fit_check?.unstable).toBe(false);
    expect(result.catch_trial_accuracy).toBe(1);
    const volumes = output.fake.calls.filter((c) => c.name === "set_output_volume").map((c) => c.args.scalar);
    expect(volumes).toEqual([1, 0.5]);
    expect(JSON.parse(localStorage.getItem("brelvantine_hearing_test")!).thresholds).toHaveLength(7);
    expect(localStorage.getItem("kq_test_volume_pending")).toBeNull();
    const names = output.fake.calls.map((c) => c.name);
    expect(names.slice(0, 3)).toEqual(["get_output_level", "set_user_balance", "set_channel_balance"]);
    expect(names.slice(-4)).toEqual(["stop_tone", "resume_after_test", "set_user_balance", "set_channel_balance"]);
  });
});

describe("threshold results", () => {
  it.each([
    [-40, -25, true, -32.5],
    [-40, -31, false, -35.5],
  ])("main run %s and re-seat %s: unstable %s, 250 Hz stored as %s", (first, second, unstable, mean) => {
    const run = () => ({ thresholds: [{ freq: 250, threshold_db: first }], curve: [{ freq: 250, threshold_db: first }] });
    const runs = { left: run(), right: run() };
    const fit = applyFitCheck(runs, { left: second, right: first });
    expect(fit).toEqual({ freq: 250, left: [first, second], right: [first, first], unstable });
    expect([runs.left.thresholds[0].threshold_db, runs.left.curve[0].threshold_db]).toEqual([mean, mean]);
  });

  it.each([
    [0.7, ""],
    [0.6, "Some answers were inconsistent. You can retake this any time for a more accurate result."],
  ])("catch accuracy %s", (accuracy, note) => {
    const result = readThresholdResult({ thresholds: [{ freq: 1000, threshold_db: -60 }], catch_trial_accuracy: accuracy })!;
    expect(inconsistencyNote(result)).toBe(note);
  });

  it.each([
    [[{ freq: 4000, hl: 42.4 }, { freq: 8000, hl: null }], "Some pitches were too quiet to hear even at full volume, which is past what these headphones can measure. "],
    [[{ freq: 4000, hl: 42.4 }, { freq: 12000, hl: null }], "Your weakest pitch measured about 42 dB below normal (moderate), so Ondara can reach further where you need it. "],
  ])("extended message %#", (estHl, middle) => {
    const result = readThresholdResult({
      thresholds: [{ freq: 1000, threshold_db: -60 }],
      extended: { est_hl: estHl, anchor_probes: [], loudness: [], scaling: [] },
    })!;
    expect(extendedMessage(result)).toBe(
      `Your responses unlocked a deeper measurement: more frequencies, a full-volume reference, and loudness mapping. ${middle}These are estimates, not a clinical hearing test.`,
    );
  });

  it("compensates the listener's move to 52 % and keeps it at the end", async () => {
    const output = fakeOutput(0.5);
    const io = manualIo(11);
    const session = new Session(io);
    const result = (await answerWhole(session, io, output, (n) => {
      if (n === 10) {
        output.move(0.52);
        output.fake.emit("default-volume-changed", { volume: 52 });
      }
    }))!;
    const testDb = volumeToDb(0.5);
    for (const f of [500, 1000, 2000, 4000]) {
      expect(Math.abs(result.ears!.left.find((t) => t.freq === f)!.threshold_db - (LEFT_EAR(f) - testDb))).toBeLessThanOrEqual(3);
    }
    expect(output.scalar()).toBe(0.52);
    expect(localStorage.getItem("kq_test_volume_pending")).toBeNull();
  });

  it("completes without anchors when the output level cannot be read, and no command carries null", async () => {
    const output = fakeOutput(0.5);
    const io = manualIo(5);
    const session = new Session(io);
    const bridge = window.__ONDARA__!;
    const inner = bridge.invoke;
    bridge.invoke = (name, args) => (name === "get_output_level" ? Promise.reject(new Error("no server")) : inner(name, args));
    const result = (await answerWhole(session, io, output))!;
    expect(result.test_volume).toMatchObject({ scalar: null, db: null, device: null, listen_scalar: null, listen_db: null });
    expect(result.ears!.left).toHaveLength(7);
    // The impaired right ear still extends and scales loudness, but no anchor is played at full
    // volume on an output whose level is unknown.
    expect(result.extended?.loudness.some((p) => p.ear === "right")).toBe(true);
    expect(result.extended?.anchor_probes).toEqual([]);
    expect(output.fake.calls.filter((c) => c.name === "set_output_volume")).toEqual([]);
    for (const call of output.fake.calls) expect(Object.values(call.args ?? {})).not.toContainEqual(null);
    expect(JSON.parse(localStorage.getItem("brelvantine_hearing_test")!).thresholds).toHaveLength(7);
    expect(localStorage.getItem("kq_test_volume_pending")).toBeNull();
  });

  it("stops without a record when the output changes, and keeps the pending hand-back", async () => {
    const output = fakeOutput(0.5);
    const io = manualIo(3);
    const session = new Session(io);
    const bridge = window.__ONDARA__!;
    const inner = bridge.invoke;
    let trials = 0;
    bridge.invoke = (name, args) => {
      if (name === "play_tone_at_db") trials++;
      if (name === "get_output_level" && trials >= 3) return Promise.resolve({ device: "Speakers", scalar: 0.3, db: null, transport: "usb" });
      return inner(name, args);
    };
    expect(await answerWhole(session, io, output)).toBeNull();
    expect(session.screen.title).toBe("Your output changed, so the test stopped.");
    expect(output.fake.calls.filter((c) => c.name === "play_tone_at_db")).toHaveLength(3);
    expect(output.fake.calls.filter((c) => c.name === "set_output_volume")).toEqual([]);
    expect(localStorage.getItem("brelvantine_hearing_test")).toBeNull();
    expect(JSON.parse(localStorage.getItem("kq_test_volume_pending")!)).toEqual({ device: "Null Output", scalar: 0.5 });
  });
});
