// Every way of ending the program hands system state back: with passthrough
// running and an output armed for restore, the tray's quit, the session's
// quit, SIGTERM and the loss of the display each make that output the default
// again and end the program with code 0 within 10 s. The display goes while
// speech plays, so the content tagger is busy inferring.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { invoke, makeHome, openWindow, recordingLauncher, root, startDriver, trayMenu } from './harness.mjs';

const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8' }).trim();

let session;
let original;
let otherModule;

before(() => {
  original = pactl('get-default-sink');
  otherModule = pactl('load-module', 'module-null-sink', 'sink_name=ondara_e2e_other',
    'sink_properties=device.description=Other_Output');
});

after(() => {
  pactl('set-default-sink', original);
  pactl('unload-module', otherModule);
});

function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

async function gone(pid, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (!running(pid)) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

// On a hang, the threads' stacks say where it waits.
function stacks(pid) {
  try {
    return execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt'], {
      encoding: 'utf8',
      maxBuffer: 1 << 26,
    });
  } catch (err) {
    return `no stacks: ${err.message}`;
  }
}

// The program's own temporary folders (the tray icon's) under `tmp`.
function runFolders(tmp) {
  return fs.readdirSync(tmp).filter((name) => /^ondara-[A-Za-z0-9]{6}$/.test(name));
}

// A home whose temporary folder is its own, so what a run leaves there shows.
function homeWithTmp(name) {
  const home = makeHome(name);
  home.env.TMPDIR = path.join(home.dir, 'tmp');
  fs.mkdirSync(home.env.TMPDIR, { mode: 0o700 });
  return home;
}

// A display of its own, for the run that loses it.
async function startDisplay() {
  let n = 120;
  while (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) n += 1;
  const server = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  for (let i = 0; i < 100 && !fs.existsSync(`/tmp/.X11-unix/X${n}`); i += 1) {
    await new Promise((r) => setTimeout(r, 50));
  }
  return { name: `:${n}`, stop: () => server.kill('SIGKILL') };
}

// Recorded speech played to the default output over and over, as another
// application would: the program's capture takes each new stream.
function playSpeech() {
  const clip = path.join(root, 'tests/fixtures/tagger/speech_0.wav');
  const player = spawn('sh', ['-c', `while paplay "${clip}"; do :; done`], { stdio: 'ignore', detached: true });
  return {
    stop() {
      try {
        process.kill(-player.pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    },
  };
}

// Waits until the tagger has scored some of the speech (its thread then runs
// the model once a second).
async function tagsArrive(session) {
  const until = Date.now() + 20000;
  while (Date.now() < until) {
    const tags = await invoke(session, 'get_content_tags', {});
    if (tags.ok && tags.value && !tags.value.silent) return tags.value;
    await new Promise((r) => setTimeout(r, 250));
  }
  return null;
}

// Ends the program by `ending` and waits at most 10 s for it to be gone;
// answers whether it ended, with the threads' stacks when it did not.
async function endProgram(ending, pid, display) {
  if (ending === 'SIGTERM') process.kill(pid, 'SIGTERM');
  if (ending === 'display loss') display.stop();
  if (ending === 'tray quit') trayMenu(pid).click('Quit Ondara');
  // The driver answers the quit only once the program is gone: not awaited
  // before the bound.
  const quitting = session.quit().catch(() => {});
  session = null;
  const ended = await gone(pid, 10000);
  const detail = ended ? '' : stacks(pid);
  if (!ended) process.kill(pid, 'SIGKILL');
  await quitting;
  return { ended, detail };
}

for (const ending of ['tray quit', 'session quit', 'SIGTERM', 'display loss']) {
  test(`on ${ending} the armed output becomes the default again and the program ends with 0`,
    { timeout: 60000 }, async () => {
      const home = homeWithTmp('exit');
      const display = ending === 'display loss' ? await startDisplay() : null;
      if (display) home.env.DISPLAY = display.name;
      let speech = null;
      const launcher = recordingLauncher(home);
      const driver = await startDriver(home);
      try {
        session = await openWindow(driver, launcher.binary);
        const pid = launcher.pid();
        assert.ok(pid && running(pid), 'the program runs under the driver');
        // Captures the other output, so the engine may play on this one.
        await invoke(session, 'set_input_device', { deviceName: 'Monitor of Other_Output' });
        assert.deepEqual(await invoke(session, 'start_passthrough', {}), { ok: true, value: null });
        assert.deepEqual(await invoke(session, 'arm_restore', { id: original }), { ok: true, value: null });
        pactl('set-default-sink', 'ondara_e2e_other');
        // Long enough for the output watchdog and the level analyser to be running.
        await new Promise((r) => setTimeout(r, 1500));
        if (display) {
          speech = playSpeech();
          assert.ok(await tagsArrive(session), 'the tagger scores the speech');
        }
        const { ended, detail } = await endProgram(ending, pid, display);
        assert.ok(ended, `still running 10 s after the ${ending}:\n${detail}`);
        assert.equal(pactl('get-default-sink'), original);
        assert.deepEqual(runFolders(home.env.TMPDIR), [], 'the temporary folder is removed');
        await driver.stop();
        assert.equal(launcher.status(), 0);
      } finally {
        const pid = launcher.pid();
        if (pid && running(pid)) process.kill(pid, 'SIGKILL');
        if (session) await session.quit().catch(() => {});
        session = null;
        await driver.stop();
        display?.stop();
        speech?.stop();
        pactl('set-default-sink', original);
        home.remove();
      }
    });
}

// A kill gives the program no chance to hand anything back: its guardian
// (a second process fed the undo journal) does, once the program is gone;
// the temporary folder it leaves goes at the next start.
test('on SIGKILL the guardian makes the armed output the default again', { timeout: 60000 }, async () => {
  const home = homeWithTmp('exit-kill');
  const launcher = recordingLauncher(home);
  const driver = await startDriver(home);
  try {
    session = await openWindow(driver, launcher.binary);
    const pid = launcher.pid();
    assert.ok(pid && running(pid), 'the program runs under the driver');
    assert.deepEqual(await invoke(session, 'arm_restore', { id: original }), { ok: true, value: null });
    pactl('set-default-sink', 'ondara_e2e_other');
    process.kill(pid, 'SIGKILL');
    assert.ok(await gone(pid, 10000), 'the program is gone');
    const until = Date.now() + 10000;
    while (pactl('get-default-sink') !== original && Date.now() < until) {
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(pactl('get-default-sink'), original);

    const left = runFolders(home.env.TMPDIR);
    assert.equal(left.length, 1, 'the killed run left its folder');
    await session.quit().catch(() => {});
    session = await openWindow(driver, launcher.binary);
    assert.ok(running(launcher.pid()), 'the next start runs');
    const now = runFolders(home.env.TMPDIR);
    assert.equal(now.length, 1, 'only the running program\'s folder');
    assert.notEqual(now[0], left[0], 'the killed run\'s folder is gone');
  } finally {
    const pid = launcher.pid();
    if (pid && running(pid)) process.kill(pid, 'SIGKILL');
    if (session) await session.quit().catch(() => {});
    session = null;
    await driver.stop();
    pactl('set-default-sink', original);
    home.remove();
  }
});
