import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { freshPage, settle } from "../testing/fresh_page";
import { installFakeSpatialEngine } from "../testing/fake_spatial_engine";
import { applyArrangement } from "./arrangements";
import { builtInEnvironments } from "./environment_table";
import { applyRoom } from "./environments";
import { forgetSpatial } from "./forget";
import { customRoom } from "./pages/CustomRoomDialog";
import { startWorkspace } from "./workspace";

// The engine's loudness test (tests/integration/audio/room_level_test.cpp)
// replays what this interface sends for every room and for the stereo and
// 5.1 arrangements, from tests/fixtures/rooms/interface_rooms.json; this
// keeps that file what the interface really sends.

type Call = [name: string, args: Record<string, unknown>];
const ENGINE_CHANGES = new Set([
  "set_virtual_room",
  "set_room_material",
  "set_reverb_amount",
  "set_object_spread",
  "set_listener_position",
  "create_audio_source",
  "set_source_3d_position",
  "set_source_gain",
]);

async function sentBy(work: () => Promise<unknown>): Promise<Call[]> {
  const fake = freshPage();
  installFakeSpatialEngine();
  await startWorkspace();
  await settle();
  fake.calls.length = 0;
  await work();
  await settle();
  return fake.calls.filter((c) => ENGINE_CHANGES.has(c.name)).map((c): Call => [c.name, c.args]);
}

afterEach(() => forgetSpatial());

describe("the rooms and arrangements the engine's loudness test replays", () => {
  it("are the commands the interface sends", async () => {
    const rooms: Array<{ id: string; name: string; calls: Call[] }> = [];
    for (const env of builtInEnvironments) {
      rooms.push({ id: env.id, name: env.name, calls: await sentBy(() => applyRoom(env)) });
    }
    // The largest, most reverberant room the custom-room dialog makes.
    const custom = { id: "custom-hall", name: "Concrete hall", room: customRoom(20, 25, 12, "concrete") };
    rooms.push({ id: custom.id, name: custom.name, calls: await sentBy(() => applyRoom(custom, "concrete")) });
    const arrangements: Record<string, Call[]> = {};
    for (const key of ["stereo", "surround51"]) arrangements[key] = await sentBy(() => applyArrangement(key));
    const actual = { rooms, arrangements };
    // Vitest runs in ui/.
    const path = resolve(process.cwd(), "../tests/fixtures/rooms/interface_rooms.json");
    expect(JSON.parse(readFileSync(path, "utf8"))).toEqual(actual);
  });
});
