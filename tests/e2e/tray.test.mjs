// The tray menu through the session bus, as a tray host drives it: its items,
// the profile items reaching the page, and the pause item that stops and
// resumes capture and follows the engine's state.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { captureSource, invoke, makeHome, openWindow, recordingLauncher, startDriver, trayMenu } from './harness.mjs';

let home;
let driver;
let session;
let tray;

before(async () => {
  home = makeHome('tray');
  const launcher = recordingLauncher(home);
  driver = await startDriver(home);
  session = await openWindow(driver, launcher.binary);
  tray = trayMenu(launcher.pid());
});

after(async () => {
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  home?.remove();
});

async function waitFor(check, what, ms = 5000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('the tray menu lists its items in order', () => {
  assert.deepEqual(tray.labels(), [
    'Open Ondara', 'Mini player', null, 'Pause audio', null,
    'Profile: Browser', 'Profile: Music', 'Profile: Gaming', null, 'Quit Ondara',
  ]);
});

test('a profile item sends its name to the page as "tray-profile"', async () => {
  await session.executeScript(`
    window.__trayProfiles = [];
    window.__ONDARA__.listen('tray-profile', (name) => window.__trayProfiles.push(name));`);
  tray.click('Profile: Music');
  tray.click('Profile: Gaming');
  const names = await waitFor(async () => {
    const got = await session.executeScript('return window.__trayProfiles');
    return got.length === 2 && got;
  }, 'two "tray-profile" events');
  assert.deepEqual(names, ['music', 'gaming']);
});

test('the pause item stops capture and starts it again, relabelled each time', async () => {
  const pauseLabel = () => tray.labels()[3];
  const input = captureSource('ondara_e2e_tray_input', 'Tray_Input');
  await invoke(session, 'set_input_device', { deviceName: input });
  assert.deepEqual(await invoke(session, 'start_passthrough', {}), { ok: true, value: null });
  await waitFor(() => pauseLabel() === 'Pause audio', 'the label while processing');
  tray.click('Pause audio');
  await waitFor(() => pauseLabel() === 'Resume audio', 'the label once paused');
  tray.click('Resume audio');
  await waitFor(() => pauseLabel() === 'Pause audio', 'the label once resumed');
});
