import type { RoomObject, VirtualRoom } from "./types";

// The five built-in environments, in display order.

export interface EnvironmentRecord {
  id: string;
  name: string;
  category: "music" | "film" | "nature" | "work";
  icon: string;
  description: string;
  ambientTags: string[];
  room: VirtualRoom;
}

type Row = [name: string, x: number, y: number, z: number, w: number, l: number, h: number, material: string];

const objects = (rows: Row[]): RoomObject[] =>
  rows.map(([name, x, y, z, w, l, h, material]) => ({ name, x, y, z, w, l, h, material }));

// Listener in the middle facing the front wall, two sources 30° either side.
export function placeStereoPair(width: number, length: number): Pick<VirtualRoom, "listener" | "sources"> {
  const d = Math.min(2, (length / 2 - 0.3) / Math.cos(Math.PI / 6));
  const dx = d * Math.sin(Math.PI / 6);
  const y = length / 2 + d * Math.cos(Math.PI / 6);
  return {
    listener: { x: width / 2, y: length / 2, z: 1.7, azimuth: 0 },
    sources: [
      { id: 0, x: width / 2 - dx, y, z: 1.2, gain: 1 },
      { id: 1, x: width / 2 + dx, y, z: 1.2, gain: 1 },
    ],
  };
}

function room(width: number, length: number, height: number, walls: string, floor: string, ceiling: string, rows: Row[]): VirtualRoom {
  return {
    width,
    length,
    height,
    absorption: { walls, floor, ceiling },
    ...placeStereoPair(width, length),
    objects: objects(rows),
  };
}

const beam = (y: number): Row => ["coffer beam", 0, y, 10.6, 40, 1.2, 1.4, "wood"];
const trap = (x: number, y: number): Row => ["bass trap", x, y, 0, 0.4, 0.4, 2.8, "panel"];

export const builtInEnvironments: readonly EnvironmentRecord[] = [
  {
    id: "recording-studio",
    name: "Recording Studio",
    category: "music",
    icon: "Mic2",
    description: "Dry and controlled. Close to the original mix.",
    ambientTags: ["clean", "controlled", "precise", "dry"],
    room: room(9, 7, 3.5, "panel", "wood", "plaster", [
      ["console", 3, 5.4, 0, 3, 1, 0.85, "wood"],
      ["sofa", 3, 0.3, 0, 3, 1, 0.85, "fabric"],
      ["rack left", 0.3, 5.8, 0, 0.6, 0.7, 1.8, "wood"],
      ["rack right", 8.1, 5.8, 0, 0.6, 0.7, 1.8, "wood"],
      ["window", 2, 6.9, 0.9, 5, 0.05, 1.4, "glass"],
      ["speaker stand", 0.5, 2.5, 0, 0.5, 0.5, 1.2, "wood"],
      ["speaker stand", 8, 2.5, 0, 0.5, 0.5, 1.2, "wood"],
      ["cloud", 1, 1, 3.3, 3.5, 3, 0.15, "panel"],
      ["cloud", 4.5, 1, 3.3, 3.5, 3, 0.15, "panel"],
    ]),
  },
  {
    id: "large-studio",
    name: "Large Studio",
    category: "music",
    icon: "Music",
    description: "A big wooden room for bands. Warm and lively.",
    ambientTags: ["warm", "open", "alive", "classic"],
    room: room(15, 10, 5, "wood", "wood", "plaster", [
      ["grand piano", 1, 7, 0, 1.6, 2.6, 1, "wood"],
      ["piano lid", 1, 7, 1, 1.6, 2.6, 0.05, "wood"],
      ["drum booth", 12, 7, 0, 2.6, 2.6, 2, "glass"],
      ["gobo left", 3.5, 5.5, 0, 0.15, 1.8, 1.9, "curtain"],
      ["gobo right", 11.3, 5.5, 0, 0.15, 1.8, 1.9, "curtain"],
      ["riser", 5, 8.2, 0, 5, 1.6, 0.4, "wood"],
      ["drapes back", 2, 0, 0.5, 11, 0.15, 3.5, "curtain"],
      ["control window", 4.5, 9.95, 1, 6, 0.05, 1.6, "glass"],
      ["sofa", 0.3, 0.4, 0, 2.4, 0.9, 0.85, "fabric"],
      ["road cases", 13, 0.4, 0, 1.6, 1, 1.2, "wood"],
      ["cloud", 1.5, 1.5, 4.7, 5, 3.5, 0.15, "panel"],
      ["cloud", 8.5, 1.5, 4.7, 5, 3.5, 0.15, "panel"],
      ["cloud", 5, 6, 4.7, 5, 3, 0.15, "panel"],
    ]),
  },
  {
    id: "screening-room",
    name: "Screening Room",
    category: "film",
    icon: "Film",
    description: "A home theatre. Voices stay clear and close.",
    ambientTags: ["clear", "dry", "close", "focused"],
    room: room(6, 8, 2.8, "panel", "carpet", "plaster", [
      ["screen", 1, 7.9, 0.8, 4, 0.05, 1.8, "curtain"],
      ["front row", 1.5, 3.4, 0, 3, 1, 1.1, "fabric"],
      ["riser", 1, 1, 0, 4, 1.6, 0.3, "wood"],
      ["back row", 1.5, 1.4, 0.3, 3, 1, 1.1, "fabric"],
      ["rack", 5.3, 0.3, 0, 0.5, 0.6, 1.2, "wood"],
      trap(0, 0),
      trap(5.6, 0),
      trap(0, 7.6),
      trap(5.6, 7.6),
      ["cloud", 1.5, 3, 2.6, 3, 2, 0.15, "panel"],
      ["cloud", 1.5, 0.8, 2.6, 3, 2, 0.15, "panel"],
    ]),
  },
  {
    id: "concert-hall",
    name: "Concert Hall",
    category: "film",
    icon: "Landmark",
    description: "A grand hall. Wide sound with a long, smooth echo.",
    ambientTags: ["grand", "spacious", "rich", "majestic"],
    room: room(40, 24, 12, "wood", "wood", "plaster", [
      ["stage", 8, 16, 0, 24, 7.5, 1, "wood"],
      ["audience back", 1, 0.5, 0, 38, 10.5, 1.1, "fabric"],
      ["audience left", 1, 11, 0, 17.5, 5, 1.1, "fabric"],
      ["audience right", 21.5, 11, 0, 17.5, 5, 1.1, "fabric"],
      ["balcony left", 0, 0.5, 5, 4, 15.5, 1.2, "fabric"],
      ["balcony right", 36, 0.5, 5, 4, 15.5, 1.2, "fabric"],
      ["balcony rear", 2, 0, 5, 36, 4, 1.2, "fabric"],
      beam(3),
      beam(7.5),
      beam(12),
      beam(16.5),
      beam(21),
      ["pilaster", 0, 9, 0, 0.8, 1, 12, "plaster"],
      ["pilaster", 0, 19, 0, 0.8, 1, 12, "plaster"],
      ["pilaster", 39.2, 9, 0, 0.8, 1, 12, "plaster"],
      ["pilaster", 39.2, 19, 0, 0.8, 1, 12, "plaster"],
    ]),
  },
  {
    id: "outdoor",
    name: "Outdoor Space",
    category: "nature",
    icon: "Sunrise",
    description: "Open air. Almost no echo, like a park.",
    ambientTags: ["open", "airy", "free", "natural"],
    room: room(60, 60, 30, "open", "grass", "open", [
      ["tree", 20, 40, 0, 0.6, 0.6, 7, "wood"],
      ["tree", 41, 38, 0, 0.5, 0.5, 6, "wood"],
      ["tree", 12, 18, 0, 0.7, 0.7, 8, "wood"],
      ["bench", 33, 26, 0, 1.8, 0.5, 0.45, "wood"],
    ]),
  },
];

export function builtInEnvironment(id: string): EnvironmentRecord | undefined {
  return builtInEnvironments.find((env) => env.id === id);
}
