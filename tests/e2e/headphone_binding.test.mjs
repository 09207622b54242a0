// The headphone follows the output device: a Bluetooth output named after a
// headphone model binds to it, in the real window on the private sound server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { windowForFile } from './harness.mjs';

const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8' });
const w = windowForFile('headphone-binding', async (s) => {
  await s.executeScript(`
    window.__switched = [];
    window.addEventListener('ondara-device-switched', (e) => window.__switched.push(e.detail));`);
});
const page = (script) => w.session.executeScript(script);

test('a Bluetooth output named after a headphone binds to that headphone within 6 s', async () => {
  const module = pactl('load-module', 'module-null-sink', 'sink_name=ondara_bt',
    'sink_properties="device.description=WH-1000XM4 device.bus=bluetooth"').trim();
  const before = pactl('get-default-sink').trim();
  try {
    pactl('set-default-sink', 'ondara_bt');
    const started = Date.now();
    await w.session.wait(() => page('return window.__switched.length > 0'), 6000);
    const seconds = (Date.now() - started) / 1000;
    assert.deepEqual(await page('return window.__switched'), [{ endpoint: 'WH-1000XM4', headphone: 'sony-wh1000xm4' }]);
    const [id, transports, bindings] = await page(
      `return ['kq_headphone_id', 'kq_output_transports', 'kq_device_bindings'].map((k) => localStorage.getItem(k))`);
    assert.equal(id, 'sony-wh1000xm4');
    assert.equal(JSON.parse(transports)['WH-1000XM4'], 'bluetooth');
    assert.equal(JSON.parse(bindings)['WH-1000XM4'], 'sony-wh1000xm4');
    assert.ok(seconds <= 6, `${seconds} s`);
  } finally {
    pactl('set-default-sink', before);
    pactl('unload-module', module);
  }
});
