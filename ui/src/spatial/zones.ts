// Direction zones colour sources everywhere in the spatial pages.

export type Zone = "center" | "front" | "side" | "rear" | "top";

export const ZONES: readonly Zone[] = ["center", "front", "side", "rear", "top"];

export const ZONE_LABELS: Record<Zone, string> = {
  center: "Center",
  front: "Front",
  side: "Side",
  rear: "Rear",
  top: "Top",
};

export function zoneOf(azimuth: number, elevation: number): Zone {
  if (elevation > 20) return "top";
  const b = Math.abs(((((azimuth + 180) % 360) + 360) % 360) - 180);
  if (b <= 12) return "center";
  if (b < 70) return "front";
  if (b <= 115) return "side";
  return "rear";
}

const COLOURS: Record<string, Record<Zone, string>> = {
  terracotta: { center: "#E9C27A", front: "#D9774A", side: "#A9A86A", rear: "#B97A86", top: "#8FA9B4" },
  "terracotta-light": { center: "#B9862A", front: "#C56F47", side: "#77823A", rear: "#A25A6B", top: "#5D8494" },
  "platinum-dark": { center: "#D6DEE6", front: "#2E9AD2", side: "#5FB3A6", rear: "#8C8FD8", top: "#E0B35C" },
  platinum: { center: "#6F7C88", front: "#1488C0", side: "#2F8C7E", rear: "#6A5FC0", top: "#B98326" },
};

export function zoneColours(theme: string | null = document.documentElement.getAttribute("data-theme")): Record<Zone, string> {
  return COLOURS[theme ?? ""] ?? COLOURS["terracotta-light"];
}

export const zoneColour = (azimuth: number, elevation: number) => zoneColours()[zoneOf(azimuth, elevation)];
