import { afterEach, describe, expect, it } from "vitest";
import { onWindowEvent } from "../store/events";
import { argsOf, freshPage, names } from "../testing/fresh_page";
import { DeviceWatcher } from "./headphones/bindings";
import { type SearchEntry, forgetDatabase } from "./headphones/catalog";
import fixture from "./headphones/headphones-autoeq.fixture.json";
import { setHeadphone } from "./headphones/choice";
import { applySpatialProfile } from "./spatial_apply";
import { forgetTransportCache, readLearnedOffset, storeLearnedOffset, storedContext } from "./stored_context";
import { manualIo } from "./testing/fake_io";

const LIST: SearchEntry[] = fixture.map((r) => ({ id: r.id, brand: r.manufacturer, model: r.name, source: r.source }));
const stops: Array<() => void> = [];
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  forgetDatabase();
});

function events(name: string): unknown[] {
  const seen: unknown[] = [];
  stops.push(onWindowEvent(name, (detail) => seen.push(detail)));
  return seen;
}

function watcherFor(device: string, stored: Record<string, string> = {}, transport = "usb") {
  const fake = freshPage({ get_default_output: { id: "sink", name: device }, get_output_level: { device, scalar: 0.5, db: null, transport } }, stored);
  forgetTransportCache();
  const io = manualIo();
  const watcher = new DeviceWatcher(io, async () => LIST);
  return { fake, io, watcher, switched: events("ondara-device-switched"), unknown: events("ondara-device-unknown") };
}

const bindings = () => JSON.parse(localStorage.getItem("kq_device_bindings") ?? "{}");

describe("device bindings", () => {
  it("binds a Bluetooth output named after a headphone once confirmed 1.5 s later", async () => {
    const { io, watcher, switched } = watcherFor("WH-1000XM4", {}, "bluetooth");
    const check = watcher.check();
    await io.advance(1499);
    expect(switched).toEqual([]);
    await io.advance(1);
    await check;
    expect(switched).toEqual([{ endpoint: "WH-1000XM4", headphone: "sony-wh1000xm4" }]);
    expect(bindings()).toEqual({ "WH-1000XM4": "sony-wh1000xm4" });
    expect(localStorage.getItem("kq_headphone_id")).toBe("sony-wh1000xm4");
    expect(JSON.parse(localStorage.getItem("kq_output_transports")!)).toEqual({ "WH-1000XM4": "bluetooth" });
  });

  it("binds speakers without a match to generic once, then re-uses the binding", async () => {
    const { io, watcher, switched, fake } = watcherFor("Speakers (Realtek High Definition Audio)");
    const first = watcher.check();
    await io.advance(1500);
    await first;
    expect(bindings()).toEqual({ "Speakers (Realtek High Definition Audio)": "generic" });
    watcher.stop();
    const again = new DeviceWatcher(io, async () => LIST);
    const second = again.check();
    await io.advance(1500);
    await second;
    expect(switched).toEqual([
      { endpoint: "Speakers (Realtek High Definition Audio)", headphone: "generic" },
      { endpoint: "Speakers (Realtek High Definition Audio)", headphone: "generic" },
    ]);
    expect(names(fake)).not.toContain("apply_eq");
  });

  it("asks once per run about an unknown device, and binds the answer", async () => {
    const { io, watcher, unknown, switched } = watcherFor("Built-in Audio Analog Stereo", {}, "builtin");
    for (let i = 0; i < 2; i++) {
      const check = watcher.check();
      await io.advance(1500);
      await check;
      (watcher as unknown as { lastHandled: null }).lastHandled = null;
    }
    expect(unknown).toEqual([{ endpoint: "Built-in Audio Analog Stereo", suggested: "Built-in Audio" }]);
    await watcher.bindEndpoint("Built-in Audio Analog Stereo", { id: "sennheiser-hd600", brand: "Sennheiser", model: "HD 600" });
    expect(switched).toEqual([{ endpoint: "Built-in Audio Analog Stereo", headphone: "sennheiser-hd600" }]);
    expect(localStorage.getItem("kq_headphone_id")).toBe("sennheiser-hd600");
  });

  it.each(["__proto__", "constructor"])("an output named %s is just a name in every name-keyed record", async (device) => {
    const { io, watcher, unknown, switched } = watcherFor(device, { kq_hw_calibration: '{"other":{"offset_db":2}}' }, "usb");
    // Nothing inherited reads as a binding, a transport or a learned offset.
    expect([storedContext().transportOf(device), readLearnedOffset(device)]).toEqual([null, null]);
    const check = watcher.check();
    await io.advance(1500);
    await check;
    expect(unknown).toEqual([{ endpoint: device, suggested: device }]);
    await watcher.bindEndpoint(device, { id: "sennheiser-hd600", brand: "Sennheiser", model: "HD 600" });
    storeLearnedOffset(device, { offset_db: 3, n: 1, learned_at: "2026-12-01" });
    forgetTransportCache();
    expect(switched).toEqual([{ endpoint: device, headphone: "sennheiser-hd600" }]);
    expect(Object.keys(bindings())).toEqual([device]);
    expect(storedContext().transportOf(device)).toBe("usb");
    expect([readLearnedOffset(device)?.offset_db, readLearnedOffset("other")?.offset_db]).toEqual([3, 2]);
  });

  it.each([
    ["a virtual device", "Ondara Audio", "virtual"],
    ["a null sink", "Null Output", "virtual"],
  ])("skips %s", async (_case, device, transport) => {
    const { io, watcher, switched, unknown } = watcherFor(device, {}, transport);
    await watcher.check();
    await io.advance(2000);
    expect([switched, unknown]).toEqual([[], []]);
  });

  it("pauses while an assessment is open and checks again on resume", async () => {
    const { io, watcher, fake } = watcherFor("WH-1000XM4", {}, "bluetooth");
    watcher.pause();
    await watcher.check();
    expect(names(fake)).toEqual([]);
    watcher.resume();
    await io.advance(1500);
    expect(localStorage.getItem("kq_headphone_id")).toBe("sony-wh1000xm4");
  });

  it("a failing default-output read binds nothing", async () => {
    const { io, watcher, fake, switched } = watcherFor("WH-1000XM4");
    fake.setAnswer("get_default_output", { reject: "no default" });
    await watcher.check();
    await io.advance(2000);
    expect(switched).toEqual([]);
  });

  it("picking the current headphone again changes nothing and sends nothing", async () => {
    const { fake } = watcherFor("x");
    await setHeadphone("sennheiser-hd600", { id: "sennheiser-hd600", brand: "Sennheiser", model: "HD 600" });
    const changed = events("kq:headphone-changed");
    const { selectHeadphone } = await import("./headphones/choice");
    await selectHeadphone({ id: "sennheiser-hd600", brand: "Sennheiser", model: "HD 600" });
    expect(changed).toEqual([]);
    expect(names(fake)).toEqual([]);
    expect(JSON.parse(localStorage.getItem("kq_active_profile")!)).toEqual({
      profile_name: "Flat",
      explanation: "Neutral. Build your Signature to tune this headphone.",
      bands: [],
    });
  });
});

describe("applySpatialProfile", () => {
  const sent = (fake: ReturnType<typeof freshPage>) => fake.calls.map((c) => [c.name, c.args]);

  it("without results sends the neutral settings and leaves the upmix depth alone", async () => {
    const fake = freshPage();
    await applySpatialProfile(manualIo());
    expect(sent(fake)).toEqual([
      ["set_channel_balance", { balance: 0 }],
      ["set_spatial_cues", { frontBack: 0, elevation: 0 }],
      ["set_spatial_profile", { headRadius: 0.0875, cueStrength: 0.55, pinnaScale: 1 }],
      ["set_spatial_emphasis", { lateral: 0, distance: 0 }],
      ["set_upmix_mode", { mode: "natural" }],
    ]);
  });

  it("derives the settings from the spatial result, a stored profile overriding the cue strength", async () => {
    const profile = { lateral_accuracy: "average", elevation_accuracy: 0.4, front_back_confusion: 0.5, asymmetry: 0.69, distance_accuracy: 0.8, motion_tracking: 1, recommendations: [] };
    const fake = freshPage({}, {
      brelvantine_spatial: JSON.stringify({ profile }),
      brelvantine_spatial_tune: JSON.stringify({ head_radius: 0.09, cue_strength: 0.3, pinna_scale: 1.2 }),
    });
    await applySpatialProfile(manualIo());
    expect(argsOf(fake, "set_spatial_profile")).toEqual([{ headRadius: 0.09, cueStrength: 0.3, pinnaScale: 1.2 }]);
    expect(argsOf(fake, "set_channel_balance")).toEqual([{ balance: 0.69 }]);
    expect(argsOf(fake, "set_spatial_emphasis")[0].lateral).toBe(0.55);
    expect(argsOf(fake, "set_upmix_depth")).toEqual([{ depth: 0.65 }]);
    expect(localStorage.getItem("kq_upmix_depth")).toBe("0.65");
  });
});
