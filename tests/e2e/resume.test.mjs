// A player captured per application (the default mode) in the real window: a
// sample sound of the hearing test, then Leave, and the player is heard again
// at its level on the output's monitor within a second; the same when the
// tray's pause item resumes instead.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { invoke, makeHome, openWindow, recordingLauncher, startDriver, trayMenu } from './harness.mjs';

const RATE = 48000;
const BLOCK = 480; // 10 ms: ten periods of the player's tone
const HZ = 1000;

// pacat playing 1 kHz at 0.25 on both channels, fed as fast as it takes it.
function startPlayer() {
  const period = Buffer.alloc(RATE * 8);
  for (let i = 0; i < RATE; i++) {
    const v = 0.25 * Math.sin((2 * Math.PI * HZ * i) / RATE + 0.3);
    period.writeFloatLE(v, i * 8);
    period.writeFloatLE(v, i * 8 + 4);
  }
  const proc = spawn('pacat', ['--playback', '--raw', '--format=float32le', `--rate=${RATE}`, '--channels=2',
    '--latency-msec=100', '--property=application.name=ondara-e2e-player'], { stdio: ['pipe', 'ignore', 'inherit'] });
  const feed = () => {
    while (proc.stdin.writable && proc.stdin.write(period));
  };
  proc.stdin.on('drain', feed);
  proc.stdin.on('error', () => {});
  feed();
  return { stop: () => proc.kill('SIGKILL') };
}

// The output's monitor in 10 ms blocks: the tone's amplitude in each, with
// the wall-clock time the block was played.
function recordMonitor() {
  const proc = spawn('parec', ['--device=@DEFAULT_MONITOR@', '--format=float32le', `--rate=${RATE}`, '--channels=2',
    '--raw', '--latency-msec=20'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const rec = { blocks: [], stop: () => proc.kill() };
  let rest = Buffer.alloc(0);
  let re = 0;
  let im = 0;
  let n = 0;
  proc.stdout.on('data', (chunk) => {
    const now = Date.now();
    const data = Buffer.concat([rest, chunk]);
    const frames = Math.floor(data.length / 8);
    for (let i = 0; i < frames; i++) {
      const w = (2 * Math.PI * HZ * n) / RATE;
      const l = data.readFloatLE(i * 8);
      re += l * Math.cos(w);
      im -= l * Math.sin(w);
      if (++n === BLOCK) {
        rec.blocks.push({ at: now - ((frames - i) * 1000) / RATE, amp: (2 / BLOCK) * Math.hypot(re, im) });
        re = 0;
        im = 0;
        n = 0;
      }
    }
    rest = data.subarray(frames * 8);
  });
  return rec;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const within1Db = (amp, ref) => Math.abs(20 * Math.log10(Math.max(amp, 1e-9) / ref)) <= 1;

// Milliseconds from `t0` to the first block at the reference level from
// which on the median block is too; null when none within what was recorded.
function recovery(blocks, t0, ref) {
  const after0 = blocks.filter((b) => b.at >= t0);
  for (let i = 0; i < after0.length; i++) {
    if (!within1Db(after0[i].amp, ref)) continue;
    if (within1Db(median(after0.slice(i).map((b) => b.amp)), ref)) return after0[i].at - t0;
  }
  return null;
}

let home;
let driver;
let session;
let player;
let rec;
let tray;

before(async () => {
  home = makeHome('resume');
  player = startPlayer();
  const launcher = recordingLauncher(home);
  driver = await startDriver(home);
  session = await openWindow(driver, launcher.binary);
  tray = trayMenu(launcher.pid());
});

after(async () => {
  rec?.stop();
  player?.stop();
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  home?.remove();
});

for (const way of ['resume_after_test', "the tray's pause item"]) {
  test(`after a sample sound and Leave (${way}) the captured player is back within a second`,
    { timeout: 60000 }, async (t) => {
      const until = Date.now() + 20000;
      let status;
      while (Date.now() < until) {
        status = (await invoke(session, 'driverless_status', {})).value;
        if (status?.sources === 1) break;
        await sleep(100);
      }
      assert.equal(status?.sources, 1, `the player is captured: ${JSON.stringify(status)}`);
      // In bypass the player is heard as it plays.
      assert.deepEqual(await invoke(session, 'set_bypass', { bypassed: true }), { ok: true, value: null });
      rec ??= recordMonitor();
      await sleep(1000);
      const ref = median(rec.blocks.slice(-50).map((b) => b.amp));
      assert.ok(ref > 0.1, `the player is heard before the sample (${ref})`);

      // "Play a sample" on the listening-volume step, then the listener leaves.
      await invoke(session, 'play_band_complex', { centerHz: 1000, bandwidthOct: 6, levelDb: -8, durationMs: 2000 });
      await sleep(300);
      await invoke(session, 'stop_tone', {});
      await sleep(300);
      const pauseItem = tray.labels()[3];
      const t0 = Date.now();
      if (way === 'resume_after_test') {
        assert.deepEqual(await invoke(session, 'resume_after_test', {}), { ok: true, value: null });
      } else {
        tray.click(pauseItem);
      }
      await sleep(1500);
      const ms = recovery(rec.blocks, t0, ref);
      t.diagnostic(`back at its level ${ms} ms after ${way}`);
      // Each 100 ms after the leave: its median level in dB re the reference.
      const trace = [];
      for (let from = t0; from < t0 + 1500; from += 100) {
        const part = rec.blocks.filter((b) => b.at >= from && b.at < from + 100).map((b) => b.amp);
        trace.push(part.length ? (20 * Math.log10(Math.max(median(part), 1e-9) / ref)).toFixed(1) : '-');
      }
      assert.ok(ms !== null && ms <= 1000, `back at its level after ${ms} ms; dB each 100 ms: ${trace.join(' ')}`);
    });
}
