import { invokeQuietly, listen } from "../bridge/bridge";
import { isRecord } from "../store/local";
import { toggleAB } from "./operations";
import { toggleMute } from "./volume";

// System-wide shortcuts, registered with the desktop shell; presses arrive
// as the backend event "shortcut".
export const GLOBAL_SHORTCUTS: Record<string, () => Promise<void>> = {
  "CommandOrControl+Shift+A": toggleAB,
  "CommandOrControl+Shift+M": toggleMute,
};

export function onShortcut(payload: unknown): void {
  if (!isRecord(payload) || payload.state !== "Pressed" || typeof payload.shortcut !== "string") return;
  const action = GLOBAL_SHORTCUTS[payload.shortcut];
  if (action) void action();
}

export function registerGlobalShortcuts(): () => void {
  const unlisten = listen("shortcut", onShortcut);
  for (const shortcut of Object.keys(GLOBAL_SHORTCUTS)) {
    void invokeQuietly("shell_shortcut_register", { shortcut });
  }
  return () => {
    unlisten();
    for (const shortcut of Object.keys(GLOBAL_SHORTCUTS)) {
      void invokeQuietly("shell_shortcut_unregister", { shortcut });
    }
  };
}
