import { afterEach, describe, expect, it } from "vitest";
import { currentToasts } from "../shell/toast";
import { argsOf, freshPage, names } from "../testing/fresh_page";
import { installFakeSpatialEngine } from "../testing/fake_spatial_engine";
import { applyArrangement, captureArrangement, restoreArrangement } from "./arrangements";
import { builtInEnvironment } from "./environment_table";
import { applyEnvironment, copyToCustomRoom, describeEnvironment, loadCustomRooms, saveCustomRoom } from "./environments";
import { applyPreset } from "./mixer";
import { saveArrangementToRoom, restoreRoomAtStartup } from "./room_startup";
import { forgetSpatial } from "./forget";
import { getRoomArrangement } from "./room_mixes";

function engine(answers = {}, stored: Record<string, string | undefined> = {}) {
  const fake = freshPage(answers, stored);
  installFakeSpatialEngine();
  return fake;
}

async function engineList(): Promise<Array<Record<string, unknown>>> {
  return JSON.parse((await window.__ONDARA__!.invoke("get_all_sources", {})) as string);
}

afterEach(() => forgetSpatial());

describe("environments", () => {
  it("applies a built-in room with its JSON in the engine's key order; an unknown id sends nothing", async () => {
    const fake = engine();
    expect(await applyEnvironment("nope")).toBe(false);
    expect(fake.calls).toEqual([]);
    expect(await applyEnvironment("recording-studio")).toBe(true);
    const [sent] = argsOf(fake, "set_virtual_room");
    const d = 2 * Math.cos(Math.PI / 6);
    expect(sent.roomJson).toBe(
      '{"width":9,"length":7,"height":3.5,"absorption":{"walls":"panel","floor":"wood","ceiling":"plaster"},' +
        '"listener":{"x":4.5,"y":3.5,"z":1.7,"azimuth":0},' +
        `"sources":[{"id":0,"x":3.5,"y":${3.5 + d},"z":1.2,"gain":1},{"id":1,"x":5.5,"y":${3.5 + d},"z":1.2,"gain":1}],` +
        '"objects":[{"name":"console","x":3,"y":5.4,"z":0,"w":3,"l":1,"h":0.85,"material":"wood"},' +
        '{"name":"sofa","x":3,"y":0.3,"z":0,"w":3,"l":1,"h":0.85,"material":"fabric"},' +
        '{"name":"rack left","x":0.3,"y":5.8,"z":0,"w":0.6,"l":0.7,"h":1.8,"material":"wood"},' +
        '{"name":"rack right","x":8.1,"y":5.8,"z":0,"w":0.6,"l":0.7,"h":1.8,"material":"wood"},' +
        '{"name":"window","x":2,"y":6.9,"z":0.9,"w":5,"l":0.05,"h":1.4,"material":"glass"},' +
        '{"name":"speaker stand","x":0.5,"y":2.5,"z":0,"w":0.5,"l":0.5,"h":1.2,"material":"wood"},' +
        '{"name":"speaker stand","x":8,"y":2.5,"z":0,"w":0.5,"l":0.5,"h":1.2,"material":"wood"},' +
        '{"name":"cloud","x":1,"y":1,"z":3.3,"w":3.5,"l":3,"h":0.15,"material":"panel"},' +
        '{"name":"cloud","x":4.5,"y":1,"z":3.3,"w":3.5,"l":3,"h":0.15,"material":"panel"}]}',
    );
    expect(localStorage.getItem("kq_active_env_id")).toBe("recording-studio");
    expect(localStorage.getItem("kq_active_env")).toBe("Recording Studio");
    await applyEnvironment("concert-hall");
    await applyEnvironment("recording-studio");
    expect(JSON.parse(localStorage.getItem("kq_room_history")!)).toEqual(["recording-studio", "concert-hall"]);
  });

  it("a room the engine refuses changes no storage and says why", async () => {
    const fake = engine({ set_virtual_room: { reject: "room dimensions must be positive" } }, { kq_active_env_id: "outdoor" });
    let applied = 0;
    window.addEventListener("kq-room-applied", () => applied++);
    expect(await applyEnvironment("concert-hall")).toBe(false);
    expect(localStorage.getItem("kq_active_env_id")).toBe("outdoor");
    expect(localStorage.getItem("kq_active_room")).toBeNull();
    expect(applied).toBe(0);
    expect(names(fake)).toEqual(["set_virtual_room"]);
    expect(currentToasts().at(-1)).toMatchObject({ title: "This room could not be applied", message: "room dimensions must be positive" });
  });

  it("saves, copies and describes custom rooms", () => {
    engine();
    const room = builtInEnvironment("screening-room")!.room;
    const a = saveCustomRoom("  Den ", room);
    const b = saveCustomRoom("", room);
    expect(b.id).not.toBe(a.id);
    expect(loadCustomRooms().map((r) => r.name)).toEqual(["Your Room", "Den"]);
    // An id missing from the list goes first; an existing id is replaced in place.
    saveCustomRoom("Lost", room, "custom-gone");
    saveCustomRoom("Den 2", room, a.id);
    expect(loadCustomRooms().map((r) => r.name)).toEqual(["Lost", "Your Room", "Den 2"]);
    saveCustomRoom("Recording Studio 2", room);
    saveCustomRoom("Recording Studio 3", room);
    expect(copyToCustomRoom("Recording Studio", room).name).toBe("Recording Studio 4");
    expect(describeEnvironment("custom-gone")).toEqual({ id: "custom-gone", name: "Lost", sub: "Custom · 6×8×2.8m" });
    expect(describeEnvironment("concert-hall")?.sub).toBe("A grand hall. Wide sound with a long, smooth echo.");
  });

  it.each([
    ["not JSON", "{oops"],
    ["not a list", '{"id":"custom-1"}'],
    ["a height of 0", '[{"id":"custom-1","name":"Flat","room":{"width":4,"length":4,"height":0}}]'],
    ["a height of NaN", '[{"id":"custom-1","name":"Odd","room":{"width":4,"length":4,"height":"NaN"}}]'],
    ["a foreign id", '[{"id":"concert-hall","name":"Fake","room":{"width":4,"length":4,"height":3}}]'],
  ])("stored custom rooms holding %s read as none", (_, text) => {
    engine({}, { kq_custom_rooms: text });
    expect(loadCustomRooms()).toEqual([]);
  });
});

describe("arrangements", () => {
  it("builds The Ondara in table order with its gains and roles", async () => {
    engine();
    expect(await applyArrangement("ondara")).toBe(13);
    const list = await engineList();
    expect(list.map((s) => s.name)).toEqual([
      "Center", "Left", "Right", "Wide L", "Wide R", "Side L", "Side R", "Rear L", "Rear R",
      "Top Front L", "Top Front R", "Top Rear L", "Top Rear R",
    ]);
    expect(list.map((s) => s.gain).filter((g) => g !== 1)).toEqual([0.3, 0.3, 0.4, 0.4, 0.3, 0.3, 0.25, 0.25]);
    expect(list[9].role).toBe("height_l");
    expect(localStorage.getItem("kq_arrangement")).toBe("The Ondara");
    expect(await applyArrangement("nope")).toBe(0);
  });

  it("a picker label restores as the start-up table's layout", async () => {
    const fake = engine({}, { kq_arrangement: "In The Round" });
    await restoreRoomAtStartup();
    const places = argsOf(fake, "set_source_3d_position");
    expect(places).toHaveLength(8);
    expect(places.every((p) => p.distance === 2.2)).toBe(true);
    // Roles are inferred from the names.
    expect(argsOf(fake, "create_audio_source")[0]).toEqual({ name: "Front L", sourceType: "mono", channelRole: "direct_l" });
  });

  it("carries the last session's tones to the rebuilt sources where the names match", async () => {
    const last = [{ id: 7, name: "Left" }, { id: 8, name: "Right" }, { id: 9, name: "Gone" }];
    const fake = engine({}, {
      brelvantine_sources: JSON.stringify(last),
      kq_arrangement: "Stereo",
      kq_source_eq_7: "[2,0,0,-4]",
      kq_source_reverb_8: "0.3",
      kq_source_eq_0: "[9,9,9,9]",
    });
    await restoreRoomAtStartup();
    expect(argsOf(fake, "set_source_eq")).toEqual([{ sourceId: 0, gainsDb: [2, 0, 0, -4] }]);
    expect(argsOf(fake, "set_source_reverb_send")).toEqual([{ sourceId: 1, amount: 0.3 }]);
    expect(localStorage.getItem("kq_source_eq_0")).toBe("[2,0,0,-4]");
  });

  it("restores a snapshot: flat tones send nothing, others land under the new id", async () => {
    const fake = engine({}, { kq_source_eq_0: "[5,5,5,5]", kq_source_reverb_1: "0.2" });
    await restoreArrangement({
      label: "Mine",
      sources: [
        { name: "Voice", azimuth: 10, elevation: 0, distance: 2, gain: 0.5, muted: true, eq: [0, 0, 0.05, 0] },
        { name: "Sub", azimuth: 0, elevation: 0, distance: 2, gain: 1, muted: false, eq: [3, 0, 0, 0], reverbSend: 0.4 },
      ],
      depth: 0.7,
    });
    expect(argsOf(fake, "set_source_eq")).toEqual([{ sourceId: 1, gainsDb: [3, 0, 0, 0] }]);
    expect(argsOf(fake, "set_source_mute")).toEqual([{ sourceId: 0, muted: true }]);
    expect(argsOf(fake, "create_audio_source")[1].channelRole).toBe("lfe");
    // Ids restart: source 0's old tone and source 1's old send are gone.
    expect(localStorage.getItem("kq_source_eq_0")).toBeNull();
    expect(localStorage.getItem("kq_source_reverb_1")).toBe("0.4");
    expect(localStorage.getItem("kq_reverb_amount")).toBe("0.7");
    expect(localStorage.getItem("kq_arrangement")).toBe("Mine");
    const snapshot = await captureArrangement("Mine");
    expect(snapshot.sources.map((s) => [s.name, s.muted, s.eq, s.reverbSend])).toEqual([
      ["Voice", true, [0, 0, 0, 0], 1],
      ["Sub", false, [3, 0, 0, 0], 0.4],
    ]);
    expect(typeof snapshot.savedAt).toBe("string");
  });

  it("saving to a built-in room makes a numbered copy and makes it active", async () => {
    engine({}, { kq_active_env_id: "recording-studio", kq_arrangement: "Stereo" });
    await applyArrangement("stereo");
    expect(await saveArrangementToRoom()).toEqual({ text: "Saved as Recording Studio 2", ms: 2200 });
    const copy = loadCustomRooms()[0];
    expect(localStorage.getItem("kq_active_env_id")).toBe(copy.id);
    expect(getRoomArrangement(copy.id)?.sources).toHaveLength(2);
    expect(await saveArrangementToRoom()).toEqual({ text: "Saved to Recording Studio 2", ms: 2200 });
    localStorage.removeItem("kq_active_env_id");
    expect((await saveArrangementToRoom()).text).toBe("Pick a room first");
  });

  it("a phone apply arriving during a picker apply leaves exactly the later arrangement", async () => {
    engine();
    const picker = applyPreset("theOndara");
    const phone = applyArrangement("surround51");
    await Promise.all([picker, phone]);
    expect((await engineList()).map((s) => s.name)).toEqual(["Left", "Right", "Center", "Surround L", "Surround R"]);
  });

  it.each([
    ["not JSON", "{"],
    ["a height of 0", '{"width":4,"length":4,"height":0}'],
    ["NaN sizes", '{"width":"NaN","length":4,"height":3}'],
  ])("a stored active room holding %s is no room at start-up", async (_, text) => {
    const fake = engine({}, { kq_active_room: text, kq_room_arrangements: "[1,2" });
    await restoreRoomAtStartup();
    expect(names(fake)).not.toContain("set_virtual_room");
    expect(localStorage.getItem("kq_arrangement")).toBe("Stereo");
  });

  it("a stored room mix with broken numbers places its sources with finite ones", async () => {
    const room = { width: 6, length: 5, height: 3, absorption: { walls: "wood", floor: "wood", ceiling: "wood" } };
    const fake = engine({}, {
      kq_active_room: JSON.stringify(room),
      kq_active_env_id: "custom-x",
      kq_room_arrangements: JSON.stringify({
        "custom-x": { label: "Mine", sources: [{ name: "A", azimuth: null, elevation: "up", distance: -1 }, { name: "B", azimuth: 30, distance: 0 }] },
      }),
    });
    await restoreRoomAtStartup();
    expect(argsOf(fake, "set_source_3d_position")).toEqual([
      { sourceId: 0, azimuth: 0, elevation: 0, distance: 2 },
      { sourceId: 1, azimuth: 30, elevation: 0, distance: 2 },
    ]);
  });
});
