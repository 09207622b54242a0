import { invoke, invokeQuietly, listen } from "../bridge/bridge";
import { hearing } from "../neighbours/hearing";
import { spatial } from "../neighbours/spatial";
import { readActiveProfile } from "../options/eq_profile";
import { REMOTE_VOLUME_EVENT } from "../capture/endpoint_volume";
import { dispatch, onWindowEvent } from "../store/events";
import { clamp, isRecord, readNumber, readText, writeText } from "../store/local";

// The interface's half of the phone remote: switching the backend's server
// on and off, publishing the state document the phone reads, and carrying
// out the phone's commands that only the interface can perform.

export const PUBLISH_PERIOD_MS = 3000;
export const NOW_PLAYING_EVENT = "kq:now-playing";

export interface RemoteInfo {
  host: string;
  hosts?: string[];
  port: number;
  token: string;
}

export interface NowPlayingDetail {
  title: unknown;
  artist: unknown;
  playing: unknown;
}

let publishTimer: ReturnType<typeof setInterval> | undefined;
let listening = false;
let nowPlaying: NowPlayingDetail | null = null;

export function remoteStateDocument() {
  const profile = readActiveProfile();
  const hasSignature = hearing.hasPersonalization();
  const env = readText("kq_active_env");
  return {
    profileName: profile ? profile.profile_name : null,
    bands: profile ? profile.bands : [],
    theme: readText("ondara_theme") ?? "terracotta-light",
    signature: hasSignature
      ? {
          profile_name: "Your Signature",
          // where the hearing stage owns the loss, its lift is the Signature's too
          bands: [...hearing.buildHouseProfile(undefined, hearing.loadTasteAdjust()).bands, ...hearing.stageLiftBands()],
        }
      : null,
    env: env ?? null,
    arrangement: readText("kq_arrangement") ?? "Stereo",
    arrangements: spatial.arrangementLabels().map(({ id, label }) => ({ id, label })),
    volume: readNumber("kq_volume", 80),
    nowPlaying,
    hasSignature,
    presets: [],
    rooms: spatial.rooms().map(({ id, name }) => ({ id, name })),
  };
}

export async function publishRemoteState(): Promise<void> {
  await invokeQuietly("set_remote_state", { stateJson: JSON.stringify(remoteStateDocument()) });
}

export async function handleRemoteCommand(payload: unknown): Promise<void> {
  const command = isRecord(payload) ? payload : {};
  const id = typeof command.id === "string" ? command.id : null;
  switch (command.action) {
    case "apply_room":
      if (id) await spatial.applyEnvironment(id);
      break;
    case "apply_arrangement":
      if (id) await spatial.applyArrangement(id);
      break;
    case "apply_signature":
      if (hearing.hasPersonalization()) await hearing.applyPersonalization();
      break;
    case "set_volume":
      if (typeof command.value === "number" && Number.isFinite(command.value)) {
        dispatch(REMOTE_VOLUME_EVENT, clamp(command.value, 0, 100));
      }
      break;
  }
  await publishRemoteState();
}

function asInfo(answer: unknown): RemoteInfo | null {
  if (!isRecord(answer) || typeof answer.host !== "string") return null;
  return answer as unknown as RemoteInfo;
}

export async function startRemote(): Promise<RemoteInfo | null> {
  let info: RemoteInfo | null;
  try {
    info = asInfo(await invoke("remote_start"));
  } catch {
    return null;
  }
  writeText("kq_remote_enabled", "1");
  void publishRemoteState();
  if (publishTimer === undefined) publishTimer = setInterval(() => void publishRemoteState(), PUBLISH_PERIOD_MS);
  if (!listening) {
    listening = true;
    onWindowEvent<NowPlayingDetail | null>(NOW_PLAYING_EVENT, (detail) => {
      nowPlaying = detail ?? null;
    });
    listen("remote-cmd", (payload) => void handleRemoteCommand(payload));
  }
  return info;
}

export async function stopRemote(): Promise<void> {
  writeText("kq_remote_enabled", "0");
  if (publishTimer !== undefined) clearInterval(publishTimer);
  publishTimer = undefined;
  await invokeQuietly("remote_stop");
}

export async function regeneratePairing(): Promise<RemoteInfo | null> {
  try {
    return asInfo(await invoke("remote_regenerate"));
  } catch {
    return null;
  }
}

function hostList(info: RemoteInfo): string[] {
  return Array.isArray(info.hosts) ? info.hosts : [info.host];
}

// The address a phone on the local network can use; null when the computer
// offers only its loopback address.
export function reachableHost(info: RemoteInfo): string | null {
  return hostList(info).find((host) => typeof host === "string" && host !== "" && !/^127\.|^localhost$/.test(host)) ?? null;
}

// The text the pairing code carries.
export function pairingText(info: RemoteInfo): string {
  return JSON.stringify({ v: 2, app: "ondara", host: info.host, hosts: hostList(info), port: info.port, token: info.token });
}

export function forgetRemote(): void {
  if (publishTimer !== undefined) clearInterval(publishTimer);
  publishTimer = undefined;
  listening = false;
  nowPlaying = null;
}
