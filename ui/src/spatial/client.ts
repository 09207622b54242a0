import { invoke } from "../bridge/bridge";
import type { EngineSource, Listener, ReflectionPath, SpeakerAt, TracedRay, VirtualRoom } from "./types";

// Thin operations over the engine's spatial commands. None catches a
// rejection: callers decide what a failure means. Answers that arrive as
// JSON text are parsed; a parse failure rejects like a failed command.

async function parsed<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = await invoke<unknown>(name, args);
  return (typeof answer === "string" ? JSON.parse(answer) : answer) as T;
}

const send = async (name: string, args: Record<string, unknown> = {}): Promise<void> => {
  await invoke(name, args);
};

export const spatialClient = {
  setVirtualRoom: (room: VirtualRoom) => send("set_virtual_room", { roomJson: JSON.stringify(room) }),
  setRoomMaterial: (surface: string, material: string) => send("set_room_material", { surface, material }),
  setReverbAmount: (amount: number) => send("set_reverb_amount", { amount }),
  setObjectSpread: (spread: number) => send("set_object_spread", { spread }),
  getReverbAmount: () => invoke<number>("get_reverb_amount"),
  setListenerPosition: (x: number, y: number, z: number, azimuth: number) =>
    send("set_listener_position", { x, y, z, azimuth }),
  setListenerTargetPosition: (x: number, y: number, z: number, azimuth: number) =>
    send("set_listener_target_position", { x, y, z, azimuth }),
  setSourcePosition: (sourceId: number, x: number, y: number, z: number) =>
    send("set_source_position", { sourceId, x, y, z }),
  setSourceTargetPosition: (sourceId: number, x: number, y: number, z: number) =>
    send("set_source_target_position", { sourceId, x, y, z }),
  setMovementSmoothing: (rate: number) => send("set_movement_smoothing", { rate }),
  getCurrentListenerPosition: () => parsed<Listener>("get_current_listener_position"),
  getRoomAcoustics: () => parsed<{ rt60: number; reflection_count: number }>("get_room_acoustics"),
  getReflectionPaths: () => parsed<ReflectionPath[]>("get_reflection_paths"),
  getTracedRays: (speakers: SpeakerAt[]) => parsed<TracedRay[]>("get_traced_rays", { speakers }),
  createAudioSource: (name: string, sourceType = "mono", channelRole?: string | null) =>
    invoke<number>("create_audio_source", { name, sourceType, channelRole: channelRole ?? undefined }),
  deleteAudioSource: (sourceId: number) => send("delete_audio_source", { sourceId }),
  applyMusicLayers: (layers: unknown[]) =>
    parsed<Record<string, number>>("apply_music_layers", { layersJson: JSON.stringify(layers) }),
  clearMusicLayers: () => send("clear_music_layers"),
  setSource3dPosition: (sourceId: number, azimuth: number, elevation: number, distance: number) =>
    send("set_source_3d_position", { sourceId, azimuth, elevation, distance }),
  setSourceWorldPosition: (sourceId: number, x: number, y: number, z: number) =>
    send("set_source_world_position", { sourceId, x, y, z }),
  setSourceGain: (sourceId: number, gain: number) => send("set_source_gain", { sourceId, gain }),
  setSourceDirectivity: (sourceId: number, dirType: string, facing: number) =>
    send("set_source_directivity", { sourceId, dirType, facing }),
  setSourceMute: (sourceId: number, muted: boolean) => send("set_source_mute", { sourceId, muted }),
  setSourceSolo: (sourceId: number, soloed: boolean) => send("set_source_solo", { sourceId, soloed }),
  getAllSources: () => parsed<EngineSource[]>("get_all_sources"),
  setUpmixMode: (mode: string) => send("set_upmix_mode", { mode }),
  setUpmixWidth: (width: number) => send("set_upmix_width", { width }),
  setUpmixDepth: (depth: number) => send("set_upmix_depth", { depth }),
  getUpmixInfo: () => parsed<Record<string, unknown>>("get_upmix_info"),
};

// The source list as text and as entries; anything but an array is empty.
export async function readSources(): Promise<{ text: string; list: EngineSource[] }> {
  const answer = await invoke<unknown>("get_all_sources");
  const text = typeof answer === "string" ? answer : JSON.stringify(answer);
  const list = JSON.parse(text) as unknown;
  return { text, list: Array.isArray(list) ? (list.filter((s) => s && typeof s === "object") as EngineSource[]) : [] };
}
