import { listen } from "../bridge/bridge";
import type { AudioLevels } from "./beat";

// The latest "audio-levels" snapshot, shared by the room views.

let latest: AudioLevels = {};
const handlers = new Set<(levels: AudioLevels) => void>();
let unlisten: (() => void) | null = null;

export const latestLevels = () => latest;

export function onLevels(handler: (levels: AudioLevels) => void): () => void {
  handlers.add(handler);
  unlisten ??= listen<AudioLevels>("audio-levels", (levels) => {
    latest = levels && typeof levels === "object" ? levels : {};
    for (const h of handlers) h(latest);
  });
  return () => {
    handlers.delete(handler);
    if (handlers.size === 0 && unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}
