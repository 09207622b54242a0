// The mini player in its real 400 × 56 window, with a media player on the
// session bus: everything it shows lies inside the window without scrolling,
// and each control answers a click where it is drawn.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { invoke, root, screenshot, windowForFile, xwindow } from './harness.mjs';

const TITLE = 'A Rather Long Song Title That Cannot Fit In One Line';
const ARTIST = 'The Test Ensemble';
const CONTROLS = ['Previous', 'Pause', 'Next', 'Volume', 'Bypass', 'Profile', 'Open'];

async function waitFor(check, what, ms = 10000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A 16 × 16 PNG of one colour: the cover art the player publishes.
function solidPng(file) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(16, 0);
  header.writeUInt32BE(16, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(48, 0x60)]);
  const pixels = zlib.deflateSync(Buffer.concat(Array(16).fill(row)));
  fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]));
}

function pngSize(file) {
  const png = fs.readFileSync(file);
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

const w = windowForFile('mini');
let player;
const calls = [];

before(async () => {
  const art = path.join(w.home.dir, 'cover.png');
  solidPng(art);
  player = spawn(path.join(root, 'build/tests/ondara-fake-player'), [TITLE, ARTIST, `file://${art}`],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  let ready;
  const started = new Promise((resolve) => { ready = resolve; });
  player.stdout.setEncoding('utf8').on('data', (text) => {
    for (const line of text.split('\n').filter(Boolean)) (line === 'ready' ? ready() : calls.push(line));
  });
  await started;
});

after(() => {
  player?.stdin.end();
  // The volume slider moved the output's own volume (the listener's volume is
  // the system's under per-application capture): hand the next files the
  // server as they expect it.
  execFileSync('pactl', ['set-sink-volume', '@DEFAULT_SINK@', '100%']);
});

// The geometry of the page in the mini window: its viewport, how far its
// content reaches, and for each control its box and whether a click at the
// box's centre lands on it.
function layout(session) {
  return session.executeScript(`
    const control = (name) => document.querySelector('.mini [aria-label="' + name + '"]');
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    const controls = {};
    for (const name of arguments[0]) {
      const el = control(name);
      if (!el) { controls[name] = null; continue; }
      const b = box(el);
      const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
      controls[name] = { ...b, hit: !!hit && (hit === el || el.contains(hit)) };
    }
    const doc = document.scrollingElement;
    return {
      viewport: { width: innerWidth, height: innerHeight },
      content: { width: doc.scrollWidth, height: doc.scrollHeight },
      scrolled: { x: scrollX, y: scrollY },
      title: box(document.querySelector('.mini-title')),
      art: box(document.querySelector('.mini-art')),
      controls,
    };`, CONTROLS);
}

test('the mini player fits its 400 x 56 window and every control answers a click', async () => {
  assert.deepEqual(await invoke(w.session, 'toggle_mini'), { ok: true, value: null });
  await waitFor(() => {
    const mini = xwindow('Ondara Mini');
    return mini && mini.state === 'IsViewable' && mini.width === 400 && mini.height === 56;
  }, 'the 400 x 56 mini window');
  const main = await w.session.getWindowHandle();
  const handle = await waitFor(async () => {
    for (const h of await w.session.getAllWindowHandles()) {
      if (h === main) continue;
      await w.session.switchTo().window(h);
      if ((await w.session.getCurrentUrl()).includes('mini=1')) return h;
    }
    return null;
  }, "the mini window's page");
  await w.session.switchTo().window(handle);
  const s = w.session;
  await waitFor(() => s.executeScript(`
    const t = document.querySelector('.mini-title'), img = document.querySelector('.mini-art');
    return t && t.textContent === arguments[0] && img && img.complete && img.naturalWidth > 0;`,
  `${TITLE} by ${ARTIST}`), 'the playing track with its cover');

  const file = await screenshot(s, 'e2e-mini-player');
  assert.deepEqual(pngSize(file), { width: 400, height: 56 });

  const seen = await layout(s);
  assert.deepEqual(seen.viewport, { width: 400, height: 56 });
  assert.ok(seen.content.width <= 400 && seen.content.height <= 56, `content reaches ${JSON.stringify(seen.content)}`);
  const inside = (b) => b.left >= 0 && b.top >= 0 && b.right <= 400 && b.bottom <= 56;
  assert.ok(inside(seen.title) && inside(seen.art), JSON.stringify(seen));
  for (const name of CONTROLS) {
    const c = seen.controls[name];
    assert.ok(c, `no control ${name}`);
    assert.ok(inside(c), `${name} lies outside the window: ${JSON.stringify(c)}`);
    assert.ok(c.hit, `a click on the middle of ${name} lands elsewhere`);
    assert.ok(c.left >= seen.title.right, `${name} overlaps the title line`);
  }

  // Transport reaches the player; the shown state flips at once.
  const click = (name) => s.findElement(By.css(`.mini [aria-label="${name}"]`)).click();
  await click('Previous');
  await click('Pause');
  await click('Next');
  await waitFor(() => calls.length >= 3, 'three transport calls at the player');
  assert.deepEqual(calls, ['Previous', 'PlayPause', 'Next']);

  const stored = (key) => s.executeScript('return localStorage.getItem(arguments[0]);', key);
  await click('Bypass');
  await waitFor(async () => (await stored('kq_bypass_state')) === '1', 'bypass on');
  assert.equal(await s.findElement(By.css('.mini [aria-label="Bypass"]')).getAttribute('aria-pressed'), 'true');
  const profile = (await stored('kq_active_app_profile')) ?? 'music';
  await click('Profile');
  await waitFor(async () => ![null, profile].includes(await stored('kq_active_app_profile')), 'the next profile');

  // A press near the slider's left end sets a low volume.
  const slider = await s.findElement(By.css('.mini [aria-label="Volume"]'));
  const { width } = await slider.getRect();
  await s.actions().move({ origin: slider, x: Math.round(-width / 2 + 4), y: 0 }).press().release().perform();
  await waitFor(async () => Number(await stored('kq_volume')) < 20, 'a low volume');

  assert.deepEqual((await layout(s)).scrolled, { x: 0, y: 0 });
  await click('Open');
  await waitFor(() => xwindow('Ondara Mini')?.state === 'IsUnMapped', 'the mini window to hide');
  await waitFor(() => xwindow('Ondara')?.state === 'IsViewable', 'the main window to return');
  await s.switchTo().window(main);
});
