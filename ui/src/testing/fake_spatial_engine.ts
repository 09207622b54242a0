// A small stand-in for the engine's 3D mixer and listener, laid over the
// recording fake bridge: every call is still recorded, and the source,
// room and listener commands answer from a state of their own. Like the
// recording fake it must stay self-contained (Playwright sends its source).

export function installFakeSpatialEngine(): void {
  type Source = {
    id: number; name: string; type: string; role: string;
    azimuth: number; elevation: number; distance: number;
    x: number; y: number; z: number; gain: number; muted: boolean; solo: boolean;
  };
  const bridge = window.__ONDARA__!;
  const recordAndAnswer = bridge.invoke.bind(bridge);
  const state = { sources: [] as Source[], nextId: 0, listener: { x: 4.5, y: 3.5, z: 1.7, azimuth: 0 } };
  const rad = Math.PI / 180;
  const place = (s: Source) => {
    const a = s.azimuth * rad;
    const e = s.elevation * rad;
    s.x = state.listener.x + s.distance * Math.sin(a) * Math.cos(e);
    s.y = state.listener.y + s.distance * Math.cos(a) * Math.cos(e);
    s.z = state.listener.z + s.distance * Math.sin(e);
  };
  const aim = (s: Source) => {
    const dx = s.x - state.listener.x;
    const dy = s.y - state.listener.y;
    const dz = s.z - state.listener.z;
    s.distance = Math.hypot(dx, dy, dz);
    s.azimuth = Math.atan2(dx, dy) / rad;
    s.elevation = s.distance > 0 ? Math.asin(dz / s.distance) / rad : 0;
  };
  const find = (id: unknown) => {
    const s = state.sources.find((x) => x.id === id);
    if (!s) throw `Source ${String(id)} not found`;
    return s;
  };
  const f = (v: number, n: number) => v.toFixed(n);
  const list = () =>
    "[" +
    state.sources
      .map(
        (s) =>
          `{"id":${s.id},"name":${JSON.stringify(s.name)},"type":"${s.type}","azimuth":${f(s.azimuth, 2)},"elevation":${f(s.elevation, 2)},` +
          `"distance":${f(s.distance, 3)},"base_distance":${f(s.distance, 3)},"world_x":${f(s.x, 3)},"world_y":${f(s.y, 3)},"world_z":${f(s.z, 3)},` +
          `"gain":${f(s.gain, 3)},"muted":${s.muted},"solo":${s.solo},"role":"${s.role}"}`,
      )
      .join(",") +
    "]";
  const handlers: Record<string, (a: Record<string, any>) => unknown> = {
    create_audio_source: (a) => {
      const s: Source = {
        id: state.nextId++, name: String(a.name), type: a.sourceType ?? "mono", role: a.channelRole ?? "auto",
        azimuth: 0, elevation: 0, distance: 2, x: 0, y: 0, z: 0, gain: 1, muted: false, solo: false,
      };
      place(s);
      state.sources.push(s);
      return s.id;
    },
    delete_audio_source: (a) => {
      find(a.sourceId);
      state.sources = state.sources.filter((s) => s.id !== a.sourceId);
      return null;
    },
    get_all_sources: () => list(),
    set_source_3d_position: (a) => {
      const s = find(a.sourceId);
      Object.assign(s, { azimuth: a.azimuth, elevation: a.elevation, distance: a.distance });
      place(s);
      return null;
    },
    set_source_world_position: (a) => {
      const s = find(a.sourceId);
      Object.assign(s, { x: a.x, y: a.y, z: a.z });
      aim(s);
      return null;
    },
    set_source_gain: (a) => {
      find(a.sourceId).gain = a.gain;
      return null;
    },
    set_source_mute: (a) => {
      find(a.sourceId).muted = a.muted;
      return null;
    },
    set_source_solo: (a) => {
      find(a.sourceId).solo = a.soloed;
      return null;
    },
    set_virtual_room: (a) => {
      const room = JSON.parse(a.roomJson);
      if (!(room.width > 0 && room.length > 0 && room.height > 0)) throw "room dimensions must be positive";
      state.listener = { ...room.listener };
      return null;
    },
    set_listener_position: (a) => {
      state.listener = { x: a.x, y: a.y, z: a.z, azimuth: a.azimuth };
      return null;
    },
    set_listener_target_position: (a) => {
      state.listener = { x: a.x, y: a.y, z: a.z, azimuth: a.azimuth };
      return null;
    },
    get_current_listener_position: () => {
      const l = state.listener;
      return `{"x":${f(l.x, 3)},"y":${f(l.y, 3)},"z":${f(l.z, 3)},"azimuth":${f(l.azimuth, 2)}}`;
    },
  };
  bridge.invoke = (name: string, args: object) => {
    // A rejection set on the recording fake wins over the state's answer.
    const recorded = recordAndAnswer(name, args);
    const handler = handlers[name];
    if (!handler) return recorded;
    const copy = JSON.parse(JSON.stringify(args ?? {}));
    return recorded.then(() => handler(copy));
  };
}
