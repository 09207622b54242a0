import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { binary, invoke, openWindow, screenshot, windowForFile } from './harness.mjs';

const w = windowForFile('bridge');

test('the window shows the page from the embedded table', async () => {
  const href = await w.session.executeScript('return location.href');
  assert.equal(href, 'ondara://app/index.html');
  assert.equal(await w.session.getTitle(), 'Ondara');
  const file = await screenshot(w.session, 'e2e-main-window');
  assert.ok(fs.statSync(file).size > 1000);
});

test('an unknown command is rejected with its name', async () => {
  assert.deepEqual(await invoke(w.session, 'nope_nope', {}), {
    ok: false,
    error: 'Command nope_nope not found',
  });
  assert.deepEqual(await invoke(w.session, 'nope_nope'), {
    ok: false,
    error: 'Command nope_nope not found',
  });
});

test('an argument text longer than any real command is refused unread', async () => {
  const args = { volume: 0.5, pad: 'x'.repeat(1_100_000) };
  assert.deepEqual(await invoke(w.session, 'set_volume', args), {
    ok: false,
    error: `command text too long: ${JSON.stringify(args).length} bytes (at most 1048576)`,
  });
  assert.deepEqual(await invoke(w.session, 'set_volume', { volume: 0.5 }), { ok: true, value: null });
});

test('launch at login is switched on and off from the page', async () => {
  assert.deepEqual(await invoke(w.session, 'shell_autostart_is_enabled'), { ok: true, value: false });
  assert.deepEqual(await invoke(w.session, 'shell_autostart_enable'), { ok: true, value: null });
  assert.deepEqual(await invoke(w.session, 'shell_autostart_is_enabled'), { ok: true, value: true });
  const entry = fs.readFileSync(w.home.autostartFile, 'utf8');
  assert.match(entry, new RegExp(`^Exec="${binary.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}" "--minimized"$`, 'm'));
  assert.deepEqual(await invoke(w.session, 'shell_autostart_disable'), { ok: true, value: null });
  assert.equal(fs.existsSync(w.home.autostartFile), false);
});

test('the URL opener refuses addresses outside http, https, mailto and tel', async () => {
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ondara://app/index.html']) {
    assert.deepEqual(await invoke(w.session, 'shell_open_url', { url }), {
      ok: false,
      error: 'only http, https, mailto and tel addresses can be opened',
    });
  }
  assert.deepEqual(await invoke(w.session, 'shell_open_url', {}), {
    ok: false,
    error: 'missing string argument `url` for shell_open_url',
  });
});

test('files outside the table answer 404; the policy forbids remote scripts', async () => {
  const sheets = await w.session.executeScript(
    'return Array.from(document.styleSheets).filter((s) => s.href).map((s) => s.cssRules.length)');
  assert.ok(sheets.every((n) => n > 0), 'stylesheets are served as CSS');
  const result = await w.session.executeAsyncScript(`
    const done = arguments[0];
    Promise.all(['/index.html', '/nope.js', '/INDEX.HTML', '/index.html/'].map(
      (p) => fetch(p).then((r) => [r.status, r.headers.get('content-security-policy') || '',
        r.headers.get('content-type') || ''])))
      .then(done, (e) => done(String(e)));
  `);
  assert.equal(result[0][0], 200);
  assert.match(result[0][1], /script-src 'self'(;|$)/);
  assert.equal(result[0][2], 'text/html; charset=utf-8');
  assert.deepEqual(result.slice(1).map((r) => r[0]), [404, 404, 404]);

  const blocked = await w.session.executeAsyncScript(`
    const done = arguments[0];
    document.addEventListener('securitypolicyviolation', (e) => done(e.violatedDirective), { once: true });
    const s = document.createElement('script');
    s.src = 'http://127.0.0.1:9/remote.js';
    document.head.appendChild(s);
  `);
  assert.match(blocked, /^script-src/);
});

test('local storage survives a restart', async () => {
  await w.session.executeScript("localStorage.setItem('ondara_e2e_probe', 'kept')");
  await w.session.quit();
  w.session = null;
  // The program ends with its session; a new one starts on the same folders.
  await w.driver.programsEnded();
  w.session = await openWindow(w.driver);
  assert.equal(await w.session.executeScript("return localStorage.getItem('ondara_e2e_probe')"), 'kept');
});
