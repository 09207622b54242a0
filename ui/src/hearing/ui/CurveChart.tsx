// A response curve over log frequency (20 Hz – 20 kHz), dB up and down
// from zero; a faint second curve sits behind the main one.
export function CurveChart({ freqs, main, faint, range, label }: { freqs: number[]; main: number[]; faint?: number[]; range: number; label: string }) {
  const w = 480;
  const h = 160;
  const x = (f: number) => (Math.log10(f / 20) / 3) * w;
  const y = (db: number) => h / 2 - (db / range) * (h / 2);
  const path = (values: number[]) => values.map((v, i) => `${i ? "L" : "M"}${x(freqs[i]).toFixed(1)},${y(v).toFixed(1)}`).join("");
  return (
    <svg className="curve-chart" viewBox={`0 0 ${w} ${h}`} role="img" aria-label={label} data-range={range}>
      <line x1={0} x2={w} y1={h / 2} y2={h / 2} className="axis" />
      {[100, 1000, 10000].map((f) => (
        <g key={f}>
          <line x1={x(f)} x2={x(f)} y1={0} y2={h} className="grid" />
          <text x={x(f) + 3} y={h - 4}>
            {f >= 1000 ? `${f / 1000}k` : f}
          </text>
        </g>
      ))}
      <text x={3} y={12}>{`+${range} dB`}</text>
      <text x={3} y={h - 16}>{`−${range} dB`}</text>
      {faint ? <path d={path(faint)} className="faint" /> : null}
      <path d={path(main)} className="main" />
    </svg>
  );
}
