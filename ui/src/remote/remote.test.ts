import { afterEach, describe, expect, it, vi } from "vitest";
import { provideHearing } from "../neighbours/hearing";
import { provideSpatial } from "../neighbours/spatial";
import { argsOf, freshPage, names, settle } from "../testing/fresh_page";
import { handleRemoteCommand, pairingText, remoteStateDocument, startRemote, stopRemote } from "./remote";

afterEach(() => vi.useRealTimers());

const INFO = { host: "192.168.1.5", hosts: ["192.168.1.5", "10.0.0.3"], port: 47215, token: "abc" };

describe("remote commands", () => {
  it.each([
    [{ action: "set_volume", value: 140 }, [100]],
    [{ action: "set_volume", value: -3 }, [0]],
    [{ action: "set_volume", value: "50" }, []],
    [{ action: "dance" }, []],
    [undefined, []],
  ])("%j moves the volume to %j and republishes", async (payload, volumes) => {
    const fake = freshPage();
    const seen: unknown[] = [];
    const onVolume = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("kq:remote-volume", onVolume);
    await handleRemoteCommand(payload);
    window.removeEventListener("kq:remote-volume", onVolume);
    expect(seen).toEqual(volumes);
    expect(names(fake)).toEqual(["set_remote_state"]);
  });

  it("re-applies the Signature only when there is one", async () => {
    freshPage();
    let applied = 0;
    provideHearing({ applyPersonalization: async () => void applied++ });
    await handleRemoteCommand({ action: "apply_signature" });
    expect(applied).toBe(0);
    provideHearing({ hasPersonalization: () => true });
    await handleRemoteCommand({ action: "apply_signature" });
    expect(applied).toBe(1);
  });

  it("hands rooms and arrangements to the spatial operations", async () => {
    freshPage();
    const seen: string[] = [];
    provideSpatial({
      applyEnvironment: async (id) => (seen.push(`room ${id}`), true),
      applyArrangement: async (id) => void seen.push(`arrangement ${id}`),
    });
    await handleRemoteCommand({ action: "apply_room", id: "hall" });
    await handleRemoteCommand({ action: "apply_arrangement", id: "surround51" });
    await handleRemoteCommand({ action: "apply_room" });
    expect(seen).toEqual(["room hall", "arrangement surround51"]);
  });
});

describe("remote state", () => {
  it("builds the document with its members in order", () => {
    freshPage({}, {
      kq_active_profile: JSON.stringify({ profile_name: "Mine", explanation: "", bands: [{ freq: 1, gain_db: 2, q: 3 }] }),
      kq_volume: "35",
    });
    provideSpatial({
      arrangementLabels: () => [{ id: "stereo", label: "Stereo" }],
      rooms: () => [{ id: "my-room", name: "My room" }],
    });
    const doc = remoteStateDocument();
    expect(Object.keys(doc)).toEqual([
      "profileName", "bands", "theme", "signature", "env", "arrangement", "arrangements",
      "volume", "nowPlaying", "hasSignature", "presets", "rooms",
    ]);
    expect(doc).toEqual({
      profileName: "Mine",
      bands: [{ freq: 1, gain_db: 2, q: 3 }],
      theme: "terracotta-light",
      signature: null,
      env: null,
      arrangement: "Stereo",
      arrangements: [{ id: "stereo", label: "Stereo" }],
      volume: 35,
      nowPlaying: null,
      hasSignature: false,
      presets: [],
      rooms: [{ id: "my-room", name: "My room" }],
    });
  });

  it("starts once, publishes every 3 s with the latest now-playing, and stops", async () => {
    vi.useFakeTimers();
    const fake = freshPage({ remote_start: INFO });
    expect(await startRemote()).toEqual(INFO);
    expect(await startRemote()).toEqual(INFO);
    expect(localStorage.getItem("kq_remote_enabled")).toBe("1");
    expect(fake.listenerCount("remote-cmd")).toBe(1);
    window.dispatchEvent(new CustomEvent("kq:now-playing", { detail: { title: "T", artist: "A", playing: true } }));
    const before = argsOf(fake, "set_remote_state").length;
    await vi.advanceTimersByTimeAsync(3000);
    const published = argsOf(fake, "set_remote_state");
    expect(published.length).toBe(before + 1);
    expect(JSON.parse(published.at(-1)!.stateJson as string).nowPlaying).toEqual({ title: "T", artist: "A", playing: true });

    fake.emit("remote-cmd", { action: "set_volume", value: 20 });
    await vi.advanceTimersByTimeAsync(0);
    expect(argsOf(fake, "set_remote_state").length).toBe(before + 2);

    await stopRemote();
    await vi.advanceTimersByTimeAsync(9000);
    expect(argsOf(fake, "set_remote_state").length).toBe(before + 2);
    expect(localStorage.getItem("kq_remote_enabled")).toBe("0");
    expect(names(fake).at(-1)).toBe("remote_stop");
  });

  it("a rejected start answers null and leaves the switch off", async () => {
    freshPage({ remote_start: { reject: "port in use" } });
    expect(await startRemote()).toBeNull();
    await settle();
    expect(localStorage.getItem("kq_remote_enabled")).toBeNull();
  });

  it.each([
    [INFO, INFO.hosts],
    [{ host: "192.168.1.5", port: 47216, token: "x" }, ["192.168.1.5"]],
  ])("pairing code text for %j carries hosts %j", (info, hosts) => {
    expect(JSON.parse(pairingText(info))).toEqual({ v: 2, app: "ondara", host: info.host, hosts, port: info.port, token: info.token });
  });
});
