import { invokeQuietly } from "../bridge/bridge";
import { hearing } from "../neighbours/hearing";
import { type ContentKindRoom, readContentRooms } from "../options/content_rooms";
import type { ContentKind } from "../options/listening_options";
import { toast } from "../shell/toast";
import { applyChanges } from "../sound_state/sound_state";
import { describeEnvironment } from "../spatial/environments";
import { readText } from "../store/local";
import { analysisContent, asContentTags, contentGroup, roomKind } from "./content_kind";
import { listenerIsEditing, stopWatchingEditing, watchEditing } from "./editing";

// Every 2 s reads what is playing and lets the sound follow it: the stage's
// program and the speech clarity on every reading, the listener's room for
// videos or music once per change of the content kind.

export const CONDUCTOR_PERIOD_MS = 2000;
// A kind counts once it was read this many times in a row, so one odd
// reading in a song never moves the room.
const CONFIRMATIONS = 2;

const WHAT: Record<ContentKindRoom, string> = { video: "a video or talk", music: "music" };

let timer: ReturnType<typeof setTimeout> | null = null;
// A stop ends the chain of readings even while one is under way.
let run = 0;
let candidate: ContentKind = null;
let seen = 0;
let group: ContentKind = null;

async function moveRoom(kind: ContentKindRoom): Promise<void> {
  const id = readContentRooms()[kind];
  if (!id || readText("kq_active_env_id") === id) return;
  const record = await applyChanges({ room: id }, "conductor", { reason: `content ${kind}` });
  // A room the engine refused stays unapplied; applying it said so already.
  if (!record || record.after.room !== id) return;
  const described = describeEnvironment(id);
  if (described) toast.info(`Moved to ${described.name} for ${WHAT[kind]}`, { message: described.sub });
}

// One reading; answers once the room, the stage and the clarity had theirs.
export async function conductOnce(): Promise<void> {
  if (listenerIsEditing()) return;
  const tags = asContentTags(await invokeQuietly("get_content_tags"));
  const content = analysisContent(await invokeQuietly("get_track_analysis"));
  if (listenerIsEditing()) return;
  const heard = contentGroup(tags, content);
  if (heard !== candidate) {
    candidate = heard;
    seen = 0;
  }
  seen++;
  if (heard !== null && heard !== group && seen >= CONFIRMATIONS) {
    group = heard;
    const kind = roomKind(heard);
    if (kind) await moveRoom(kind);
  }
  if (tags) await hearing.followStageTags(tags);
  await hearing.followSpeech(tags, group);
}

// The next reading is planned once this one is done, so a slow answer is
// never overtaken by the next reading.
async function tick(mine: number): Promise<void> {
  try {
    await conductOnce();
  } catch (error) {
    console.log("[ondara] conductor reading failed", error);
  }
  if (mine === run) timer = setTimeout(() => void tick(mine), CONDUCTOR_PERIOD_MS);
}

export function startConductor(): void {
  if (timer !== null) return;
  watchEditing();
  const mine = ++run;
  timer = setTimeout(() => void tick(mine), CONDUCTOR_PERIOD_MS);
}

// Tests start every case as a fresh page load.
export function stopConductor(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  run++;
  candidate = null;
  seen = 0;
  group = null;
  stopWatchingEditing();
}
