import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Origin } from 'selenium-webdriver/lib/input.js';
import { captureSource, invoke, openWindow, screenshot, windowForFile } from './harness.mjs';

// The spatial pages in the real window against the real engine: rooms,
// arrangements, drags in the plan and in 3D, and what survives a restart.
// A scenario whose engine commands are not built yet is skipped and says so.

// The audio setup dialog would lie over the room: it counts as done here.
const w = windowForFile('spatial', async (s) => {
  await s.executeScript("localStorage.setItem('kq_audio_setup_done', 'true');");
  await s.navigate().refresh();
  await s.wait(async () => s.executeScript('return document.readyState === "complete" && !!document.querySelector("nav");'), 15000);
  await startSound(s);
});

// The engine moves the listener and the sources block by block: sound must
// flow from a second null sink's monitor to the private server's null output.
const input = captureSource('ondara_e2e_spatial_input', 'Spatial_Input');
async function startSound(s) {
  const outputs = await invoke(s, 'list_output_devices', {});
  if (outputs.ok && outputs.value.length) {
    await invoke(s, 'set_input_device', { deviceName: input });
    await invoke(s, 'set_output_device', { deviceName: outputs.value[0] });
    await invoke(s, 'start_passthrough', {});
  }
}
const PLAN_INSETS = { top: 46, right: 40, bottom: 152, left: 64 };

const run = (script, ...args) => w.session.executeScript(script, ...args);
const stored = (key) => run('return localStorage.getItem(arguments[0]);', key);
const click = (selector) => run('document.querySelector(arguments[0]).click();', selector);
const clickText = (selector, text) => run(
  'const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])); el.click();',
  selector, text);
const text = (selector) => run('const el = document.querySelector(arguments[0]); return el && el.textContent;', selector);
const go = (route) => click(`nav button[data-route="${route}"]`);
const until = (check, ms = 10000) => w.session.wait(check, ms);

async function answer(name, args = {}) {
  const r = await invoke(w.session, name, args);
  assert.equal(r.ok, true, `${name}: ${r.error}`);
  return typeof r.value === 'string' ? JSON.parse(r.value) : r.value;
}

// Skips the test when one of the commands is not built yet.
async function needs(t, ...names) {
  for (const name of names) {
    const r = await invoke(w.session, name, {});
    if (!r.ok && r.error === `Command ${name} not found`) {
      t.skip(`the engine has no ${name} yet`);
      return false;
    }
  }
  return true;
}

async function rect(selector) {
  return run('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, h: r.height};', selector);
}

async function drag(from, to, steps = 6) {
  const a = w.session.actions({ async: true });
  a.move({ x: Math.round(from.x), y: Math.round(from.y), origin: Origin.VIEWPORT }).press();
  for (let i = 1; i <= steps; i++) {
    const x = from.x + ((to.x - from.x) * i) / steps;
    const y = from.y + ((to.y - from.y) * i) / steps;
    a.move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT, duration: 20 });
  }
  await a.release().perform();
}

// The plan's transform, as the room views compute it.
function planFit(W, L, vw, vh) {
  const i = PLAN_INSETS;
  const c = Math.max(1, vw - i.left - i.right);
  const u = Math.max(1, vh - i.top - i.bottom);
  const s = Math.min(c / W, u / L);
  return { s, dh: L * s, offX: i.left + (c - W * s) / 2, offY: i.top + (u - L * s) / 2 };
}
const toScreen = (f, x, y) => ({ x: f.offX + x * f.s, y: f.offY + f.dh - y * f.s });
const clampIn = (v, size) => Math.min(size - 0.15, Math.max(0.15, v));
const toRoom = (f, W, L, px, py) => ({ x: clampIn((px - f.offX) / f.s, W), y: clampIn((f.dh - (py - f.offY)) / f.s, L) });

test('3D draws the room in the real window', async () => {
  await go('mix');
  await until(async () => (await text('.mixer-title')) !== null);
  await clickText('.room-area button', '3D');
  await until(async () => (await text('.room-hint')) === 'Drag to orbit · scroll to zoom · double-click to reset');
  assert.equal(await run('return document.querySelectorAll(".toast-error").length'), 0);
  assert.equal(await stored('kq_room_view'), '3d');
  await screenshot(w.session, 'e2e-spatial-3d');
  // Count drawn pixels of the room area with the labels and controls hidden,
  // decoding the window's screenshot in the page itself.
  await run(`const s = document.createElement('style'); s.id = 'e2e-hide';
    s.textContent = '.room-3d-labels, .room-hint, .room-controls, .room-3d-name { visibility: hidden }';
    document.head.appendChild(s);`);
  const png = await w.session.takeScreenshot();
  const drawn = await w.session.executeAsyncScript(`
    const [png, done] = arguments;
    const img = new Image();
    img.onload = () => {
      const area = document.querySelector('.room-area').getBoundingClientRect();
      const k = img.width / window.innerWidth;
      const c = document.createElement('canvas');
      c.width = img.width; c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(area.x * k, area.y * k, area.width * k, area.height * k).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 16) if (Math.abs(d[i] - 0x2b) + Math.abs(d[i + 1] - 0x21) + Math.abs(d[i + 2] - 0x1c) > 24) n++;
      done(n);
    };
    img.src = 'data:image/png;base64,' + png;`, png);
  await run('document.getElementById("e2e-hide").remove();');
  assert.ok(drawn > 200, `${drawn} drawn pixels`);
  await clickText('.room-area button', '2D');
});

test('Spaces: a click on Concert Hall moves the listener into the hall', async (t) => {
  if (!(await needs(t, 'set_virtual_room', 'get_current_listener_position'))) return;
  await go('spaces');
  await clickText('.env-card', 'Concert Hall');
  await until(async () => (await stored('kq_active_env_id')) === 'concert-hall');
  await until(async () => (await invoke(w.session, 'get_current_listener_position', {})).value ===
    '{"x":20.000,"y":12.000,"z":1.700,"azimuth":0.00}');
  assert.match(await text('.env-card[aria-pressed="true"]'), /Concert Hall.*Active/);
  await screenshot(w.session, 'e2e-spatial-concert-hall');
});

test('Mix: the picker fills the mixer with The Ondara', async (t) => {
  if (!(await needs(t, 'set_virtual_room', 'create_audio_source', 'get_all_sources', 'set_source_3d_position', 'set_source_gain'))) return;
  await go('mix');
  await clickText('.picker-grid button', 'The Ondara');
  await until(async () => (await answer('get_all_sources')).length === 13 && (await text('.mixer-title')) === 'The Ondara');
  const list = await answer('get_all_sources');
  assert.deepEqual(list.map((s) => s.name), ['Center', 'Left', 'Right', 'Wide L', 'Wide R', 'Side L', 'Side R',
    'Rear L', 'Rear R', 'Top Front L', 'Top Front R', 'Top Rear L', 'Top Rear R']);
  assert.deepEqual(list.map((s) => s.gain).filter((g) => g !== 1), [0.3, 0.3, 0.4, 0.4, 0.3, 0.3, 0.25, 0.25]);
  assert.deepEqual(list.map((s) => s.role), ['center', 'direct_l', 'direct_r', 'ambient_l', 'ambient_r', 'ambient_l',
    'ambient_r', 'ambient_l', 'ambient_r', 'height_l', 'height_r', 'ambient_l', 'ambient_r']);
  assert.equal(await text('.mixer-subtitle'), '13 speakers, 4 overhead · Concert Hall, 40 × 24 × 12 m');
  await screenshot(w.session, 'e2e-spatial-ondara');
});

test('dragging a source and the listener in the plan', async (t) => {
  if (!(await needs(t, 'set_virtual_room', 'create_audio_source', 'set_source_world_position', 'set_listener_target_position'))) return;
  await go('mix');
  await until(async () => (await run('return document.querySelectorAll(".source-chip").length')) > 1);
  const box = await rect('.plan-view');
  const room = { W: 40, L: 24 };
  const f = planFit(room.W, room.L, box.w, box.h);
  const center = (await answer('get_all_sources'))[0];
  const listener = await answer('get_current_listener_position');
  const from = toScreen(f, center.world_x, center.world_y);
  // WebDriver points at whole pixels: the release pixel is the rounded one.
  const whole = (p) => ({ x: Math.round(box.x + p.x), y: Math.round(box.y + p.y) });
  const release = whole(toScreen(f, listener.x + 4, listener.y + 3));
  await drag({ x: box.x + from.x, y: box.y + from.y }, release);
  const target = toRoom(f, room.W, room.L, release.x - box.x, release.y - box.y);

  await until(async () => {
    const moved = (await answer('get_all_sources'))[0];
    return Math.abs(moved.world_x - target.x) < 0.01 && Math.abs(moved.world_y - target.y) < 0.01;
  });
  await screenshot(w.session, 'e2e-spatial-plan-drag');

  // The window's own start-up capture takes applications' streams, and none
  // plays here: the monitor's passthrough keeps blocks running for the glide.
  assert.equal((await invoke(w.session, 'start_passthrough', {})).ok, true);
  const at = toScreen(f, listener.x, listener.y);
  const end = whole({ x: at.x - 50, y: at.y + 30 });
  await drag({ x: box.x + at.x, y: box.y + at.y }, end);
  const goal = toRoom(f, room.W, room.L, end.x - box.x, end.y - box.y);
  // The engine glides the listener there block by block.
  await until(async () => {
    const p = await answer('get_current_listener_position');
    return Math.abs(p.x - goal.x) < 0.01 && Math.abs(p.y - goal.y) < 0.01;
  }, 30000);
});

test('"Create custom room" builds Studio B and applies it', async (t) => {
  if (!(await needs(t, 'set_virtual_room', 'set_room_material', 'get_current_listener_position'))) return;
  await go('spaces');
  await clickText('.env-card', 'Create custom room');
  await until(async () => (await text('[role=dialog] h2')) === 'Create custom room');
  // A controlled input takes a new value through its native setter and an input event.
  await run(`const input = [...document.querySelectorAll('[role=dialog] label')].find((l) => l.textContent.startsWith('Room name')).querySelector('input');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Studio B');
    input.dispatchEvent(new Event('input', { bubbles: true }));`);
  await clickText('[role=dialog] button', 'Brick');
  await clickText('[role=dialog] button', 'Create & apply');
  await until(async () => (await invoke(w.session, 'get_current_listener_position', {})).value ===
    '{"x":3.000,"y":3.500,"z":1.700,"azimuth":0.00}');
  const card = await run(`const c = [...document.querySelectorAll('.env-card')].find((e) => e.textContent.includes('Studio B'));
    return [c.textContent, c.getAttribute('aria-pressed')];`);
  assert.match(card[0], /6×7×3m · brick walls/);
  assert.equal(card[1], 'true');
  await screenshot(w.session, 'e2e-spatial-studio-b');
});

test('room, arrangement, tones, Depth and Width come back after a restart', async (t) => {
  if (!(await needs(t, 'create_audio_source', 'set_source_eq', 'get_source_eq', 'set_virtual_room'))) return;
  await go('spaces');
  await clickText('.env-card', 'Concert Hall');
  await go('mix');
  // The picker builds anew: every id it hands out is above the old ones.
  const oldIds = (await answer('get_all_sources')).map((s) => s.id);
  const fresh = (list) => list.length === 13 && list.every((s) => s.id > Math.max(-1, ...oldIds));
  await clickText('.picker-grid button', 'The Ondara');
  await until(async () => fresh(await answer('get_all_sources')));
  // ... and the page shows them (a chip of an old id would select nothing).
  const chipIds = () => run('return [...document.querySelectorAll(".source-chip[data-source-id]")].map((c) => Number(c.dataset.sourceId));');
  await until(async () => fresh((await chipIds()).map((id) => ({ id }))));
  await clickText('.source-chip', 'Wide L');
  await until(async () => (await run('return !!document.querySelector("[aria-label=\'Bass tone\']")')));
  await run('document.querySelector("[aria-label=\'Bass tone\']").focus();');
  for (let i = 0; i < 2; i++) await run(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageUp', bubbles: true }));`);
  await run('document.querySelector("svg[aria-label=Width]").focus();');
  for (let i = 0; i < 2; i++) await run(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageUp', bubbles: true }));`);
  const before = await answer('get_all_sources');
  const eqBefore = [];
  for (const s of before) eqBefore.push(await answer('get_source_eq', { sourceId: s.id }));
  const depth = await stored('kq_reverb_amount');
  const width = await stored('kq_object_width');
  assert.equal(width, '0.7');

  await w.session.quit();
  w.session = null;
  await w.driver.programsEnded();
  w.session = await openWindow(w.driver);
  await startSound(w.session);
  await until(async () => (await answer('get_all_sources')).length === 13, 20000);
  await go('mix');
  await until(async () => (await text('.mixer-title')) === 'The Ondara');
  assert.equal(await stored('kq_active_env_id'), 'concert-hall');
  const after = await answer('get_all_sources');
  assert.deepEqual(after.map((s) => [s.name, s.gain]), before.map((s) => [s.name, s.gain]));
  // The tones follow the rebuilt sources once the start-up has carried them over.
  const eqs = async () => {
    const list = [];
    for (const s of await answer('get_all_sources')) list.push(await answer('get_source_eq', { sourceId: s.id }));
    return JSON.stringify(list);
  };
  await until(async () => (await eqs()) === JSON.stringify(eqBefore));
  assert.equal(await stored('kq_reverb_amount'), depth);
  assert.equal(await stored('kq_object_width'), width);
  assert.equal(await run('return document.querySelector("svg[aria-label=Width]").getAttribute("aria-valuenow")'), '70');
  await screenshot(w.session, 'e2e-spatial-after-restart');
});
