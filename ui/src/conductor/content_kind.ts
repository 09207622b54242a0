import type { ContentKindRoom } from "../options/content_rooms";
import type { ContentKind } from "../options/listening_options";

// What the tagger heard in the last seconds of captured audio
// (get_content_tags), each score 0..1.
export interface ContentTags {
  speech: number;
  music: number;
  singing: number;
  rap: number;
  silent: boolean;
}

// Singing or rap at this score counts as music, however speech-like.
const SUNG = 0.3;
// Below this neither score says anything: the analysers' class decides.
const HEARD = 0.1;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function asContentTags(answer: unknown): ContentTags | null {
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as Record<string, unknown>;
  if (!finite(a.speech) || !finite(a.music) || !finite(a.singing) || !finite(a.rap)) return null;
  return { speech: a.speech, music: a.music, singing: a.singing, rap: a.rap, silent: a.silent === true };
}

// The analysers' content class of the processed output (get_track_analysis).
export function analysisContent(answer: unknown): string | null {
  if (typeof answer !== "object" || answer === null) return null;
  const content = (answer as Record<string, unknown>).content;
  return typeof content === "string" ? content : null;
}

// "voice" for speech and talk over music, "music" for music, singing and
// rap, null for silence or when neither reading says anything. The tags rank
// speech against music more reliably than the class guesses it; the class
// speaks when the tagger is unavailable or heard too little.
export function contentGroup(tags: ContentTags | null, content: string | null): ContentKind {
  if (tags && !tags.silent) {
    if (Math.max(tags.singing, tags.rap) >= SUNG) return "music";
    if (Math.max(tags.speech, tags.music) >= HEARD) return tags.speech > tags.music ? "voice" : "music";
  }
  if (content === "speech" || content === "speech_over_music") return "voice";
  if (content === "music") return "music";
  return null;
}

export function roomKind(group: ContentKind): ContentKindRoom | null {
  if (group === "voice") return "video";
  if (group === "music") return "music";
  return null;
}
