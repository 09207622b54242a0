import { isRecord, readJson, writeJson } from "../store/local";

// Which environment plays for each kind of content, as the listener chose.

export type ContentKindRoom = "video" | "music";
export type ContentRooms = Partial<Record<ContentKindRoom, string>>;

const KEY = "kq_content_rooms";

// Older versions stored speech under its own names; it counts as video.
const VIDEO_NAMES = ["video", "speech_over_music", "speech"];

export function readContentRooms(): ContentRooms {
  const stored = readJson<unknown>(KEY, null);
  if (!isRecord(stored)) return {};
  const rooms: ContentRooms = {};
  const video = VIDEO_NAMES.map((name) => stored[name]).find((id) => typeof id === "string");
  if (typeof video === "string") rooms.video = video;
  if (typeof stored.music === "string") rooms.music = stored.music;
  return rooms;
}

export function setContentRoom(kind: ContentKindRoom, envId: string | null): void {
  const rooms = readContentRooms();
  if (envId) rooms[kind] = envId;
  else delete rooms[kind];
  writeJson(KEY, rooms);
}

// A deleted environment plays for no kind any more.
export function forgetContentRoomEnv(envId: string): void {
  const rooms = readContentRooms();
  for (const kind of Object.keys(rooms) as ContentKindRoom[]) if (rooms[kind] === envId) delete rooms[kind];
  writeJson(KEY, rooms);
}
