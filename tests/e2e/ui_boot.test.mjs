import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { invoke, screenshot, windowForFile } from './harness.mjs';

// The web interface's boot in the real window: the page comes up from the
// embedded table, runs its start-up against whatever the program answers,
// and navigates every route.

const ROUTES = [
  ['home', 'Home'],
  ['spaces', 'Acoustic spaces'],
  ['mix', 'Mix'],
  ['headphones', 'Headphones'],
  ['personalization', 'Personalization'],
];

const w = windowForFile('ui-boot');

function stored(key) {
  return w.session.executeScript('return localStorage.getItem(arguments[0]);', key);
}

async function heading() {
  return w.session.executeScript('const h = document.querySelector("main h1"); return h && h.textContent;');
}

test('the start-up runs to its end and keeps what the program answered', async () => {
  // The version notice is stored once every start-up step has run.
  await w.session.wait(async () => (await stored('kq_last_version')) !== null, 20000);
  assert.equal(await stored('kq_bypass_state'), '0');
  const support = await invoke(w.session, 'driverless_supported', {});
  assert.equal(await stored('kq_driverless_supported'), support.ok && support.value === true ? '1' : '0');
});

test('the stylesheet from the embedded table applies', async () => {
  // The served type must reach the page: a stylesheet without it is dropped.
  const radius = await w.session.executeScript(
    'const b = document.querySelector("nav button"); return b && getComputedStyle(b).borderTopLeftRadius;');
  assert.equal(radius, '6px');
});

test('without per-application capture, the audio setup offers the devices the program lists', async (t) => {
  if ((await stored('kq_driverless_supported')) !== '0') {
    t.skip('per-application capture is supported here');
    return;
  }
  const inputs = await invoke(w.session, 'list_input_devices', {});
  assert.equal(inputs.ok, true);
  await w.session.wait(async () => w.session.executeScript('return !!document.querySelector("[role=dialog]");'), 10000);
  const offered = await w.session.executeScript(
    'return [...document.querySelectorAll("[role=dialog] select")[0].options].map((o) => o.value);');
  assert.deepEqual(offered, inputs.value);
  // With the one null output here, nothing but its own monitor can be heard:
  // the dialog says why and will not connect that pair.
  const shown = await w.session.executeScript(`
    const d = document.querySelector("[role=dialog]");
    const [input, output] = [...d.querySelectorAll("select")].map((s) => s.value);
    const alert = d.querySelector("[role=alert]");
    const connect = [...d.querySelectorAll("button")].find((b) => b.textContent === "Connect");
    return { input, output, alert: alert && alert.textContent, refused: connect.disabled };`);
  assert.equal(shown.input, `Monitor of ${shown.output}`);
  assert.ok(shown.alert.startsWith(`"${shown.input}" records what "${shown.output}" plays`), shown.alert);
  assert.equal(shown.refused, true);
  await screenshot(w.session, 'e2e-ui-audio-setup');
});

test('every route can be reached from the navigation', async () => {
  await w.session.wait(async () => (await heading()) === 'Home', 10000);
  for (const [route, title] of ROUTES) {
    await w.session.executeScript(`document.querySelector('nav button[data-route="${route}"]').click();`);
    await w.session.wait(async () => (await heading()) === title, 5000);
    const file = await screenshot(w.session, `e2e-ui-${route}`);
    assert.ok(fs.statSync(file).size > 1000);
  }
});

async function open(route) {
  await w.session.executeScript(`document.querySelector('nav button[data-route="${route}"]').click();`);
  await w.session.wait(async () => (await heading()) === ROUTES.find(([r]) => r === route)[1], 5000);
}

test('at the default window the pages keep navigation, controls and cards in order', async () => {
  assert.deepEqual(await w.session.executeScript('return [innerWidth, innerHeight];'), [1200, 780]);
  // First start: the room the footer names is the one Spaces marks active.
  await open('spaces');
  const active = await w.session.executeScript(`
    return [[...document.querySelectorAll('.env-card[aria-pressed="true"]')].map((c) => c.querySelector('.env-name-text').textContent),
      document.querySelector('.env-name').textContent];`);
  assert.deepEqual(active, [['Recording Studio'], 'Room: Recording Studio']);

  // Mix: the knobs with their values and the control bar are in view, and
  // the navigation stays when the page scrolls.
  await open('mix');
  await w.session.wait(async () => w.session.executeScript('return document.querySelectorAll(".dial").length === 2;'), 5000);
  const mix = await w.session.executeScript(`
    document.querySelector('main').scrollTop = 10000;
    const box = (el) => el.getBoundingClientRect();
    return { dials: [...document.querySelectorAll('.dial')].map((d) => box(d).bottom),
      bar: [box(document.querySelector('.control-bar')).top, box(document.querySelector('.control-bar')).bottom],
      nav: box(document.querySelector('nav')).top };`);
  for (const bottom of mix.dials) assert.ok(bottom <= mix.bar[0], JSON.stringify(mix));
  assert.ok(mix.bar[1] <= 780, JSON.stringify(mix));
  assert.equal(mix.nav, 0);
  await screenshot(w.session, 'e2e-ui-mix-default-window');

  // Headphones and Personalization: cards never touch or overlap, and the
  // cards of the page's column share its edges.
  for (const route of ['headphones', 'personalization']) {
    await open(route);
    const cards = await w.session.executeScript(`
      return [...document.querySelectorAll('main .card')].filter((c) => c.offsetParent !== null).map((c) => {
        const r = c.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, inGrid: !!c.closest('.cards') };
      });`);
    assert.ok(cards.length >= 3, route);
    for (const [i, a] of cards.entries()) {
      for (const b of cards.slice(i + 1)) {
        const apartX = a.right + 8 <= b.left || b.right + 8 <= a.left;
        const apartY = a.bottom + 8 <= b.top || b.bottom + 8 <= a.top;
        assert.ok(apartX || apartY, `${route}: cards closer than 8 px: ${JSON.stringify([a, b])}`);
      }
    }
    const column = cards.filter((c) => !c.inGrid);
    assert.equal(new Set(column.map((c) => `${c.left}-${c.right}`)).size, 1, `${route}: ${JSON.stringify(column)}`);
  }
});

test('the head-tracking card waits for a supported headset', async () => {
  await w.session.executeScript('localStorage.setItem("kq_head_tracking", "0");');
  for (const route of ['home', 'headphones']) {
    await w.session.executeScript(`document.querySelector('nav button[data-route="${route}"]').click();`);
  }
  const text = 'Connect a supported headset to turn this on.';
  await w.session.wait(
    async () => w.session.executeScript('return document.querySelector("main").textContent.includes(arguments[0]);', text),
    5000,
  );
  await screenshot(w.session, 'e2e-ui-head-tracking');
});

test('the mini view shows nothing playing', async () => {
  await w.session.get('ondara://app/index.html?mini=1');
  await w.session.wait(
    async () => (await w.session.executeScript('const t = document.querySelector(".mini-title"); return t && t.textContent;')) ===
      'Nothing playing',
    10000,
  );
  await screenshot(w.session, 'e2e-ui-mini');
});
