import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { test } from 'node:test';
import { windowForFile, xwindow } from './harness.mjs';

const w = windowForFile('levels', async (s) => {
  await s.executeScript(`
    window.__levels = [];
    window.__ONDARA__.listen('audio-levels', (p) => window.__levels.push([performance.now(), JSON.stringify(p)]));`);
});

// The events that arrive during `ms` milliseconds.
async function collect(ms) {
  await w.session.executeScript('window.__levels = []');
  await new Promise((r) => setTimeout(r, ms));
  return w.session.executeScript('return window.__levels');
}

function focus(windowId) {
  execFileSync('xdotool', ['windowfocus', '--sync', String(windowId)]);
}

const mainWindowId = () => xwindow('Ondara').id;

test('"audio-levels" arrive about every 66 ms while the window is shown and focused', async () => {
  focus(mainWindowId());
  const events = await collect(1500);
  assert.ok(events.length >= 12 && events.length <= 26, `${events.length} events in 1.5 s`);
  const gaps = events.slice(1).map((e, i) => e[0] - events[i][0]).sort((a, b) => a - b);
  const median = gaps[Math.floor(gaps.length / 2)];
  assert.ok(median > 55 && median < 100, `median gap ${median} ms`);
  // Sent as text: key order is part of the payload (objects returned through
  // WebDriver lose it).
  const payload = JSON.parse(events.at(-1)[1]);
  assert.deepEqual(Object.keys(payload), [
    'rms_l', 'rms_r', 'bands', 'proc_load', 'limiter_gr_db', 'guard_cut_db', 'stage_on',
    'stage_gain_db', 'stage_level_db']);
  assert.equal(payload.bands.length, 8);
  assert.equal(payload.stage_gain_db.length, 22);
  assert.equal(payload.stage_level_db.length, 22);
});

test('they stop while another window has the focus and resume with it', async () => {
  // Another program's window takes the focus.
  const other = spawn('xmessage', ['-name', 'focus-taker', 'another program'], { stdio: 'ignore' });
  try {
    let id = '';
    for (let i = 0; i < 100 && !id; i++) {
      await new Promise((r) => setTimeout(r, 50));
      try {
        id = execFileSync('xdotool', ['search', '--onlyvisible', '--classname', 'focus-taker'],
          { encoding: 'utf8' }).trim().split('\n')[0];
      } catch { /* not mapped yet */ }
    }
    assert.ok(id, 'the other window appeared');
    focus(id);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await collect(700)).length, 0);
  } finally {
    other.kill();
  }
  focus(mainWindowId());
  await new Promise((r) => setTimeout(r, 200));
  assert.ok((await collect(700)).length >= 5);
});

test('get_audio_levels answers the same snapshot JSON', async () => {
  const text = await w.session.executeAsyncScript(`
    const done = arguments[0];
    window.__ONDARA__.invoke('get_audio_levels').then((v) => done(JSON.stringify(v)), (e) => done('rejected: ' + e));`);
  const levels = JSON.parse(text);
  assert.deepEqual(Object.keys(levels), [
    'rms_l', 'rms_r', 'bands', 'proc_load', 'limiter_gr_db', 'guard_cut_db', 'stage_on',
    'stage_gain_db', 'stage_level_db']);
  assert.equal(levels.stage_gain_db.length, 22);
});
