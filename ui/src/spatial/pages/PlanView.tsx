import { type PointerEvent, useEffect, useMemo, useRef, useState } from "react";
import { onWindowEvent } from "../../store/events";
import { clamp } from "../../store/local";
import { BeatDetector } from "../beat";
import { type DisplaySource, displaySources, highlightedId, spreadFromEvent, viewSpread } from "../display";
import { cssVar } from "../gl";
import { type Insets, fitRoom, roomToScreen, screenToRoom, spreadPosition, unspreadPosition } from "../geometry";
import { onLevels } from "../levels";
import { PlanPainter } from "../plan_painter";
import { SoundRayLayer } from "../pulse_layer";
import { rayPulsePaths, reflectionPulsePaths, validRays } from "../pulse_paths";
import { hover, listenerMove, listenerMoved, objectMove, objectMoved, raysUnsupported, roomSourceMove } from "../workspace";
import { useWorkspace } from "../workspace_store";
import { useTheme } from "./use_theme";

export const PAGE_PLAN_INSETS: Insets = { top: 46, right: 40, bottom: 152, left: 64 };

type Drag =
  | { kind: "object"; id: number; z: number; distance: number }
  | { kind: "room"; id: number; z: number }
  | { kind: "listener" }
  | { kind: "rotate"; startAz: number; startAngle: number };

const wrap = (deg: number) => ((((deg + 180) % 360) + 360) % 360) - 180;

export function PlanView({ insets, onPick, onEmpty }: { insets: Insets; onPick: (id: number) => void; onEmpty: () => void }) {
  const ws = useWorkspace();
  const theme = useTheme();
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const pulses = useRef<HTMLCanvasElement>(null);
  const layer = useRef<SoundRayLayer | null>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const [spread, setSpread] = useState(viewSpread);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [local, setLocal] = useState<{ x: number; y: number; azimuth: number } | null>(null);
  const [ring, setRing] = useState(false);
  const [tip, setTip] = useState<{ px: number; py: number; x: number; y: number } | null>(null);
  const flash = useRef({ value: 0, at: 0 });
  const scene = useRef<() => void>(() => {});
  const painter = useRef<PlanPainter | null>(null);

  useEffect(() => onWindowEvent("kq-object-spread", (d) => setSpread((s) => spreadFromEvent(d) ?? s)), []);
  useEffect(() => {
    const observer = new ResizeObserver(() => {
      const el = box.current;
      if (el) setSize({ w: el.clientWidth, h: el.clientHeight });
    });
    observer.observe(box.current!);
    return () => observer.disconnect();
  }, []);

  const room = ws.room;
  const fit = useMemo(() => (room && size.w > 0 ? fitRoom(room.width, room.length, size.w, size.h, insets) : null), [room, size, insets]);
  const listener = local ?? ws.listener;
  const sources = useMemo(() => {
    if (!room) return [];
    return displaySources(ws.sources).map((s) => ({
      ...s,
      at: roomToScreen(fit ?? { s: 1, dw: 0, dh: 0, offX: 0, offY: 0 }, ...xy(spreadPosition(s.worldX, s.worldY, listener.x, listener.y, spread, room.width, room.length))),
    }));
  }, [theme, ws.sources, room, fit, listener.x, listener.y, spread]);

  // Pulses: a WebGL2 layer over the plan, only while rays are shown.
  useEffect(() => {
    if (!ws.showRays || !pulses.current) return;
    const l = new SoundRayLayer(pulses.current, (hit) => (flash.current = { value: hit.strength, at: performance.now() }));
    if (!l.start()) {
      raysUnsupported();
      return;
    }
    layer.current = l;
    return () => {
      l.stop();
      layer.current = null;
    };
  }, [ws.showRays]);

  useEffect(() => {
    if (!layer.current || !room || !fit) return;
    layer.current.setPaths([
      ...reflectionPulsePaths(ws.reflectionPaths, room, listener, fit),
      ...rayPulsePaths(ws.tracedRays, room, listener, fit),
    ]);
  }, [ws.reflectionPaths, ws.tracedRays, room, fit, listener.x, listener.y, ws.showRays]);

  const highlight = highlightedId(ws);
  const rays = useMemo(() => validRays(ws.tracedRays).filter((r) => r.source === highlight), [ws.tracedRays, highlight]);
  // Theme colours, read again whenever the theme changes.
  const colours = useRef(themeColours());
  useEffect(() => {
    const observer = new MutationObserver(() => {
      colours.current = themeColours();
      layer.current?.readColour();
    });
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    return () => observer.disconnect();
  }, []);
  scene.current = () => {
    const c = canvas.current;
    if (!c) return;
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    if (c.width !== Math.round(size.w * ratio) || c.height !== Math.round(size.h * ratio)) {
      c.width = Math.round(size.w * ratio);
      c.height = Math.round(size.h * ratio);
    }
    const ctx = c.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, size.w, size.h);
    if (!room || !fit) return;
    const levels = levelsRef.current;
    const f = flash.current;
    const flashNow = Math.max(0, f.value * (1 - (performance.now() - f.at) / 300));
    const colour = sources.find((s) => s.id === highlight)?.colour ?? "#f0bf8a";
    painter.current ??= new PlanPainter();
    painter.current.paint(
      ctx,
      {
        room,
        fit,
        listener,
        sources,
        roomSources: ws.sources.length === 0,
        highlight,
        dragId: drag?.kind === "object" ? drag.id : null,
        ring,
        levels,
        flash: flashNow,
        rayLines: rays,
        rayColour: colour,
        ...colours.current,
      },
      ratio,
    );
    layer.current?.frame(levels, size.w, size.h);
  };

  const levelsRef = useRef({ l: 0, r: 0 });
  useEffect(() => {
    const own = new BeatDetector();
    return onLevels((lv) => {
      const hit = own.feed(lv, performance.now());
      levelsRef.current = { l: own.levelL, r: own.levelR };
      if (hit && !layer.current) flash.current = { value: hit.strength, at: performance.now() };
    });
  }, []);
  useEffect(() => {
    let id = 0;
    const loop = () => {
      scene.current();
      id = requestAnimationFrame(loop);
    };
    id = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(id);
  }, []);

  const pointer = (e: PointerEvent) => {
    const r = box.current!.getBoundingClientRect();
    return { px: e.clientX - r.left, py: e.clientY - r.top };
  };

  const hitTest = (px: number, py: number): DisplaySource | "listener" | "ring" | "roomsrc" | null => {
    if (!room || !fit) return null;
    const near = sources
      .map((s) => ({ s, d: Math.hypot(s.at.x - px, s.at.y - py) }))
      .filter((h) => h.d <= 10)
      .sort((a, b) => a.d - b.d)[0];
    if (near) return near.s;
    const l = roomToScreen(fit, listener.x, listener.y);
    const dl = Math.hypot(l.x - px, l.y - py);
    if (dl <= 10) return "listener";
    if (ring && Math.abs(dl - 19) <= 6) return "ring";
    if (ws.sources.length === 0 && room.sources.some((rs) => near2(fit, rs, px, py))) return "roomsrc";
    return null;
  };

  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!room || !fit) return;
    const { px, py } = pointer(e);
    const hit = hitTest(px, py);
    if (!hit) {
      onEmpty();
      return;
    }
    e.currentTarget.setPointerCapture(e.pointerId);
    const l = roomToScreen(fit, listener.x, listener.y);
    if (hit === "listener") {
      setRing(true);
      setDrag({ kind: "listener" });
      setLocal({ x: listener.x, y: listener.y, azimuth: listener.azimuth });
    } else if (hit === "ring") {
      setDrag({ kind: "rotate", startAz: listener.azimuth, startAngle: angle(l, px, py) });
      setLocal({ x: listener.x, y: listener.y, azimuth: listener.azimuth });
    } else if (hit === "roomsrc") {
      const rs = room.sources.find((s) => near2(fit, s, px, py))!;
      setDrag({ kind: "room", id: rs.id, z: rs.z ?? 1.2 });
    } else {
      setRing(false);
      onPick(hit.id);
      const distance = Math.hypot(hit.worldX - listener.x, hit.worldY - listener.y);
      setDrag({ kind: "object", id: hit.id, z: hit.worldZ, distance });
    }
  };

  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!room || !fit) return;
    const { px, py } = pointer(e);
    if (!drag) {
      const hit = hitTest(px, py);
      const id = hit === "listener" ? "listener" : hit && typeof hit === "object" ? hit.id : null;
      if (id !== ws.hoveredId) hover(id);
      return;
    }
    const p = screenToRoom(fit, room, px, py);
    if (drag.kind !== "rotate") setTip({ px, py, x: p.x, y: p.y });
    if (drag.kind === "object") {
      const s = spread > 0.01 ? spread : 1;
      const w = unspreadPosition(p.x, p.y, listener.x, listener.y, s, room.width, room.length, drag.distance);
      objectMove(drag.id, w.x, w.y, drag.z);
    } else if (drag.kind === "room") {
      roomSourceMove(drag.id, p.x, p.y, drag.z);
    } else if (drag.kind === "listener") {
      const next = { x: p.x, y: p.y, azimuth: listener.azimuth };
      setLocal(next);
      listenerMove(p.x, p.y, room.listener.z ?? 1.7, next.azimuth);
    } else {
      const l = roomToScreen(fit, listener.x, listener.y);
      const azimuth = wrap(drag.startAz + angle(l, px, py) - drag.startAngle);
      setLocal({ x: listener.x, y: listener.y, azimuth });
      listenerMove(listener.x, listener.y, room.listener.z ?? 1.7, azimuth);
    }
  };

  const onUp = () => {
    if (!drag || !room) return;
    if (drag.kind === "listener" || drag.kind === "rotate") {
      listenerMoved({ x: listener.x, y: listener.y, z: room.listener.z ?? 1.7, azimuth: listener.azimuth });
      setLocal(null);
    } else if (drag.kind === "object") objectMoved();
    setDrag(null);
    setTip(null);
  };

  return (
    <div
      ref={box}
      className="plan-view"
      data-testid="plan-view"
      style={{ cursor: drag ? "grabbing" : "default" }}
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onUp}
      onPointerLeave={() => !drag && ws.hoveredId !== null && hover(null)}
    >
      <canvas ref={canvas} className="plan-canvas" />
      {room ? null : <p className="room-empty">Select a room to see the soundstage</p>}
      <canvas ref={pulses} className="plan-pulses" hidden={!ws.showRays} />
      {tip ? (
        <span className="plan-tip" style={{ left: tip.px + 12, top: tip.py + 12 }}>
          {tip.x.toFixed(1)}m, {tip.y.toFixed(1)}m
        </span>
      ) : null}
    </div>
  );
}

const themeColours = () => ({ ink: cssVar("--room-ink") ?? "#f2e6db", accent: cssVar("--accent-hi", "--accent") ?? "#f0bf8a" });
const xy = (p: { x: number; y: number }): [number, number] => [p.x, p.y];
const angle = (c: { x: number; y: number }, px: number, py: number) => (Math.atan2(px - c.x, -(py - c.y)) * 180) / Math.PI;
function near2(fit: Parameters<typeof roomToScreen>[0], rs: { x: number; y: number }, px: number, py: number): boolean {
  const p = roomToScreen(fit, clamp(rs.x, -1e6, 1e6), rs.y);
  return Math.hypot(p.x - px, p.y - py) <= 10;
}
