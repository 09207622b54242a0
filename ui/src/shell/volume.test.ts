import { afterEach, describe, expect, it, vi } from "vitest";
import { argsOf, freshPage, names } from "../testing/fresh_page";
import { shellState } from "./shell_state";
import { followEndpointVolume, setVolume, toggleMute } from "./volume";

const NO_COMPENSATION = { brelvantine_preferences: JSON.stringify({ loudnessComp: false }) };
const DRIVERLESS = { ...NO_COMPENSATION, kq_driverless_supported: "1" };

afterEach(() => vi.useRealTimers());

describe("volume model", () => {
  it.each([
    { mode: "cable", stored: NO_COMPENSATION, expected: [["set_volume", { volume: 0.3 }]] },
    {
      mode: "driverless",
      stored: DRIVERLESS,
      expected: [
        ["set_output_volume", { scalar: 0.3 }],
        ["set_volume", { volume: 1 }],
      ],
    },
  ])("moving to 30 in $mode mode", async ({ stored, expected }) => {
    const fake = freshPage({}, stored);
    await setVolume(30.4);
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual(expected);
    expect(localStorage.getItem("kq_volume")).toBe("30");
  });

  it("clamps and unmutes", async () => {
    freshPage({}, NO_COMPENSATION);
    await toggleMute();
    await setVolume(140);
    expect(shellState()).toMatchObject({ volume: 100, muted: false });
  });

  it("mute applies 0 and unmute the stored volume, which mute leaves alone", async () => {
    const fake = freshPage({}, { ...NO_COMPENSATION, kq_volume: "55" });
    await toggleMute();
    await toggleMute();
    expect(argsOf(fake, "set_volume")).toEqual([{ volume: 0 }, { volume: 0.55 }]);
    expect(localStorage.getItem("kq_volume")).toBe("55");
  });

  it("re-applies the compensated EQ once the volume has settled", async () => {
    vi.useFakeTimers();
    const fake = freshPage({}, { kq_active_profile: JSON.stringify({ profile_name: "P", explanation: "", bands: [{ freq: 100, gain_db: 1, q: 1 }] }) });
    await setVolume(40);
    await setVolume(45);
    await vi.advanceTimersByTimeAsync(129);
    expect(names(fake)).not.toContain("apply_eq");
    await vi.advanceTimersByTimeAsync(1);
    expect(names(fake).filter((n) => n === "apply_eq")).toHaveLength(1);
  });
});

describe("following the default output's volume", () => {
  it.each([
    { case: "a real speaker in cable mode is ignored", stored: {}, change: { name: "Speakers", volume: 0.5, muted: false }, volume: 80, muted: false },
    { case: "the cable at 0.5 sets 50", stored: {}, change: { name: "CABLE Input (VB-Audio)", volume: 0.5, muted: false }, volume: 50, muted: false },
    { case: "a change within 1 is no change", stored: {}, change: { name: "CABLE Input", volume: 0.805, muted: false }, volume: 80, muted: false },
    { case: "driverless: any endpoint counts", stored: { kq_driverless_supported: "1" }, change: { name: "Speakers", volume: 0.25, muted: false }, volume: 25, muted: false },
    { case: "a muted endpoint mutes the interface", stored: { kq_driverless_supported: "1" }, change: { name: "Speakers", volume: 0.6, muted: true }, volume: 80, muted: true },
  ])("$case", async ({ stored, change, volume, muted }) => {
    freshPage({}, { ...NO_COMPENSATION, ...stored });
    followEndpointVolume(change);
    await Promise.resolve();
    expect(shellState()).toMatchObject({ volume, muted });
  });

  it("takes an echo as the listener's volume without writing it back to whatever output is the default by then", async () => {
    const fake = freshPage({}, DRIVERLESS);
    followEndpointVolume({ name: "Null Output", volume: 1, muted: false });
    followEndpointVolume({ name: "Other Output", volume: 0.7, muted: false });
    await Promise.resolve();
    expect(shellState()).toMatchObject({ volume: 70, muted: false });
    expect(localStorage.getItem("kq_volume")).toBe("70");
    expect(names(fake)).toEqual([]);
  });

  it("a muted endpoint in driverless mode mutes the interface without writing to the default output", async () => {
    const fake = freshPage({}, DRIVERLESS);
    followEndpointVolume({ name: "Speakers", volume: 0.6, muted: true });
    await Promise.resolve();
    expect(shellState()).toMatchObject({ volume: 80, muted: true });
    expect(names(fake)).toEqual([]);
  });

  it("muting in driverless mode keeps the listener's volume when the endpoint echoes 0", async () => {
    const fake = freshPage({}, { ...DRIVERLESS, kq_volume: "64" });
    await toggleMute();
    expect(argsOf(fake, "set_output_volume")).toEqual([{ scalar: 0 }]);
    followEndpointVolume({ name: "Speakers", volume: 0, muted: false });
    await Promise.resolve();
    expect(shellState()).toMatchObject({ volume: 64, muted: true });
    expect(localStorage.getItem("kq_volume")).toBe("64");
    await toggleMute();
    expect(argsOf(fake, "set_output_volume").at(-1)).toEqual({ scalar: 0.64 });
  });

  it("a raised endpoint while muted unmutes at the new volume", async () => {
    freshPage({}, { ...DRIVERLESS, kq_volume: "64" });
    await toggleMute();
    followEndpointVolume({ name: "Speakers", volume: 0.3, muted: false });
    await Promise.resolve();
    expect(shellState()).toMatchObject({ volume: 30, muted: false });
  });
});
