import { readNumber } from "../store/local";
import type { EngineSource } from "./types";
import { zoneColour } from "./zones";
import type { WorkspaceState } from "./workspace_store";

// Sources as the views draw them.

export interface DisplaySource {
  id: number;
  name: string;
  azimuth: number;
  elevation: number;
  distance: number;
  worldX: number;
  worldY: number;
  worldZ: number;
  colour: string;
  muted: boolean;
}

export function displaySources(sources: EngineSource[]): DisplaySource[] {
  const anySolo = sources.some((s) => s.solo);
  return sources
    .filter((s) => [s.world_x, s.world_y, s.world_z].every((v) => Number.isFinite(v)))
    .map((s) => ({
      id: s.id,
      name: String(s.name ?? ""),
      azimuth: Number(s.azimuth) || 0,
      elevation: Number(s.elevation) || 0,
      distance: Number(s.distance) || 0,
      worldX: s.world_x,
      worldY: s.world_y,
      worldZ: s.world_z,
      colour: zoneColour(Number(s.azimuth) || 0, Number(s.elevation) || 0),
      muted: s.muted || (anySolo && !s.solo),
    }));
}

// The hovered source, else the selected one.
export function highlightedId(ws: Pick<WorkspaceState, "hoveredId" | "selectedId">): number | null {
  return typeof ws.hoveredId === "number" ? ws.hoveredId : ws.selectedId;
}

export function viewSpread(): number {
  const v = readNumber("kq_object_spread", 1);
  return v > 0 ? v : 1;
}

export function spreadFromEvent(detail: unknown): number | null {
  if (typeof detail === "number" && detail > 0) return detail;
  if (detail && typeof detail === "object") {
    const s = (detail as { spread?: unknown }).spread;
    if (typeof s === "number" && s > 0) return s;
  }
  return null;
}
