// Records shared by the spatial pages: the room as the engine reads it and
// the engine's answers as the pages read them.

export interface Absorption {
  walls: string;
  floor: string;
  ceiling: string;
}

export interface Listener {
  x: number;
  y: number;
  z: number;
  azimuth: number;
}

export interface RoomSource {
  id: number;
  x: number;
  y: number;
  z: number;
  gain: number;
}

export interface RoomObject {
  name: string;
  x: number;
  y: number;
  z: number;
  w: number;
  l: number;
  h: number;
  material: string;
}

export interface VirtualRoom {
  width: number;
  length: number;
  height: number;
  absorption: Absorption;
  listener: Listener;
  sources: RoomSource[];
  objects?: RoomObject[];
}

export interface EngineSource {
  id: number;
  name: string;
  type?: string;
  azimuth: number;
  elevation: number;
  distance: number;
  base_distance?: number;
  world_x: number;
  world_y: number;
  world_z: number;
  gain: number;
  muted: boolean;
  solo: boolean;
  role?: string | null;
}

export interface ReflectionPath {
  gain: number;
  bounce_count: number;
  image: [number, number, number];
  occlusion?: [number, number, number];
}

export interface TracedRay {
  source: number;
  pts: Array<[number, number, number]>;
  energy: number[];
}

export interface SpeakerAt {
  id: number;
  x: number;
  y: number;
  z: number;
}

export type Vec2 = { x: number; y: number };
