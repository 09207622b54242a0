import { dispatch } from "../store/events";
import { readText, writeText } from "../store/local";

// What the shell calls of the environments and spatial pages. Those pages
// install their operations with provideSpatial when they load; until then
// each operation is neutral.

export interface MixSource {
  name: string;
  azimuth: number;
  elevation: number;
  distance: number;
  gain: number;
  muted: boolean;
  sourceType?: string;
  role?: string | null;
  eq?: number[];
  reverbSend?: number;
}

export interface ArrangementSnapshot {
  label: string;
  sources: MixSource[];
  width?: number;
  spread?: number;
  depth?: number;
  upmixWidth?: number;
  upmixDepth?: number;
  savedAt?: string;
}

export interface Named {
  id: string;
  name: string;
}

export interface SpatialOperations {
  startWorkspace(): Promise<void>;
  restoreRoomAtStartup(): Promise<void>;
  isHeadTrackingOn(): boolean;
  sendHeadWatch(on: boolean): Promise<void>;
  sendShaping(): Promise<void>;
  // Asked after the default output changed to a real device: try starting
  // the head tracker (a headset may have come with it).
  startHeadTracking(): Promise<void>;
  applyEnvironment(id: string): Promise<boolean>;
  applyArrangement(id: string): Promise<void>;
  captureArrangement(label: string): Promise<ArrangementSnapshot | null>;
  restoreArrangement(snapshot: ArrangementSnapshot): Promise<void>;
  setArrangementLabel(label: string): void;
  setSourceEqStored(sourceId: number, gains: number[]): Promise<void>;
  resetSourceEqStored(sourceId: number): Promise<void>;
  // {id, label} of every known arrangement.
  arrangementLabels(): Array<{ id: string; label: string }>;
  // The listener's custom rooms, then the built-in environments.
  rooms(): Named[];
}

export const ARRANGEMENT_EVENT = "kq-arrangement";

const done = async () => {};

function neutral(): SpatialOperations {
  return {
    startWorkspace: done,
    restoreRoomAtStartup: done,
    isHeadTrackingOn: () => readText("kq_head_tracking") !== "0",
    sendHeadWatch: done,
    sendShaping: done,
    startHeadTracking: done,
    applyEnvironment: async () => false,
    applyArrangement: done,
    captureArrangement: async () => null,
    restoreArrangement: done,
    setArrangementLabel: (label: string) => {
      writeText("kq_arrangement", label);
      dispatch(ARRANGEMENT_EVENT, label);
    },
    setSourceEqStored: done,
    resetSourceEqStored: done,
    arrangementLabels: () => [],
    rooms: () => [],
  };
}

export const spatial: SpatialOperations = neutral();

export function provideSpatial(operations: Partial<SpatialOperations>): void {
  Object.assign(spatial, operations);
}

export function resetSpatial(): void {
  Object.assign(spatial, neutral());
}
