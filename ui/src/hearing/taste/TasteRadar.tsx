import { DIMENSIONS, type PreferenceSettings } from "./vector";

const SHORT: Record<string, string> = {
  warmth: "Warmth",
  brightness: "Brightness",
  bass_quantity: "Bass",
  bass_character: "Bass character",
  midrange_forwardness: "Mids",
  presence: "Presence",
  spatial_width: "Width",
  spatial_depth: "Depth",
  dynamic_range: "Dynamics",
  reverb_amount: "Space",
};

// The ten dimensions on spokes: the centre is −1, the rim +1, the dashed ring 0.
export function TasteRadar({ vector }: { vector: PreferenceSettings }) {
  const size = 240;
  const c = size / 2;
  const r = 80;
  const at = (i: number, v: number) => {
    const angle = (i / DIMENSIONS.length) * 2 * Math.PI - Math.PI / 2;
    const d = (r * (v + 1)) / 2;
    return [c + d * Math.cos(angle), c + d * Math.sin(angle)];
  };
  const points = DIMENSIONS.map((d, i) => at(i, vector[d]).map((x) => x.toFixed(1)).join(",")).join(" ");
  return (
    <svg className="taste-radar" viewBox={`0 0 ${size} ${size}`} width={size} height={size} role="img" aria-label="Your taste">
      <circle cx={c} cy={c} r={r} className="rim" />
      <circle cx={c} cy={c} r={r / 2} className="zero" />
      {DIMENSIONS.map((d, i) => {
        const [x, y] = at(i, 1);
        const [lx, ly] = at(i, 1.35);
        return (
          <g key={d}>
            <line x1={c} y1={c} x2={x} y2={y} className="spoke" />
            <text x={lx} y={ly} textAnchor="middle" dominantBaseline="middle">
              {SHORT[d]}
            </text>
          </g>
        );
      })}
      <polygon points={points} className="shape" />
    </svg>
  );
}
