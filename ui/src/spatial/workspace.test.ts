import { afterEach, describe, expect, it, vi } from "vitest";
import { argsOf, freshPage, settle } from "../testing/fresh_page";
import { installFakeSpatialEngine } from "../testing/fake_spatial_engine";
import { applyArrangement } from "./arrangements";
import { applyEnvironment } from "./environments";
import { forgetSpatial } from "./forget";
import { refreshSources } from "./mixer";
import { dialValueAt } from "./pages/DialKnob";
import { mixSubtitle } from "./pages/MixerPage";
import { directionText } from "./pages/SourceInspector";
import { snapTone, toneText } from "./pages/ToneFader";
import { startWorkspace, toggleRays } from "./workspace";
import { workspaceState } from "./workspace_store";

afterEach(() => {
  forgetSpatial();
  vi.useRealTimers();
});

function start(stored: Record<string, string> = {}) {
  const fake = freshPage({ get_traced_rays: [] }, stored);
  installFakeSpatialEngine();
  return fake;
}

describe("workspace", () => {
  it("first start with empty storage takes the Recording Studio with its defaults; Concert Hall resets them", async () => {
    const fake = start();
    const told: unknown[] = [];
    window.addEventListener("kq-room-applied", (e) => told.push((e as CustomEvent).detail.name), { once: true });
    await startWorkspace();
    await settle();
    expect(told).toEqual(["Recording Studio"]);
    expect(JSON.parse(String(argsOf(fake, "set_virtual_room")[0].roomJson)).width).toBe(9);
    expect(argsOf(fake, "set_object_spread")).toEqual([{ spread: 1 }]);
    expect(Number(argsOf(fake, "set_reverb_amount")[0].amount)).toBeCloseTo(0.399, 3);
    expect(workspaceState().envName).toBe("Recording Studio");
    expect([localStorage.getItem("kq_active_env"), localStorage.getItem("kq_active_env_id")]).toEqual(["Recording Studio", "recording-studio"]);
    await applyEnvironment("concert-hall");
    expect(Number(argsOf(fake, "set_reverb_amount").at(-1)!.amount)).toBeCloseTo(0.636, 3);
    expect(workspaceState().width).toBe(0.5);
    expect(workspaceState().envName).toBe("Concert Hall");
    // Sent the room's listener.
    expect(argsOf(fake, "set_listener_position").at(-1)).toEqual({ x: 20, y: 12, z: 1.7, azimuth: 0 });
  });

  it("a stored room is taken without resetting Depth and Width", async () => {
    const fake = start({
      kq_active_room: JSON.stringify({ width: 6, length: 7, height: 3, absorption: { walls: "brick", floor: "carpet", ceiling: "brick" } }),
      kq_active_env: "Den",
      kq_reverb_amount: "0.25",
    });
    await startWorkspace();
    await settle();
    expect(argsOf(fake, "set_reverb_amount")).toEqual([{ amount: 0.25 }]);
    expect(argsOf(fake, "set_object_spread")).toEqual([]);
    expect(workspaceState().envName).toBe("Den");
  });

  it("traced rays carry the audible sources only", async () => {
    vi.useFakeTimers();
    const fake = start({ kq_show_rays: "true" });
    await startWorkspace();
    await applyArrangement("surround51");
    const mute = async (ids: number[]) => {
      for (const id of ids) await window.__ONDARA__!.invoke("set_source_mute", { sourceId: id, muted: true });
    };
    const raysAfterPoll = async () => {
      fake.calls.length = 0;
      await refreshSources();
      await vi.advanceTimersByTimeAsync(200);
      return argsOf(fake, "get_traced_rays").at(-1)?.speakers as Array<{ id: number }> | undefined;
    };
    expect((await raysAfterPoll())?.map((s) => s.id)).toEqual([0, 1, 2, 3, 4]);
    await window.__ONDARA__!.invoke("set_source_solo", { sourceId: 3, soloed: true });
    expect((await raysAfterPoll())?.map((s) => s.id)).toEqual([3]);
    await window.__ONDARA__!.invoke("set_source_solo", { sourceId: 3, soloed: false });
    await mute([0, 1, 2, 3, 4]);
    expect(await raysAfterPoll()).toEqual([]);
    toggleRays();
    expect(await raysAfterPoll()).toBeUndefined();
  });
});

describe("texts of the Mix page", () => {
  it.each([
    [-2.4, "Ahead"],
    [2, "Ahead"],
    [-177.4, "177° L"],
    [-177.6, "Behind"],
    [45.2, "45° R"],
  ])("Direction at %s reads %s", (azimuth, text) => {
    expect(directionText(azimuth)).toBe(text);
  });

  it.each([
    [3.26, "+3.5 dB"],
    [-0.2, "0 dB"],
    [40, "+12 dB"],
    [-12.7, "-12 dB"],
    [-2.74, "-2.5 dB"],
  ])("a fader at %s shows %s", (value, text) => {
    expect(toneText(snapTone(value))).toBe(text);
  });

  it.each([
    [135, 10, 0],
    [270, 10, 50],
    [45, 10, 100],
    [90, 80, 100],
    [90, 20, 0],
  ])("a pointer at %s° over a dial at %s gives %s", (angle, current, value) => {
    expect(dialValueAt(angle, current)).toBe(value);
  });

  it("writes the subtitle with speakers, overhead ones and the room", () => {
    const hall = { width: 40, length: 24, height: 12 };
    const el = (list: number[]) => list.map((elevation) => ({ elevation }));
    expect(mixSubtitle(el([0, 0, 45, 45, 45, 45, 0, 0, 0, 0, 0, 0, 0]), "Concert Hall", hall)).toBe(
      "13 speakers, 4 overhead · Concert Hall, 40 × 24 × 12 m",
    );
    expect(mixSubtitle(el([0]), "Studio", { width: 6.5, length: 7, height: 2.8 })).toBe("1 speaker · Studio, 6.5 × 7 × 2.8 m");
    expect(mixSubtitle([], "None", null)).toBe("0 speakers · None");
  });
});
