import { invoke, invokeQuietly, listen } from "../bridge/bridge";
import { readText, writeText } from "../store/local";

// The interface's side of head tracking: the stored switch and pose shaping,
// and the commands that watch for, start, stop and repair the tracker.

export interface HeadStatus {
  active: boolean;
  device: string | null;
  yaw: number;
  pitch: number;
  roll: number;
  problem: string | null;
  headset: string | null;
}

export interface HeadShaping {
  deadzone: number;
  strength: number;
  recenter: number;
}

export const idleHeadStatus: HeadStatus = {
  active: false,
  device: null,
  yaw: 0,
  pitch: 0,
  roll: 0,
  problem: null,
  headset: null,
};

export const defaultShaping: HeadShaping = { deadzone: 10, strength: 0.85, recenter: 20 };

export const supportedHeadsets = [
  "Sony WH-1000XM5",
  "Sony WH-1000XM6",
  "Sony WF-1000XM5",
  "Sony WF-1000XM6",
  "Sony LinkBuds S",
  "Sony LinkBuds Fit",
  "Sony ULT WEAR",
];

// Waits the interface takes around a repair and between start attempts;
// tests shorten them.
export const headTiming = { repairSettleMs: 8000, statusPollMs: 3000 };

const macHost = (): boolean => typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function isHeadTrackingOn(): boolean {
  return readText("kq_head_tracking") !== "0";
}

let watchQueue: Promise<void> = Promise.resolve();

export function sendHeadWatch(on: boolean): Promise<void> {
  if (macHost()) return Promise.resolve();
  watchQueue = watchQueue.then(async () => {
    await invokeQuietly("head_tracking_watch", { enabled: on });
  });
  return watchQueue;
}

export async function stopHeadTracking(): Promise<void> {
  if (macHost()) return;
  await invokeQuietly("head_tracking_stop");
}

export async function setHeadTrackingOn(on: boolean): Promise<void> {
  if (macHost()) return;
  writeText("kq_head_tracking", on ? "1" : "0");
  await sendHeadWatch(on);
  if (on) await startHeadTracking();
  else await stopHeadTracking();
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function loadShaping(): HeadShaping {
  const shaping = { ...defaultShaping };
  try {
    const stored: unknown = JSON.parse(readText("kq_head_shaping") ?? "");
    if (stored && typeof stored === "object" && !Array.isArray(stored)) {
      for (const key of ["deadzone", "strength", "recenter"] as const) {
        const value = (stored as Record<string, unknown>)[key];
        if (finite(value)) shaping[key] = value;
      }
    }
  } catch {
    /* not JSON: the defaults */
  }
  return shaping;
}

export async function sendShaping(shaping: HeadShaping = loadShaping()): Promise<void> {
  if (macHost()) return;
  await invokeQuietly("head_tracking_set_shaping", { ...shaping });
}

export async function saveShaping(shaping: HeadShaping): Promise<void> {
  if (macHost()) return;
  writeText("kq_head_shaping", JSON.stringify(shaping));
  await sendShaping(shaping);
}

export async function readHeadStatus(): Promise<HeadStatus> {
  if (macHost()) return idleHeadStatus;
  const status = await invokeQuietly<HeadStatus>("head_tracking_status");
  return status && typeof status === "object" ? { ...idleHeadStatus, ...status } : idleHeadStatus;
}

let starting = false;

export async function startHeadTracking(tries = 4, waitMs = 2000): Promise<string | null> {
  if (macHost()) return null;
  if (!isHeadTrackingOn()) {
    await stopHeadTracking();
    return null;
  }
  if (starting) return null;
  starting = true;
  try {
    for (let i = 0; i < tries; i++) {
      if (!isHeadTrackingOn()) {
        await stopHeadTracking();
        return null;
      }
      try {
        return await invoke<string>("head_tracking_start");
      } catch {
        if (i + 1 < tries) await sleep(waitMs);
      }
    }
    return null;
  } finally {
    starting = false;
  }
}

export async function repairHeadTrackerOnce(): Promise<string | null> {
  if (macHost()) return null;
  await invoke("head_tracking_repair_driver");
  await sleep(headTiming.repairSettleMs);
  return startHeadTracking(3, 2000);
}

export async function installHeadRepair(): Promise<void> {
  if (macHost()) return;
  await invoke("head_tracking_install_repair");
}

export async function repairInstalled(): Promise<boolean> {
  if (macHost()) return false;
  return (await invokeQuietly<boolean>("head_tracking_repair_installed")) === true;
}

export async function recenterHead(): Promise<void> {
  if (macHost()) return;
  await invokeQuietly("head_tracking_recenter");
}

export function onHeadPose(callback: (status: HeadStatus) => void): () => void {
  if (macHost()) return () => {};
  return listen<HeadStatus>("head-pose", (payload) => {
    if (payload && typeof payload === "object") callback({ ...idleHeadStatus, ...payload });
  });
}

// "+  5", "-12": the sign for zero and up, the whole number padded to three.
export function angleText(v: number): string {
  return (v >= 0 ? "+" : "") + String(Math.round(v)).padStart(3, " ");
}

export function forgetHeadTracking(): void {
  starting = false;
  watchQueue = Promise.resolve();
}
