import { describe, expect, it, vi } from "vitest";
import { argsOf, freshPage, names } from "../testing/fresh_page";
import { feedsCapture, isLoopbackInput, isVirtualDevice } from "./devices";
import { driverlessSupported, driverlessSupportedCached } from "./driverless";
import { engineClient } from "./engine_client";
import { fixEndpointVolume } from "./endpoint_volume";
import { activateRouting, restoreRealDefault } from "./routing";
import { startAudioCapture } from "./start";

const SPEAKERS = { id: "sink-speakers", name: "Speakers" };
const CABLE = { id: "sink-cable", name: "Ondara Audio" };

// A machine with a cable and two real outputs.
const CABLE_MACHINE = {
  driverless_supported: false,
  list_input_devices: ["Microphone", "Ondara Audio"],
  list_render_endpoints: [SPEAKERS, CABLE],
  find_virtual_device: CABLE,
  get_default_output: SPEAKERS,
  list_output_devices: ["Ondara Audio", "Speakers", "Headphones"],
  get_output_volume: 1,
};

describe("device names", () => {
  it.each([
    ["", false, false],
    ["Speakers (Realtek)", false, false],
    ["CABLE Output (VB-Audio Virtual Cable)", true, true],
    ["VoiceMeeter Aux", true, true],
    ["Ondara Audio", true, true],
    ["Stereo Mix (Realtek)", false, true],
    ["Monitor of Built-in Audio loopback", false, true],
  ])("%s: virtual %s, loopback %s", (name, virtual, loopback) => {
    expect(isVirtualDevice(name)).toBe(virtual);
    expect(isLoopbackInput(name)).toBe(loopback);
  });

  it.each([
    ["Monitor of Speakers", "Speakers", true],
    ["monitor of speakers", "Speakers", true],
    ["Monitor of Speakers (2)", "Speakers (2)", true],
    ["Monitor of Speakers", "Speakers (2)", false],
    ["Monitor of Speakers", "Headphones", false],
    ["Ondara Audio", "Ondara Audio", true],
    ["Microphone", "Microphone", false],
    ["Ondara Audio", "Speakers", false],
    ["", "Speakers", false],
  ])("listening to %s while playing on %s feeds the capture: %s", (input, output, feeds) => {
    expect(feedsCapture(input, output)).toBe(feeds);
  });
});

describe("driverless support", () => {
  it("asks once per load, stores the answer, and counts a rejection as unsupported", async () => {
    const fake = freshPage({ driverless_supported: true }, { kq_driverless_supported: "0" });
    expect(driverlessSupportedCached()).toBe(false);
    expect(await driverlessSupported()).toBe(true);
    expect(await driverlessSupported()).toBe(true);
    expect(names(fake)).toEqual(["driverless_supported"]);
    expect(localStorage.getItem("kq_driverless_supported")).toBe("1");
    expect(driverlessSupportedCached()).toBe(true);

    freshPage({ driverless_supported: { reject: "probe failed" } });
    expect(await driverlessSupported()).toBe(false);
    expect(localStorage.getItem("kq_driverless_supported")).toBe("0");
  });
});

describe("capture start", () => {
  it("with driverless capture started, sends no device command", async () => {
    const fake = freshPage({ ...CABLE_MACHINE, driverless_supported: true });
    await startAudioCapture();
    expect(names(fake)).toEqual(["driverless_supported", "get_default_output", "start_driverless"]);
  });

  it("hands the default back from a cable before the driverless start", async () => {
    const fake = freshPage(
      { ...CABLE_MACHINE, driverless_supported: true, get_default_output: CABLE },
      { kq_real_default_output: JSON.stringify(SPEAKERS) },
    );
    await startAudioCapture();
    expect(names(fake)).toEqual(["driverless_supported", "get_default_output", "set_default_output", "start_driverless"]);
    expect(argsOf(fake, "set_default_output")).toEqual([{ id: "sink-speakers" }]);
  });

  it("falls back to the cable when the driverless start is rejected", async () => {
    const fake = freshPage({ ...CABLE_MACHINE, driverless_supported: true, start_driverless: { reject: "no loopback" } });
    await startAudioCapture();
    expect(names(fake)).toContain("set_default_output");
    expect(argsOf(fake, "set_default_output")).toEqual([{ id: "sink-cable" }]);
  });

  it("routes through the cable in the documented order", async () => {
    const fake = freshPage(CABLE_MACHINE);
    const logged: string[] = [];
    const spy = vi.spyOn(console, "log").mockImplementation((...parts) => void logged.push(parts.map(String).join(" ")));
    try {
      expect(await activateRouting()).toEqual({ ok: true });
    } finally {
      spy.mockRestore();
    }
    // The log names this system's cable, never another system's.
    expect(logged).toContain(`[routing] set_default_output succeeded — the system's default output should now be the cable "Ondara Audio"`);
    expect(logged.filter((line) => /windows|cable input|cable output/i.test(line))).toEqual([]);
    expect(names(fake)).toEqual([
      "list_input_devices",
      "list_render_endpoints",
      "find_virtual_device",
      "get_default_output",
      "arm_restore",
      "list_output_devices",
      "set_input_device",
      "set_output_device",
      "start_passthrough",
      "get_output_volume",
      "set_default_output",
    ]);
    expect(argsOf(fake, "arm_restore")).toEqual([{ id: "sink-speakers" }]);
    expect(argsOf(fake, "set_input_device")).toEqual([{ deviceName: "Ondara Audio" }]);
    expect(argsOf(fake, "set_output_device")).toEqual([{ deviceName: "Speakers" }]);
    expect(JSON.parse(localStorage.getItem("kq_real_default_output")!)).toEqual(SPEAKERS);
    expect(localStorage.getItem("kq_output_device")).toBe("Speakers");
  });

  it.each([
    {
      case: "the cable is already default: the stored real default is the restore target",
      answers: { get_default_output: CABLE },
      stored: { kq_real_default_output: JSON.stringify({ id: "sink-phones", name: "Headphones" }) },
      restore: [{ id: "sink-phones" }],
      output: "Headphones",
      realDefault: { id: "sink-phones", name: "Headphones" },
    },
    {
      case: "the listener's pinned output wins",
      answers: {},
      stored: { kq_output_device: "Headphones" },
      restore: [{ id: "sink-speakers" }],
      output: "Headphones",
      realDefault: SPEAKERS,
    },
    {
      case: "no real output remains: system default",
      answers: { get_default_output: CABLE, list_output_devices: ["Ondara Audio"] },
      stored: {},
      restore: [],
      output: null,
      realDefault: null,
    },
  ])("$case", async ({ answers, stored, restore, output, realDefault }) => {
    const fake = freshPage({ ...CABLE_MACHINE, ...answers }, stored);
    expect(await activateRouting()).toEqual({ ok: true });
    expect(argsOf(fake, "arm_restore")).toEqual(restore);
    expect(argsOf(fake, "set_output_device")).toEqual([{ deviceName: output }]);
    expect(JSON.parse(localStorage.getItem("kq_real_default_output") ?? "null")).toEqual(realDefault);
  });

  it("looks for the Linux cable only, and gives up without its render side", async () => {
    const fake = freshPage({ ...CABLE_MACHINE, list_input_devices: ["Ondara Audio"], find_virtual_device: null });
    expect(await activateRouting()).toEqual({ ok: false, reason: "no-device" });
    expect(argsOf(fake, "find_virtual_device")).toEqual([{ name: "Ondara Audio" }]);
    expect(names(fake)).not.toContain("set_input_device");
  });

  it("stops at a rejected step and keeps what was done", async () => {
    const fake = freshPage({ ...CABLE_MACHINE, start_passthrough: { reject: "device busy" } });
    expect(await activateRouting()).toEqual({ ok: false, reason: "error" });
    expect(names(fake)).not.toContain("set_default_output");
    expect(localStorage.getItem("kq_input_device")).toBe("Ondara Audio");
  });

  it.each([
    { case: "the cable left as default goes back to the stored device", current: CABLE, sent: [{ id: "sink-phones" }] },
    { case: "a real default is left alone", current: SPEAKERS, sent: [] },
    { case: "no default at all", current: null, sent: [] },
  ])("hand-back: $case", async ({ current, sent }) => {
    const fake = freshPage(
      { get_default_output: current },
      { kq_real_default_output: JSON.stringify({ id: "sink-phones", name: "Headphones" }) },
    );
    await restoreRealDefault();
    expect(argsOf(fake, "set_default_output")).toEqual(sent);
  });

  it("disabled routing only hands the default back", async () => {
    const fake = freshPage({ ...CABLE_MACHINE, get_default_output: CABLE }, {
      kq_routing_disabled: "1",
      kq_real_default_output: JSON.stringify(SPEAKERS),
    });
    await startAudioCapture();
    expect(names(fake)).toEqual(["driverless_supported", "get_default_output", "set_default_output"]);
  });
});

describe("endpoint-volume fix", () => {
  it.each([
    { endpoint: 0.5, stored: "80", volume: "40", engine: 0.4 },
    { endpoint: 0.5, stored: "1", volume: "1", engine: 0.01 },
  ])("endpoint $endpoint with volume $stored gives $volume", async ({ endpoint, stored, volume, engine }) => {
    const fake = freshPage({ get_output_volume: endpoint }, { kq_volume: stored });
    const moved: unknown[] = [];
    window.addEventListener("kq:remote-volume", (e) => moved.push((e as CustomEvent).detail));
    await fixEndpointVolume();
    expect(argsOf(fake, "set_output_volume")).toEqual([{ scalar: 1 }]);
    expect(localStorage.getItem("kq_volume")).toBe(volume);
    expect(argsOf(fake, "set_volume")).toEqual([{ volume: engine }]);
    expect(moved.at(-1)).toBe(Number(volume));
  });

  it.each([
    ["an endpoint already near full", { get_output_volume: 0.99 }, {}],
    ["no reading", { get_output_volume: null }, {}],
    ["driverless mode", { get_output_volume: 0.5 }, { kq_driverless_supported: "1" }],
  ])("leaves %s alone", async (_case, answers, stored) => {
    const fake = freshPage(answers, stored);
    await fixEndpointVolume();
    expect(names(fake)).not.toContain("set_output_volume");
  });
});

describe("engine client", () => {
  it("prefixes rejections and ignores those of stop and volume", async () => {
    freshPage({
      play_calibration_tone: { reject: "device lost" },
      set_output_device: { reject: "no such device" },
      stop_tone: { reject: "x" },
      set_volume: { reject: "x" },
    });
    await expect(engineClient.playTone(1000)).rejects.toThrow("Tone playback failed: device lost");
    await expect(engineClient.setOutputDevice("Phones")).rejects.toThrow("Could not set output device: no such device");
    await expect(engineClient.stopTone()).resolves.toBeUndefined();
    await expect(engineClient.setVolume(0.5)).resolves.toBeUndefined();
  });

  it("plays a tone with the default duration and volume", async () => {
    const fake = freshPage();
    await engineClient.playTone(440);
    expect(argsOf(fake, "play_calibration_tone")).toEqual([{ freq: 440, durationMs: 0, volume: 0.4 }]);
  });
});
