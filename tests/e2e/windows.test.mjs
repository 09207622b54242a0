import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { invoke, windowForFile, xwindow } from './harness.mjs';

const w = windowForFile('windows');

async function waitFor(check, what) {
  const until = Date.now() + 5000;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('commands of the dispatcher answer through the bridge', async () => {
  assert.deepEqual(await invoke(w.session, 'mac_capture_permission'), { ok: true, value: 'granted' });
  assert.deepEqual(await invoke(w.session, 'login_item_set', { enabled: true }), {
    ok: false,
    error: 'macOS only',
  });
});

test('toggle_mini shows a 400 x 56 mini player instead of the main window, and back', async () => {
  assert.deepEqual(await invoke(w.session, 'toggle_mini'), { ok: true, value: null });
  const mini = await waitFor(() => {
    const w = xwindow('Ondara Mini');
    return w && w.state === 'IsViewable' && w;
  }, 'the mini window');
  assert.equal(mini.width, 400);
  assert.equal(mini.height, 56);
  await waitFor(() => xwindow('Ondara')?.state === 'IsUnMapped', 'the main window to hide');

  assert.deepEqual(await invoke(w.session, 'toggle_mini'), { ok: true, value: null });
  await waitFor(() => xwindow('Ondara Mini')?.state === 'IsUnMapped', 'the mini window to hide');
  await waitFor(() => xwindow('Ondara')?.state === 'IsViewable', 'the main window to return');

  assert.deepEqual(await invoke(w.session, 'show_main'), { ok: true, value: null });
  assert.equal(xwindow('Ondara').state, 'IsViewable');
});

test('a global shortcut registered by the page arrives as an event', async () => {
  assert.deepEqual(await invoke(w.session, 'shell_shortcut_register', { shortcut: 'CommandOrControl+Alt+K' }),
    { ok: true, value: null });
  await w.session.executeScript(`
    window.__shortcuts = [];
    window.__stop = window.__ONDARA__.listen('shortcut', (p) => window.__shortcuts.push(p));`);
  execFileSync('xdotool', ['key', 'ctrl+alt+k']);
  const got = await w.session.wait(async () => {
    const list = await w.session.executeScript('return window.__shortcuts');
    return list.length > 0 && list;
  }, 5000);
  assert.deepEqual(got, [{ shortcut: 'CommandOrControl+Alt+K', state: 'Pressed' }]);

  // After unlisten, nothing more reaches the handler: a second listener,
  // added before the key, shows when the event has been delivered.
  await w.session.executeScript(`
    window.__stop();
    window.__later = [];
    window.__stopLater = window.__ONDARA__.listen('shortcut', (p) => window.__later.push(p));`);
  execFileSync('xdotool', ['key', 'ctrl+alt+k']);
  await w.session.wait(async () => (await w.session.executeScript('return window.__later')).length > 0, 5000);
  await w.session.executeScript('window.__stopLater()');
  assert.equal((await w.session.executeScript('return window.__shortcuts')).length, 1);
  assert.deepEqual(await invoke(w.session, 'shell_shortcut_unregister', { shortcut: 'CommandOrControl+Alt+K' }),
    { ok: true, value: null });
});
