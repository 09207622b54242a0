import { invoke } from "../bridge/bridge";
import { NOW_PLAYING_EVENT } from "../remote/remote";
import { dispatch } from "../store/events";
import { isRecord } from "../store/local";

export const NOW_PLAYING_POLL_MS = 2000;

export interface NowPlaying {
  title: string;
  artist: string;
  playing: boolean;
  // Only an inline image: the page loads nothing from elsewhere.
  thumb: string | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

function isInlineImage(value: unknown): value is string {
  return typeof value === "string" && /^data:image\/[a-z0-9.+-]+;base64,/i.test(value);
}

// Reads the system's media session. A thumbnail marked unchanged keeps the
// previous picture.
export async function readNowPlaying(previous: NowPlaying | null): Promise<NowPlaying | null> {
  let info: unknown = null;
  try {
    info = await invoke<unknown>("get_now_playing");
  } catch {
    info = null;
  }
  if (!isRecord(info)) {
    dispatch(NOW_PLAYING_EVENT, null);
    return null;
  }
  const next: NowPlaying = {
    title: text(info.title),
    artist: text(info.artist),
    playing: info.playing === true,
    thumb: info.art_unchanged === true ? (previous?.thumb ?? null) : isInlineImage(info.thumb) ? info.thumb : null,
  };
  dispatch(NOW_PLAYING_EVENT, { title: next.title, artist: next.artist, playing: next.playing });
  return next;
}

export function titleLine(track: NowPlaying | null): string {
  if (!track || !track.title) return "Nothing playing";
  return track.artist ? `${track.title} by ${track.artist}` : track.title;
}
