import { describe, expect, it } from "vitest";
import { freshPage } from "../testing/fresh_page";
import { forgetContentRoomEnv, readContentRooms, setContentRoom } from "./content_rooms";

describe("content rooms", () => {
  it.each([
    [undefined, {}],
    ["not json", {}],
    [JSON.stringify({ music: "hall", video: "cinema" }), { music: "hall", video: "cinema" }],
    [JSON.stringify({ speech_over_music: "studio" }), { video: "studio" }],
    [JSON.stringify({ speech: "booth", music: 4 }), { video: "booth" }],
  ])("%s reads as %j", (stored, rooms) => {
    freshPage({}, { kq_content_rooms: stored });
    expect(readContentRooms()).toEqual(rooms);
  });

  it("sets, clears and forgets an environment for every kind", () => {
    freshPage({}, { kq_content_rooms: JSON.stringify({ speech: "hall" }) });
    setContentRoom("music", "hall");
    expect(readContentRooms()).toEqual({ video: "hall", music: "hall" });
    setContentRoom("video", null);
    expect(readContentRooms()).toEqual({ music: "hall" });
    setContentRoom("video", "club");
    forgetContentRoomEnv("hall");
    expect(JSON.parse(localStorage.getItem("kq_content_rooms")!)).toEqual({ video: "club" });
  });
});
