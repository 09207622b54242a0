import { type KeyboardEvent, type PointerEvent, useRef } from "react";
import { clamp } from "../../store/local";

// A 0..100 dial on a 270° arc starting at 135°, the gap at the bottom.

export function dialValueAt(angleDeg: number, current: number): number {
  const r = (((angleDeg - 135) % 360) + 360) % 360;
  if (r <= 270) return Math.round((r / 270) * 100);
  return current > 50 ? 100 : 0;
}

const KEYS: Record<string, (v: number) => number> = {
  ArrowRight: (v) => v + 1,
  ArrowUp: (v) => v + 1,
  ArrowLeft: (v) => v - 1,
  ArrowDown: (v) => v - 1,
  PageUp: (v) => v + 10,
  PageDown: (v) => v - 10,
  Home: () => 0,
  End: () => 100,
};

export function DialKnob({ label, value, onChange }: { label: string; value: number; onChange: (v: number) => void }) {
  const ref = useRef<SVGSVGElement>(null);
  const dragging = useRef(false);
  const set = (v: number) => {
    const next = clamp(Math.round(v), 0, 100);
    if (next !== value) onChange(next);
  };
  const fromPointer = (event: PointerEvent) => {
    const box = ref.current!.getBoundingClientRect();
    const dx = event.clientX - (box.left + box.width / 2);
    const dy = event.clientY - (box.top + box.height / 2);
    set(dialValueAt((Math.atan2(dy, dx) * 180) / Math.PI, value));
  };
  const angle = ((135 + (value / 100) * 270) * Math.PI) / 180;
  const arc = (to: number) => {
    const a0 = (135 * Math.PI) / 180;
    const large = to - a0 > Math.PI ? 1 : 0;
    return `M ${24 + 18 * Math.cos(a0)} ${24 + 18 * Math.sin(a0)} A 18 18 0 ${large} 1 ${24 + 18 * Math.cos(to)} ${24 + 18 * Math.sin(to)}`;
  };
  return (
    <div className="dial">
      <svg
        ref={ref}
        width={48}
        height={48}
        role="slider"
        tabIndex={0}
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={value}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture(e.pointerId);
          dragging.current = true;
          fromPointer(e);
        }}
        onPointerMove={(e) => dragging.current && fromPointer(e)}
        onPointerUp={() => (dragging.current = false)}
        onKeyDown={(e: KeyboardEvent) => {
          const step = KEYS[e.key];
          if (!step) return;
          e.preventDefault();
          set(step(value));
        }}
        onWheel={(e) => set(value + (e.deltaY < 0 ? 1 : -1))}
      >
        <path d={arc(((135 + 270) * Math.PI) / 180)} className="dial-track" />
        {value > 0 ? <path d={arc(angle)} className="dial-value" /> : null}
        <circle cx={24 + 18 * Math.cos(angle)} cy={24 + 18 * Math.sin(angle)} r={3} className="dial-dot" />
      </svg>
      <span className="dial-label">{label}</span>
      <output>{value}</output>
    </div>
  );
}
