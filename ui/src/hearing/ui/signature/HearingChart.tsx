import { type HearingReading, lossAt } from "../../reading";
import { SIGNATURE_FREQS } from "../../signature/signature_eq";

// Relative loss per ear at the seven Signature pitches: loss grows downward,
// the left ear solid, the right ear dashed.
export function hearingChartScale(reading: HearingReading): { freqs: number[]; left: number[]; right: number[]; max: number } {
  const freqs = SIGNATURE_FREQS.map(([freq]) => freq);
  const left = freqs.map((f) => lossAt(reading.left.relative, f, 0));
  const right = freqs.map((f) => lossAt(reading.right.relative, f, 0));
  return { freqs, left, right, max: Math.max(30, ...left.map((l) => l + 4), ...right.map((r) => r + 4)) };
}

export function HearingChart({ reading }: { reading: HearingReading }) {
  const { freqs, left, right, max } = hearingChartScale(reading);
  const w = 480;
  const h = 180;
  const pad = 28;
  const x = (i: number) => pad + (i * (w - 2 * pad)) / (freqs.length - 1);
  const y = (loss: number) => 12 + (loss / max) * (h - 40);
  const path = (losses: number[]) => losses.map((l, i) => `${i ? "L" : "M"}${x(i).toFixed(1)},${y(l).toFixed(1)}`).join("");
  return (
    <svg className="hearing-chart" viewBox={`0 0 ${w} ${h}`} role="img" aria-label="Your hearing chart" data-max={max}>
      <line x1={pad} x2={w - pad} y1={y(0)} y2={y(0)} className="axis" />
      <text x={2} y={y(0) + 3}>0</text>
      <text x={2} y={y(max) + 3}>{Math.round(max)}</text>
      {SIGNATURE_FREQS.map(([freq, label], i) => (
        <text key={freq} x={x(i)} y={h - 6} textAnchor="middle">
          {label}
        </text>
      ))}
      <path d={path(left)} className="ear left" />
      <path d={path(right)} className="ear right" />
      <g className="legend">
        <line x1={w - 150} x2={w - 130} y1={h - 26} y2={h - 26} className="ear left" />
        <text x={w - 126} y={h - 23}>Left</text>
        <line x1={w - 90} x2={w - 70} y1={h - 26} y2={h - 26} className="ear right" />
        <text x={w - 66} y={h - 23}>Right</text>
      </g>
    </svg>
  );
}
