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
