import { describe, expect, it } from "vitest";
import { provideHearing } from "../neighbours/hearing";
import { provideSpatial } from "../neighbours/spatial";
import type { ContentKind } from "../options/listening_options";
import { currentToasts } from "../shell/toast";
import { argsOf, freshPage } from "../testing/fresh_page";
import { applyEnvironment } from "../spatial/environments";
import { conductOnce } from "./conductor";
import { type ContentTags, contentGroup } from "./content_kind";

const tags = (speech: number, music: number, singing = 0, rap = 0, silent = false): ContentTags => ({ speech, music, singing, rap, silent });
const SPEECH = { speech: 0.7, music: 0.1, singing: 0, rap: 0, at_secs: 3, infer_ms: 4, silent: false };
const MUSIC = { speech: 0.05, music: 0.8, singing: 0.1, rap: 0, at_secs: 5, infer_ms: 4, silent: false };

describe("content group", () => {
  it.each<[string, ContentTags | null, string | null, ContentKind]>([
    ["speech ranked above music", tags(0.3, 0.2), "music", "voice"],
    ["music ranked above speech", tags(0.2, 0.5), "speech", "music"],
    ["singing makes speech music", tags(0.9, 0.1, 0.3), null, "music"],
    ["rap makes speech music", tags(0.9, 0.1, 0, 0.35), null, "music"],
    ["equal scores read as music", tags(0.4, 0.4), null, "music"],
    ["scores too low: the class decides", tags(0.05, 0.02), "music", "music"],
    ["silent tags: the class decides", tags(0, 0, 0, 0, true), "speech_over_music", "voice"],
    ["no tagger, speech", null, "speech", "voice"],
    ["no tagger, silence", null, "silence", null],
    ["nothing read", null, null, null],
  ])("%s", (_, t, content, group) => {
    expect(contentGroup(t, content)).toBe(group);
  });
});

let toastsBefore = 0;
// Toasts of earlier cases may still show: only this case's count.
const newToasts = () => currentToasts().filter((t) => t.id > toastsBefore);

function page(answers: Record<string, unknown>, rooms: Record<string, string>) {
  toastsBefore = Math.max(0, ...currentToasts().map((t) => t.id));
  const fake = freshPage(answers, { kq_content_rooms: JSON.stringify(rooms) });
  provideSpatial({ applyEnvironment });
  const heard: Array<[string, unknown, unknown]> = [];
  provideHearing({
    followStageTags: async (t) => void heard.push(["stage", t.speech, null]),
    followSpeech: async (t, group) => void heard.push(["speech", t?.speech ?? null, group]),
  });
  return { fake, heard };
}

async function readings(n: number): Promise<void> {
  for (let i = 0; i < n; i++) await conductOnce();
}

describe("the conductor", () => {
  it("moves to the kind's room once it is read twice in a row, once per change", async () => {
    const { fake, heard } = page({ get_content_tags: SPEECH, get_track_analysis: { content: "music" } }, { video: "screening-room", music: "concert-hall" });
    await readings(1);
    expect(argsOf(fake, "set_virtual_room")).toEqual([]);
    // The stage follows every reading; the clarity gets no group before one is confirmed.
    expect(heard).toEqual([["stage", 0.7, null], ["speech", 0.7, null]]);
    await readings(3);
    expect(argsOf(fake, "set_virtual_room")).toHaveLength(1);
    expect(localStorage.getItem("kq_active_env_id")).toBe("screening-room");
    expect(heard.at(-1)).toEqual(["speech", 0.7, "voice"]);
    expect(newToasts().map((t) => [t.title, t.message])).toEqual([
      ["Moved to Screening Room for a video or talk", "A home theatre. Voices stay clear and close."],
    ]);

    // One odd reading moves nothing; two do.
    fake.setAnswers("get_content_tags", [MUSIC, SPEECH]);
    await readings(3);
    expect(argsOf(fake, "set_virtual_room")).toHaveLength(1);
    fake.setAnswer("get_content_tags", MUSIC);
    await readings(4);
    expect(argsOf(fake, "set_virtual_room")).toHaveLength(2);
    expect(localStorage.getItem("kq_active_env_id")).toBe("concert-hall");
    expect(heard.at(-1)).toEqual(["speech", 0.05, "music"]);

    // Silence keeps the room: coming back to music is no change.
    fake.setAnswer("get_content_tags", { ...MUSIC, speech: 0, music: 0, singing: 0, silent: true });
    fake.setAnswer("get_track_analysis", { content: "silence" });
    await readings(3);
    fake.setAnswer("get_content_tags", MUSIC);
    await readings(3);
    expect(argsOf(fake, "set_virtual_room")).toHaveLength(2);
  });

  it("without a tagger follows the analysers' class and passes no tags", async () => {
    const { fake, heard } = page({ get_content_tags: null, get_track_analysis: { content: "speech_over_music" } }, { video: "screening-room" });
    await readings(2);
    expect(argsOf(fake, "set_virtual_room")).toHaveLength(1);
    expect(heard).toEqual([["speech", null, null], ["speech", null, "voice"]]);
  });

  it("leaves the room alone when the kind has none or it already plays", async () => {
    const { fake } = page({ get_content_tags: MUSIC }, { video: "screening-room" });
    await readings(3);
    fake.setAnswer("get_content_tags", SPEECH);
    localStorage.setItem("kq_active_env_id", "screening-room");
    await readings(3);
    expect(argsOf(fake, "set_virtual_room")).toEqual([]);
    expect(newToasts()).toEqual([]);
  });

  it("a room the engine cannot apply is tried once per change, with no notice of a move", async () => {
    const { fake } = page(
      { get_content_tags: SPEECH, set_virtual_room: { reject: "Command set_virtual_room not found" } },
      { video: "screening-room" },
    );
    await readings(6);
    expect(argsOf(fake, "set_virtual_room")).toHaveLength(1);
    expect(localStorage.getItem("kq_active_env_id")).toBeNull();
    expect(newToasts().map((t) => t.title)).toEqual(["This room could not be applied"]);
  });
});
