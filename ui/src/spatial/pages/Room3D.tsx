import { type PointerEvent, useEffect, useMemo, useRef, useState } from "react";
import { onWindowEvent } from "../../store/events";
import { clamp } from "../../store/local";
import { BeatDetector } from "../beat";
import { type Basis, type Camera, type V3, basis, fitView, initialCamera, orbit, screenToPlane, toPixels, viewAngles, zoomBy } from "../camera";
import { type DisplaySource, displaySources, highlightedId, spreadFromEvent, viewSpread } from "../display";
import { cssVar, parseColour } from "../gl";
import { occlusionFactor, spreadPosition, unfoldReflectionPath, unspreadPosition } from "../geometry";
import { onLevels } from "../levels";
import { largestGain, everyThirdRay, validRays } from "../pulse_paths";
import type { TimedHit } from "../pulse_layer";
import { Room3dRenderer } from "../room3d_gl";
import { type Label, type Palette, type PulsePath3, type RayPulse3, buildScene, cumulative, newLists } from "../room3d_scene";
import { hover, listenerMove, listenerMoved, objectMove, objectMoved, room3dUnsupported } from "../workspace";
import { useWorkspace } from "../workspace_store";
import { useTheme } from "./use_theme";

type Drag =
  | { kind: "orbit"; x: number; y: number; start: Camera; moved: number }
  | { kind: "listener" }
  | { kind: "object"; id: number; z: number; distance: number };

function palette(): Palette {
  return {
    ink: parseColour(cssVar("--room-ink"), [0.95, 0.9, 0.86]),
    ink2: parseColour(cssVar("--room-ink-2"), [0.79, 0.69, 0.61]),
    accent: parseColour(cssVar("--accent-hi", "--accent"), [0.94, 0.75, 0.54]),
    metal: parseColour(cssVar("--metal", "--metal-hi"), [0.85, 0.7, 0.5]),
  };
}

export function Room3D({ top, bottom, onPick, onEmpty }: { top: number; bottom: number; onPick: (id: number) => void; onEmpty: () => void }) {
  const ws = useWorkspace();
  const theme = useTheme();
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const camera = useRef<Camera>(initialCamera());
  const started = useRef(performance.now());
  const view = useRef<{ b: Basis; fit: ReturnType<typeof fitView>; vw: number; vh: number } | null>(null);
  const [spread, setSpread] = useState(viewSpread);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [localListener, setLocalListener] = useState<{ x: number; y: number } | null>(null);
  const [hoverItem, setHoverItem] = useState<number | "listener" | null>(null);
  const hits = useRef<TimedHit[]>([]);
  const flash = useRef(0);
  const levels = useRef({ l: 0, r: 0 });
  const frame = useRef<() => void>(() => {});
  const nameTag = useRef<HTMLSpanElement>(null);

  useEffect(() => onWindowEvent("kq-object-spread", (d) => setSpread((s) => spreadFromEvent(d) ?? s)), []);
  // The wheel zooms the view and must not scroll the page as well.
  useEffect(() => {
    const el = box.current!;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      camera.current = { ...camera.current, zoom: zoomBy(camera.current.zoom, e.deltaY) };
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const room = ws.room;
  const listener = localListener ? { ...ws.listener, ...localListener } : ws.listener;
  const sources = useMemo(() => {
    if (!room) return [];
    return displaySources(ws.sources).map((s) => {
      const p = spreadPosition(s.worldX, s.worldY, listener.x, listener.y, spread, room.width, room.length);
      return { ...s, at: [p.x, p.y, clamp(s.worldZ, 0.15, room.height - 0.15)] as V3 };
    });
  }, [theme, ws.sources, room, listener.x, listener.y, spread]);

  // Reflection geometry is rebuilt only when its inputs change.
  const lmm = `${Math.round(listener.x * 1000)},${Math.round(listener.y * 1000)}`;
  const reflections = useMemo((): PulsePath3[] => {
    if (!room) return [];
    const at: V3 = [listener.x, listener.y, room.listener.z];
    const largest = largestGain(ws.reflectionPaths);
    return ws.reflectionPaths.flatMap((path) => {
      if (!Array.isArray(path.image) || !path.image.every(Number.isFinite)) return [];
      const occ = occlusionFactor(path);
      if (occ < 0.05) return [];
      const points = unfoldReflectionPath(at, path.image, [room.width, room.length, room.height]);
      if (points.length < 2) return [];
      const metres = Math.max(0.05, Math.hypot(path.image[0] - at[0], path.image[1] - at[1], path.image[2] - at[2]));
      return [{
        points,
        cumulative: cumulative(points),
        metres,
        gain: clamp((path.gain / largest) * occ, 0.04, 1),
        order: path.bounce_count,
        pan: clamp(0.5 + (points[0][0] - listener.x) / room.width, 0, 1),
      }];
    });
  }, [ws.reflectionPaths, lmm, room?.width, room?.length, room?.height]);
  const rays = useMemo(() => validRays(ws.tracedRays), [ws.tracedRays]);
  const rayPulses = useMemo((): RayPulse3[] => {
    if (!room) return [];
    return everyThirdRay(rays).map((ray) => {
      const c = cumulative(ray.pts);
      return { points: ray.pts, cumulative: c, metres: c[c.length - 1], source: ray.source, energy: ray.energy };
    });
  }, [rays, room]);

  useEffect(() => {
    const detector = new BeatDetector();
    return onLevels((lv) => {
      const hit = detector.feed(lv, performance.now());
      levels.current = { l: detector.levelL, r: detector.levelR };
      if (!hit) return;
      hits.current = [...hits.current, { ...hit, t: (performance.now() - started.current) / 1000 }].slice(-10);
      flash.current = Math.max(flash.current, hit.strength);
    });
  }, []);

  const highlight = typeof hoverItem === "number" ? hoverItem : highlightedId(ws);
  const lists = useRef(newLists());
  const labels = useRef<Label[]>([]);
  const renderer = useRef<Room3dRenderer | null>(null);
  const pal = useRef<Palette>(palette());
  useEffect(() => {
    const observer = new MutationObserver(() => (pal.current = palette()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const r = Room3dRenderer.create(canvas.current!);
    if (!r) {
      room3dUnsupported();
      return;
    }
    renderer.current = r;
    let id = 0;
    let last = performance.now();
    const loop = () => {
      const now = performance.now();
      flash.current = Math.max(0, flash.current - 3.4 * Math.min(0.1, (now - last) / 1000));
      last = now;
      frame.current();
      id = requestAnimationFrame(loop);
    };
    id = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(id);
  }, []);

  frame.current = () => {
    const c = canvas.current;
    const o = overlay.current;
    const r = renderer.current;
    if (!c || !o || !r || !box.current) return;
    const vw = box.current.clientWidth;
    const vh = box.current.clientHeight;
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    for (const el of [c, o]) {
      if (el.width !== Math.round(vw * ratio) || el.height !== Math.round(vh * ratio)) {
        el.width = Math.round(vw * ratio);
        el.height = Math.round(vh * ratio);
      }
    }
    const ctx = o.getContext("2d")!;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, vw, vh);
    if (!room || vw < 2 || vh < 2) {
      view.current = null;
      r.render(newEmpty, c.width, c.height);
      return;
    }
    const t = (performance.now() - started.current) / 1000;
    const cam = camera.current;
    const { az, el } = viewAngles(cam, t);
    const b = basis(room, az, el);
    const fit = fitView(b, room, vw / vh, vh, top, bottom, cam.zoom);
    view.current = { b, fit, vw, vh };
    if (!cam.auto) {
      c.dataset.az = cam.az.toFixed(4);
      c.dataset.el = cam.el.toFixed(4);
      c.dataset.zoom = cam.zoom.toFixed(4);
    }
    const longest = Math.max(0, ...reflections.map((p) => p.metres), ...rayPulses.map((p) => p.metres));
    hits.current = hits.current.filter((h) => t - h.t <= longest / (343 / 55) + 3 * 0.045 + 0.5);
    buildScene(
      {
        room,
        b,
        fit,
        vw,
        vh,
        ratio,
        zoom: cam.zoom,
        palette: pal.current,
        listener,
        listenerHovered: hoverItem === "listener",
        sources,
        highlight,
        rays,
        reflections,
        rayPulses,
        hits: hits.current,
        now: t,
        flash: flash.current,
        levels: levels.current,
        showRays: ws.showRays,
      },
      lists.current,
      labels.current,
    );
    r.render(lists.current, c.width, c.height);
    ctx.font = "11px system-ui, sans-serif";
    ctx.textAlign = "center";
    const name = labels.current.find((l) => l.kind === "name");
    const tag = nameTag.current;
    if (tag) {
      tag.hidden = !name;
      if (name && tag.textContent !== name.text) tag.textContent = name.text;
      if (name) tag.style.transform = `translate(${name.x}px, ${name.y}px) translate(-50%, -100%)`;
    }
    for (const label of labels.current) {
      if (label.kind === "name") continue;
      ctx.fillStyle = label.kind === "dim" ? "rgba(242,230,219,0.55)" : "rgba(242,230,219,0.95)";
      ctx.fillText(label.text, label.x, label.y);
    }
  };

  const pointer = (e: PointerEvent) => {
    const r = box.current!.getBoundingClientRect();
    return { px: e.clientX - r.left, py: e.clientY - r.top };
  };

  const hitTest = (px: number, py: number): DisplaySource | "listener" | null => {
    const v = view.current;
    if (!v || !room) return null;
    let best: { item: DisplaySource | "listener"; d: number } | null = null;
    for (const s of sources) {
      const p = toPixels(v.b, v.fit, s.at, v.vw, v.vh);
      const d = Math.hypot(p.x - px, p.y - py);
      if (d <= 14 && (!best || d < best.d)) best = { item: s, d };
    }
    const l = toPixels(v.b, v.fit, [listener.x, listener.y, room.listener.z], v.vw, v.vh);
    const dl = Math.hypot(l.x - px, l.y - py);
    if (dl <= 14 && (!best || dl < best.d)) best = { item: "listener", d: dl };
    return best?.item ?? null;
  };

  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!room || !view.current) return;
    e.currentTarget.setPointerCapture(e.pointerId);
    const { px, py } = pointer(e);
    const hit = hitTest(px, py);
    if (hit === "listener") {
      setDrag({ kind: "listener" });
      setLocalListener({ x: listener.x, y: listener.y });
    } else if (hit) {
      onPick(hit.id);
      setDrag({ kind: "object", id: hit.id, z: clamp(hit.worldZ, 0.15, room.height - 0.15), distance: Math.hypot(hit.worldX - listener.x, hit.worldY - listener.y) });
    } else {
      const t = (performance.now() - started.current) / 1000;
      const angles = viewAngles(camera.current, t);
      camera.current = { ...camera.current, ...angles, auto: false };
      setDrag({ kind: "orbit", x: px, y: py, start: camera.current, moved: 0 });
    }
  };

  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    const v = view.current;
    if (!room || !v) return;
    const { px, py } = pointer(e);
    if (!drag) {
      const hit = hitTest(px, py);
      const id = hit === "listener" ? "listener" : hit ? hit.id : null;
      if (id !== hoverItem) {
        setHoverItem(id);
        hover(id);
      }
      return;
    }
    if (drag.kind === "orbit") {
      const dx = px - drag.x;
      const dy = py - drag.y;
      camera.current = orbit(drag.start, dx, dy);
      setDrag({ ...drag, moved: Math.max(drag.moved, Math.hypot(dx, dy)) });
      return;
    }
    const height = drag.kind === "listener" ? room.listener.z : drag.z;
    const hitPoint = screenToPlane(v.b, v.fit, px, py, v.vw, v.vh, height);
    if (!hitPoint) return;
    if (drag.kind === "listener") {
      const x = clamp(hitPoint[0], 0.15, room.width - 0.15);
      const y = clamp(hitPoint[1], 0.15, room.length - 0.15);
      setLocalListener({ x, y });
      listenerMove(x, y, room.listener.z, listener.azimuth);
    } else {
      const s = spread > 0.01 ? spread : 1;
      const w = unspreadPosition(hitPoint[0], hitPoint[1], listener.x, listener.y, s, room.width, room.length, drag.distance);
      objectMove(drag.id, w.x, w.y, drag.z);
    }
  };

  const onUp = () => {
    if (!drag || !room) return;
    if (drag.kind === "orbit" && drag.moved < 4) onEmpty();
    if (drag.kind === "listener") {
      listenerMoved({ x: listener.x, y: listener.y, z: room.listener.z, azimuth: listener.azimuth });
      setLocalListener(null);
    }
    if (drag.kind === "object") objectMoved();
    setDrag(null);
  };

  return (
    <div
      ref={box}
      className="room-3d"
      data-testid="room-3d"
      style={{ cursor: drag ? "grabbing" : hoverItem !== null ? "grab" : "default" }}
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onUp}
      onPointerLeave={() => {
        if (drag || hoverItem === null) return;
        setHoverItem(null);
        hover(null);
      }}
      onDoubleClick={() => (camera.current = initialCamera())}
    >
      <canvas ref={canvas} className="room-3d-canvas" />
      <canvas ref={overlay} className="room-3d-labels" />
      <span ref={nameTag} className="room-3d-name" hidden />
      {room ? <p className="room-hint">Drag to orbit · scroll to zoom · double-click to reset</p> : <p className="room-empty">Select a room to see the soundstage</p>}
    </div>
  );
}

const newEmpty = newLists();
