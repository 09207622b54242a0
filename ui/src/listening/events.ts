import { invoke, invokeQuietly } from "../bridge/bridge";
import { readText, isRecord } from "../store/local";

// The listening diary: one JSON line per event in the backend's log.

export const DEBOUNCE_MS = 900;

let currentOrigin = "user";
const debounced = new Map<string, ReturnType<typeof setTimeout>>();

export function listeningOrigin(): string {
  return currentOrigin;
}

// Runs work with the given origin on every event it logs, restoring the
// previous origin afterwards even when the work fails.
export async function withOrigin<T>(origin: string, work: () => Promise<T> | T): Promise<T> {
  const previous = currentOrigin;
  currentOrigin = origin;
  try {
    return await work();
  } finally {
    currentOrigin = previous;
  }
}

async function playingTrack(): Promise<{ title: unknown; artist: unknown } | null> {
  try {
    const info = await invoke<unknown>("get_now_playing");
    return isRecord(info) ? { title: info.title ?? null, artist: info.artist ?? null } : null;
  } catch {
    return null;
  }
}

export async function logListeningEvent(type: string, fields: Record<string, unknown> = {}): Promise<void> {
  if (readText("kq_listen_log") === "0") return;
  const origin = currentOrigin;
  const t = Date.now();
  const track = await playingTrack();
  // Context members come last and win over an event field of the same name.
  const event = {
    type,
    origin,
    ...fields,
    t,
    track,
    profile: readText("kq_active_app_profile"),
    env: readText("kq_active_env"),
    arrangement: readText("kq_arrangement"),
  };
  await invokeQuietly("log_listening_event", { eventJson: JSON.stringify(event) });
}

// Per type, only the last call within the quiet time is logged.
export function logListeningEventDebounced(type: string, fields: Record<string, unknown> = {}): void {
  const origin = currentOrigin;
  const previous = debounced.get(type);
  if (previous !== undefined) clearTimeout(previous);
  debounced.set(
    type,
    setTimeout(() => {
      debounced.delete(type);
      void withOrigin(origin, () => logListeningEvent(type, fields));
    }, DEBOUNCE_MS),
  );
}

export async function clearListeningLog(): Promise<void> {
  await invokeQuietly("clear_listening_log");
}
