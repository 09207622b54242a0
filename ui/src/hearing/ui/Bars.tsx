// A row of result bars, heights in percent.
export function Bars({ values }: { values: Array<[string, number, number?]> }) {
  return (
    <div className="bars" role="img" aria-label="Result chart">
      {values.map(([label, height, opacity], i) => (
        <div key={`${label}-${i}`} title={label} style={{ height: `${Math.round(height)}%`, opacity: opacity ?? 1 }} />
      ))}
    </div>
  );
}
