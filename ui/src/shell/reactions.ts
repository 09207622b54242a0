import { listen } from "../bridge/bridge";
import { REMOTE_VOLUME_EVENT } from "../capture/endpoint_volume";
import { hearing } from "../neighbours/hearing";
import { ARRANGEMENT_EVENT } from "../neighbours/spatial";
import { applyAppProfile, findAppProfile } from "../options/app_profiles";
import { PROFILE_CHANGED_EVENT, readActiveProfile } from "../options/eq_profile";
import { applyCallMode } from "../options/listening_options";
import { SET_VOLUME_EVENT } from "../sound_state/sound_state";
import { onWindowEvent } from "../store/events";
import { readText } from "../store/local";
import { registerGlobalShortcuts } from "./global_shortcuts";
import { toggleAB } from "./operations";
import { resolveRoute, routeAtPosition } from "./routes";
import { shellState, updateShell } from "./shell_state";
import { toast } from "./toast";
import { type DefaultVolumeChange, followEndpointVolume, setVolume, toggleMute } from "./volume";

export const NAVIGATE_EVENT = "kq:navigate";
export const ENV_POLL_MS = 2000;

export function navigate(name: unknown): void {
  const route = resolveRoute(name);
  if (route) updateShell({ route });
}

export async function onTrayProfile(id: unknown): Promise<void> {
  const profile = findAppProfile(id);
  if (!profile) return;
  await applyAppProfile(profile);
  toast.info(`Switched to ${profile.name} profile`);
}

// The listener's volume follows first, in the order the events came: the
// hearing follows talk to the engine, and an echo taken up after them would
// be stale and set the endpoint back and forth.
export async function onDefaultVolumeChanged(change: DefaultVolumeChange | null): Promise<void> {
  followEndpointVolume(change);
  await hearing.recheckAssistVolume();
  await hearing.followVolumeForAssist();
  await hearing.followVolumeForStage();
}

function readEnvName(): string {
  const name = readText("kq_active_env");
  return !name || name === "Environments" ? "None" : name;
}

export function onKeyDown(event: KeyboardEvent): void {
  // Escape closes the settings with or without Ctrl.
  if (event.key === "Escape") {
    if (shellState().settingsOpen) updateShell({ settingsOpen: false });
    return;
  }
  if (!(event.ctrlKey || event.metaKey)) return;
  const key = event.key.toLowerCase();
  if (!event.shiftKey && key === ",") {
    event.preventDefault();
    updateShell({ settingsOpen: true });
  } else if (event.shiftKey && key === "m") {
    event.preventDefault();
    void toggleMute();
  } else if (event.shiftKey && key === "a") {
    event.preventDefault();
    void toggleAB();
  } else if (!event.shiftKey && /^[1-7]$/.test(key)) {
    const route = routeAtPosition(Number(key));
    if (route) {
      event.preventDefault();
      updateShell({ route });
    }
  } else if (!event.shiftKey && key === "r") {
    event.preventDefault();
    window.location.reload();
  }
}

// Everything the main window reacts to: window events from the interface's
// own modules, backend events, keys and focus. Answers the undo of all.
export function installRootReactions(): () => void {
  const undo: Array<() => void> = [];
  undo.push(onWindowEvent<number>(REMOTE_VOLUME_EVENT, (v) => void setVolume(v)));
  undo.push(onWindowEvent<number>(SET_VOLUME_EVENT, (v) => void setVolume(v)));
  undo.push(onWindowEvent<string>(ARRANGEMENT_EVENT, (label) => updateShell({ arrangement: label })));
  undo.push(onWindowEvent(NAVIGATE_EVENT, navigate));
  undo.push(onWindowEvent("kq:tab-guide-replay", () => updateShell({ route: "home" })));
  undo.push(onWindowEvent(PROFILE_CHANGED_EVENT, () => updateShell({ activeProfile: readActiveProfile() })));
  undo.push(onWindowEvent("ondara:account-changed", () => void applyCallMode()));
  undo.push(listen("tray-profile", (id) => void onTrayProfile(id)));
  undo.push(listen<DefaultVolumeChange | null>("default-volume-changed", (c) => void onDefaultVolumeChanged(c)));

  // The mini player is another window on the same storage.
  const onStorage = (event: StorageEvent) => {
    if (event.key === "kq_bypass_state") updateShell({ bypassed: event.newValue === "1" });
    const volume = event.key === "kq_volume" ? Number(event.newValue) : NaN;
    if (Number.isFinite(volume)) updateShell({ volume: Math.min(100, Math.max(0, Math.round(volume))) });
  };
  window.addEventListener("storage", onStorage);
  undo.push(() => window.removeEventListener("storage", onStorage));

  undo.push(registerGlobalShortcuts());

  window.addEventListener("keydown", onKeyDown);
  undo.push(() => window.removeEventListener("keydown", onKeyDown));

  const markIdle = () => document.documentElement.setAttribute("data-idle", "");
  const markActive = () => document.documentElement.removeAttribute("data-idle");
  window.addEventListener("blur", markIdle);
  window.addEventListener("focus", markActive);
  undo.push(() => {
    window.removeEventListener("blur", markIdle);
    window.removeEventListener("focus", markActive);
  });

  updateShell({ envName: readEnvName(), arrangement: readText("kq_arrangement") ?? "Stereo" });
  const envTimer = setInterval(() => updateShell({ envName: readEnvName() }), ENV_POLL_MS);
  undo.push(() => clearInterval(envTimer));

  return () => undo.forEach((u) => u());
}
