import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after, test } from 'node:test';
import { invoke, makeHome, openWindow, startDriver } from './harness.mjs';

let home;
let driver;
let session;

after(async () => {
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  home?.remove();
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

for (const ending of ['session quit', 'SIGTERM']) {
  test(`with passthrough running the program ends on ${ending}`, async () => {
    home = makeHome('exit');
    driver = await startDriver(home);
    session = await openWindow(driver);
    const [pid] = driver.programs();
    assert.ok(pid, 'the program runs under the driver');
    assert.deepEqual(await invoke(session, 'start_passthrough', {}), { ok: true, value: null });
    // Long enough for the output watchdog and the level analyser to be running.
    await new Promise((r) => setTimeout(r, 1500));
    if (ending === 'SIGTERM') process.kill(pid, 'SIGTERM');
    // The driver answers the quit only once the program is gone: not awaited
    // before the bound.
    const quitting = session.quit().catch(() => {});
    session = null;
    const ended = await gone(pid, 10000);
    const detail = ended ? '' : stacks(pid);
    if (!ended) process.kill(pid, 'SIGKILL');
    await quitting;
    await driver.stop();
    driver = null;
    home.remove();
    home = null;
    assert.ok(ended, `still running 10 s after the ${ending}:\n${detail}`);
  });
}
