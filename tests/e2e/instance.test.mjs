import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { binary, makeHome, xwindow } from './harness.mjs';

const home = makeHome('instance');
const running = new Set();

after(() => {
  for (const p of running) p.kill('SIGKILL');
  home.remove();
});

function launch(args = []) {
  const child = spawn(binary, args, { env: { ...process.env, ...home.env }, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderrText = '';
  child.stderr.on('data', (d) => { child.stderrText += d; });
  child.exited = new Promise((resolve) => child.once('exit', (code) => { running.delete(child); resolve(code); }));
  running.add(child);
  return child;
}

async function waitFor(check, what, ms = 10000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const socket = path.join(home.env.XDG_RUNTIME_DIR, 'com.velko.nelto', 'ondara.sock');
const viewable = () => xwindow('Ondara')?.state === 'IsViewable';

const sinkInputs = () => execFileSync('pactl', ['list', 'short', 'sink-inputs'], { encoding: 'utf8' })
  .split('\n').filter(Boolean);

test('a second launch hands over to the first, which shows its window', async () => {
  const first = launch(['--minimized']);
  await waitFor(() => fs.existsSync(socket), 'the first instance');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(viewable(), false, 'started with the tray only');

  // The sound server reports every stream the second launch would open. The
  // first instance's own start-up (its capture start reopens the output) must
  // be over first: wait until no stream, device or module has changed for a
  // second (clients come and go all the time: the program's polls connect).
  const events = spawn('pactl', ['subscribe'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let eventText = '';
  let lastEvent = Date.now();
  events.stdout.on('data', (d) => {
    eventText += d;
    if (/on (sink-input|source-output|sink|source|module) /.test(String(d))) lastEvent = Date.now();
  });
  await waitFor(() => Date.now() - lastEvent > 1000, 'the first instance to settle', 15000);
  eventText = '';
  assert.equal(sinkInputs().length, 1, 'the first instance plays one output stream');
  const second = launch(['--minimized']);
  assert.equal(await second.exited, 0);
  await waitFor(viewable, 'the first instance to show its window', 5000);
  assert.equal(first.exitCode, null, 'the first instance keeps running');
  events.kill();
  assert.doesNotMatch(eventText, /'new' on sink-input/, 'the second launch opened no stream');
  assert.equal(sinkInputs().length, 1, 'one output stream remains');

  first.kill('SIGTERM');
  assert.equal(await first.exited, 0);
  assert.match(first.stderrText, /\[ondara\] termination signal: exiting/);
});

test('the window comes back where it was left', async () => {
  const started = Date.now();
  const first = launch();
  await waitFor(viewable, 'the window');
  console.log(`# start-up to a shown window: ${Date.now() - started} ms`);
  const id = xwindow('Ondara').id;
  execFileSync('xdotool', ['windowmove', '--sync', id, '100', '120']);
  execFileSync('xdotool', ['windowsize', '--sync', id, '900', '600']);
  await new Promise((r) => setTimeout(r, 300));
  first.kill('SIGTERM');
  assert.equal(await first.exited, 0);
  const saved = JSON.parse(fs.readFileSync(path.join(home.dataDir, '.window-state.json'), 'utf8'));
  assert.deepEqual(
    { x: saved.main.x, y: saved.main.y, width: saved.main.width, height: saved.main.height },
    { x: 100, y: 120, width: 900, height: 600 });

  const again = launch();
  await waitFor(viewable, 'the window after the restart');
  const info = execFileSync('xwininfo', ['-id', xwindow('Ondara').id], { encoding: 'utf8' });
  assert.match(info, /Absolute upper-left X:\s+100\n/);
  assert.match(info, /Absolute upper-left Y:\s+120\n/);
  assert.match(info, /Width: 900\n/);
  assert.match(info, /Height: 600\n/);
  again.kill('SIGINT');
  assert.equal(await again.exited, 0);
});
