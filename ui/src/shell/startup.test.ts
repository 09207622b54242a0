import { describe, expect, it } from "vitest";
import { type HearingOperations, provideHearing } from "../neighbours/hearing";
import { type SpatialOperations, provideSpatial } from "../neighbours/spatial";
import { type FakeBridgeControl } from "../testing/fake_bridge";
import { argsOf, freshPage, names } from "../testing/fresh_page";
import { stopLoudnessFollow } from "../options/loudness";
import { shellState } from "./shell_state";
import { runStartup } from "./startup";

// The neighbours' operations are recorded among the commands, as "(name)".
function recordNeighbours(fake: FakeBridgeControl): void {
  const mark = (name: string, answer?: unknown) => () => {
    fake.calls.push({ name: `(${name})`, args: {} });
    return answer === undefined ? Promise.resolve() : Promise.resolve(answer);
  };
  const hearingNames: Array<keyof HearingOperations> = [
    "finishTestVolume",
    "applySpatialProfile",
    "migrateSpeechClarity",
    "applyDialogue",
    "applyPersonalization",
    "applyHearingAssist",
    "applyHearingStage",
    "applyEarEq",
    "applyToleranceLimits",
    "recheckAssistVolume",
    "loadHeadphoneDatabase",
  ];
  const hearing: Partial<HearingOperations> = {};
  for (const name of hearingNames) (hearing as Record<string, unknown>)[name] = mark(name);
  hearing.migrateStageDefault = mark("migrateStageDefault", false) as () => Promise<boolean>;
  hearing.migrateNaturalDefault = mark("migrateNaturalDefault", true) as () => Promise<boolean>;
  hearing.autoEnableIfPrescribed = mark("autoEnableIfPrescribed", false) as () => Promise<boolean>;
  hearing.startOutputDeviceWatcher = () => void mark("startOutputDeviceWatcher")();
  provideHearing(hearing);
  const spatial: Partial<SpatialOperations> = {};
  for (const name of ["startWorkspace", "sendShaping", "restoreRoomAtStartup"] as const) {
    spatial[name] = mark(name) as () => Promise<void>;
  }
  spatial.sendHeadWatch = (on: boolean) => {
    fake.calls.push({ name: "(sendHeadWatch)", args: { on } });
    return Promise.resolve();
  };
  provideSpatial(spatial);
}

const PROFILE = JSON.stringify({ profile_name: "Mine", explanation: "", bands: [{ freq: 100, gain_db: 3, q: 1 }] });

const OPTIONS_AND_PERSONALIZATION = [
  "(applySpatialProfile)",
  "set_tinnitus_notch",
  "set_linear_phase_eq",
  "(migrateSpeechClarity)",
  "(applyDialogue)",
  "set_loud_guard",
  "(migrateStageDefault)",
  "(migrateNaturalDefault)",
  "(autoEnableIfPrescribed)",
  "(applyPersonalization)",
  "(applyHearingAssist)",
  "(applyHearingStage)",
  "(applyEarEq)",
  "(applyToleranceLimits)",
  "(recheckAssistVolume)",
];
const NEUTRAL_AND_TRACKING = [
  "set_bass_enhance",
  "set_user_balance",
  "set_volume_boost",
  "(loadHeadphoneDatabase)",
  "(applyHearingStage)",
  "(startOutputDeviceWatcher)",
  "(sendHeadWatch)",
  "(sendShaping)",
  "set_call_mode",
  "(restoreRoomAtStartup)",
];

describe("start-up", () => {
  it.each([
    {
      case: "cable mode, nothing stored, no cable present",
      answers: { driverless_supported: false },
      stored: {},
      expected: [
        "set_bypass",
        "(startWorkspace)",
        "driverless_supported",
        "(finishTestVolume)",
        "set_volume",
        ...OPTIONS_AND_PERSONALIZATION,
        ...NEUTRAL_AND_TRACKING,
        "list_input_devices",
        "list_render_endpoints",
        "find_virtual_device",
        "get_default_output",
      ],
    },
    {
      case: "driverless mode with a stored profile, compensation on, remote on, object spread stored",
      answers: { driverless_supported: true, get_output_volume: 0.55, remote_start: { host: "10.0.0.2", port: 47215, token: "t" } },
      stored: { kq_active_profile: PROFILE, kq_remote_enabled: "1", kq_object_spread: "1.5" },
      expected: [
        "set_bypass",
        "(startWorkspace)",
        "apply_eq",
        "driverless_supported",
        "set_volume",
        "(finishTestVolume)",
        "get_output_volume",
        "apply_eq",
        ...OPTIONS_AND_PERSONALIZATION,
        "remote_start",
        "set_remote_state",
        ...NEUTRAL_AND_TRACKING,
        "get_default_output",
        "start_driverless",
        "set_object_spread",
      ],
    },
  ])("sends the stored settings in order: $case", async ({ answers, stored, expected }) => {
    const fake = freshPage(answers, stored);
    recordNeighbours(fake);
    await runStartup();
    stopLoudnessFollow();
    expect(names(fake)).toEqual(expected);
    expect(fake.calls[0]).toEqual({ name: "set_bypass", args: { bypassed: false } });
  });

  it("while the onboarding runs, leaves out the stored profile, spatial profile, device watcher, room and capture", async () => {
    const stored = { kq_active_profile: PROFILE, kq_object_spread: "1.5" };
    const fake = freshPage({ driverless_supported: true, get_output_volume: 0.55 }, stored);
    recordNeighbours(fake);
    await runStartup({ onboarding: true });
    stopLoudnessFollow();
    // The first apply_eq is the stored profile; the volume's compensated EQ still follows.
    const skipped = ["apply_eq", "(applySpatialProfile)", "(startOutputDeviceWatcher)", "(restoreRoomAtStartup)", "get_default_output", "start_driverless"];
    const full = freshPage({ driverless_supported: true, get_output_volume: 0.55 }, stored);
    recordNeighbours(full);
    await runStartup();
    stopLoudnessFollow();
    const expected = names(full);
    for (const name of skipped) expected.splice(expected.indexOf(name), 1);
    expect(names(fake)).toEqual(expected);
    expect(names(fake).filter((name) => name === "apply_eq")).toHaveLength(1);
    expect(names(fake)).toContain("set_object_spread");
  });

  it("re-sends the options in their start-up form", async () => {
    const fake = freshPage(
      { driverless_supported: false },
      {
        kq_volume: "65",
        kq_tinnitus_freq: "800",
        kq_tinnitus_enabled: "true",
        kq_call_mode: JSON.stringify({ duck: true, duckDb: 12 }),
        kq_bass_enhance: JSON.stringify({ enabled: true, amount: 0.7 }),
        kq_balance: "0.4",
        kq_volume_boost: "1.8",
        kq_linear_phase_eq: "true",
        kq_loud_guard: JSON.stringify({ enabled: true, strength: 0.4 }),
        kq_bypass_state: "1",
      },
    );
    await runStartup();
    stopLoudnessFollow();
    expect(argsOf(fake, "set_volume")).toEqual([{ volume: 0.65 }]);
    expect(argsOf(fake, "set_tinnitus_notch")).toEqual([{ freq: 0, depthDb: 28, q: 3.5, enabled: false }]);
    expect(argsOf(fake, "set_call_mode")).toEqual([{ enabled: true, force: false, duck: false, duckDb: 12 }]);
    expect(argsOf(fake, "set_bass_enhance")).toEqual([{ amount: 0.7, enabled: false }]);
    expect(argsOf(fake, "set_user_balance")).toEqual([{ balance: 0 }]);
    expect(argsOf(fake, "set_volume_boost")).toEqual([{ gain: 1 }]);
    expect(argsOf(fake, "set_linear_phase_eq")).toEqual([{ enabled: false }]);
    expect(argsOf(fake, "set_loud_guard")).toEqual([{ enabled: true, strength: 0.4 }]);
    expect(JSON.parse(localStorage.getItem("kq_bass_enhance")!)).toEqual({ enabled: false, amount: 0.7 });
    expect(localStorage.getItem("kq_bypass_state")).toBe("0");
    expect(localStorage.getItem("kq_volume_boost")).toBe("1");
  });

  it("takes the endpoint's volume as the interface volume in driverless mode", async () => {
    freshPage({ driverless_supported: true, get_output_volume: 0 }, { kq_volume: "70" });
    await runStartup();
    stopLoudnessFollow();
    expect(shellState()).toMatchObject({ volume: 0, muted: true });
    expect(localStorage.getItem("kq_volume")).toBe("0");
  });

  it("keeps going when every command is rejected", async () => {
    const fake = freshPage({});
    const reject = { reject: "engine busy" };
    for (const name of ["set_bypass", "driverless_supported", "set_volume", "set_loud_guard", "list_input_devices"]) {
      fake.setAnswer(name, reject);
    }
    provideHearing({
      applySpatialProfile: () => Promise.reject(new Error("not ready")),
    });
    await runStartup();
    stopLoudnessFollow();
    expect(names(fake)).toContain("set_call_mode");
    expect(names(fake).at(-1)).toBe("get_default_output");
  });
});
