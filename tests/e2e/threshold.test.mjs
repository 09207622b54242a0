// The hearing threshold test in the real window on the private sound server:
// a scripted listener answers from the tones the page sends, the output's
// monitor is recorded throughout and every tone is checked there; then the
// output vanishes mid-test and its volume is handed back at the next start.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { makeHome, openWindow, startDriver } from './harness.mjs';
import { clickButton, commands as sentBy, logCommands, openThresholdTest, press as pressIn, screen as screenOf, takeThresholdTest,
  waitFor } from './support/assessment.mjs';

const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8' }).trim();
const SINK = 'ondara_threshold';
const DESCRIPTION = 'Threshold_Output';
const RATE = 48000;
const BLOCK = 480; // 10 ms

function loadSink(name, description) {
  return pactl('load-module', 'module-null-sink', `sink_name=${name}`, 'format=float32le', `rate=${RATE}`,
    'channels=2', `sink_properties=device.description=${description}`);
}

// The sink's volume as the server keeps it: raw, percent and dB (cubic).
function sinkVolume(name) {
  const raw = Number(pactl('get-sink-volume', name).match(/front-left:\s+(\d+)/)[1]);
  return { raw, percent: Math.round((raw / 65536) * 100), db: 60 * Math.log10(raw / 65536) };
}

// The listener: Part of the hearing model's normal curve (dB SPL) at 104 dB
// full scale, a tone's full scale being 0.5; 10 dB down on the left, on the
// right 10 dB to 500 Hz rising to 65 dB at 8 kHz. Levels in dB re full scale.
const NORMAL_SPL = [
  [125, 45], [177, 32.5], [250, 25.5], [354, 17], [500, 11.5], [707, 9], [1000, 7], [1414, 6.5],
  [2000, 9], [2828, 10], [4000, 9.5], [5657, 13], [8000, 13], [10000, 22], [12000, 28],
];
function normalSpl(f) {
  if (f <= NORMAL_SPL[0][0]) return NORMAL_SPL[0][1];
  for (let i = 1; i < NORMAL_SPL.length; i++) {
    const [f1, v1] = NORMAL_SPL[i];
    if (f <= f1) {
      const [f0, v0] = NORMAL_SPL[i - 1];
      return v0 + (Math.log2(f / f0) / Math.log2(f1 / f0)) * (v1 - v0);
    }
  }
  return NORMAL_SPL.at(-1)[1];
}
const EARS = {
  left: (f) => normalSpl(f) - 104 + 6.02 + 10,
  right: (f) => normalSpl(f) - 104 + 6.02 + (f <= 500 ? 10 : 10 + (55 * Math.log2(f / 500)) / 4),
};
const CATEGORIES = ['Can’t hear', 'Very soft', 'Soft', 'Medium', 'Loud', 'Very loud', 'Too loud'];

function answer(step, tone, outputDb) {
  const above = tone ? tone.dbLevel + outputDb - EARS[tone.ear ?? 'left'](tone.freq) : -1;
  if (step === 'trial' || step === 'anchor') return above >= 0 ? 'Yes' : 'No';
  if (step === 'scaling') return CATEGORIES[above < 0 ? 0 : Math.min(CATEGORIES.length - 1, 1 + Math.floor(above / 10))];
  return null;
}

// Records the sink's monitor in 10 ms blocks and cuts it into bursts of
// sound: a tone's pulses with gaps under 150 ms are one burst. A burst keeps
// the wall-clock time its first block arrived, to be matched with the command
// that sent it.
function recordMonitor(sink) {
  const proc = spawn('parec', [`--device=${sink}.monitor`, '--format=float32le', `--rate=${RATE}`, '--channels=2',
    '--raw', '--latency-msec=20'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const rec = { bursts: [], proc, quiet: true };
  let rest = Buffer.alloc(0);
  let block = { l: 0, r: 0, n: 0 };
  let burst = null;
  let quiet = 0;
  const finishBlock = (at) => {
    const loud = Math.max(block.l, block.r) / BLOCK > 1e-18;
    if (loud) {
      burst ??= { start: at, blocks: [] };
      burst.blocks.push({ l: block.l / BLOCK, r: block.r / BLOCK });
      quiet = 0;
    } else if (burst && ++quiet >= 15) {
      rec.bursts.push(burst);
      burst = null;
    }
    rec.quiet = burst === null;
    block = { l: 0, r: 0, n: 0 };
  };
  proc.stdout.on('data', (chunk) => {
    const now = Date.now();
    const data = Buffer.concat([rest, chunk]);
    const frames = Math.floor(data.length / 8);
    for (let i = 0; i < frames; i++) {
      const l = data.readFloatLE(i * 8);
      const r = data.readFloatLE(i * 8 + 4);
      block.l += l * l;
      block.r += r * r;
      if (++block.n === BLOCK) finishBlock(now - ((frames - i) * 1000) / RATE);
    }
    rest = data.subarray(frames * 8);
  });
  return rec;
}

// Each tone's sound: the bursts that began after it was sent and before the
// next tone was (an output underrun can cut one tone into two bursts).
function burstsOf(played, bursts) {
  return played.map(({ at }, i) => {
    const next = played[i + 1]?.at ?? Infinity;
    const own = bursts.filter((b) => b.start >= at && b.start < next);
    return own.length ? { blocks: own.flatMap((b) => b.blocks), parts: own.length } : null;
  });
}

// A burst's level in dB re a 0.5 sine on each channel: the mean power of the
// blocks within 1 dB of its loudest (the pulses' steady parts).
function burstLevels(burst) {
  const level = (ch) => {
    const max = Math.max(...burst.blocks.map((b) => b[ch]));
    if (max === 0) return -Infinity;
    const steady = burst.blocks.filter((b) => b[ch] >= max * 10 ** -0.1);
    const power = steady.reduce((s, b) => s + b[ch], 0) / steady.length;
    return 10 * Math.log10(power / 0.125);
  };
  return { left: level('l'), right: level('r') };
}

let home;
let driver;
let session;
let sinkModule;
let otherModule;
let recorder;
let defaultBefore;

const page = (script, ...args) => session.executeScript(script, ...args);

const commands = (from = 0) => sentBy(session, from);
const screen = () => screenOf(session);
const press = (label) => pressIn(session, label);

async function openPersonalization() {
  await logCommands(session);
  await openThresholdTest(session);
  await clickButton(session, 'Begin hearing assessment');
}

before(async () => {
  defaultBefore = pactl('get-default-sink');
  sinkModule = loadSink(SINK, DESCRIPTION);
  pactl('set-sink-volume', SINK, '50%');
  pactl('set-default-sink', SINK);
  recorder = recordMonitor(SINK);
  home = makeHome('threshold');
  driver = await startDriver(home);
  session = await openWindow(driver);
});

after(async () => {
  recorder?.proc.kill();
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  home?.remove();
  try { pactl('set-default-sink', defaultBefore); } catch { /* the server may be gone */ }
  for (const m of [sinkModule, otherModule]) if (m) try { pactl('unload-module', m); } catch { /* gone */ }
});

test('a scripted listener takes the whole threshold test; every tone lands at its level on its ear', { timeout: 900000 }, async () => {
  await openThresholdTest(session);
  const played = []; // {tone, at, sinkDb} in order
  const { answers } = await takeThresholdTest(session, {
    answer: (step, tone) => answer(step, tone, sinkVolume(SINK).db),
    // A listener answers once the beeps are over.
    async played(sent) {
      const { db } = sinkVolume(SINK);
      for (const c of sent) played.push({ tone: c.args, at: c.at, sinkDb: db });
      const at = played.at(-1).at;
      await waitFor('the tone to end', () => recorder.quiet && recorder.bursts.some((b) => b.start >= at), 10000);
    },
    answered: (n) => n === 10 && pactl('set-sink-volume', SINK, '52%'),
  });
  await clickButton(session, 'Done');

  const stored = await page('return JSON.parse(localStorage.getItem("brelvantine_hearing_test"))');
  const testDb = 60 * Math.log10(0.5);
  const at = (ear, f) => stored.ears[ear].find((t) => t.freq === f).threshold_db;
  for (const f of [250, 500, 1000, 2000, 4000, 6000, 8000]) {
    assert.ok(Math.abs(at('left', f) - (EARS.left(f) - testDb)) <= 3, `left ${f} Hz: ${at('left', f)}`);
    assert.ok(Math.abs(at('right', f) - (EARS.right(f) - testDb)) <= (f >= 6000 ? 10 : 3), `right ${f} Hz: ${at('right', f)}`);
  }
  assert.ok(stored.extended.anchor_probes.length > 0);
  assert.ok(stored.extended.anchor_probes.every((p) => p.ear === 'right'));
  assert.equal(stored.fit_check.unstable, false);
  assert.equal(sinkVolume(SINK).percent, 52);
  assert.equal(await page('return localStorage.getItem("kq_test_volume_pending")'), null);

  // The recording: one burst per tone, at the tone's level plus the sink's dB, on its ear only.
  const sounds = burstsOf(played, recorder.bursts);
  const anchorVolumes = [];
  let worst = 0;
  played.forEach(({ tone, sinkDb }, i) => {
    assert.ok(sounds[i], `tone ${i} ${JSON.stringify(tone)} was not recorded`);
    const levels = burstLevels(sounds[i]);
    const ear = tone.ear ?? 'left';
    const other = ear === 'left' ? 'right' : 'left';
    const expected = tone.dbLevel + sinkDb;
    assert.ok(Math.abs(levels[ear] - expected) <= 0.2, `tone ${i} ${JSON.stringify(tone)}: ${levels[ear]} dB, expected ${expected}`);
    assert.equal(levels[other], -Infinity, `tone ${i} is heard on the ${other} ear`);
    worst = Math.max(worst, Math.abs(levels[ear] - expected));
    if (sinkDb > -1) anchorVolumes.push(i);
  });
  const split = sounds.filter((b) => b.parts > 1).length;
  console.log(`# ${played.length} tones, ${answers} answers, worst level error ${worst.toFixed(3)} dB, ${split} cut by a gap`);
  assert.ok(anchorVolumes.length > 0, 'anchors play at full volume');
});

test('an output unloaded mid-test stops it; the volume is handed back when the output returns', { timeout: 120000 }, async () => {
  otherModule = loadSink('ondara_threshold_other', 'Other_Output');
  pactl('set-sink-volume', 'ondara_threshold_other', '70%');
  pactl('set-sink-volume', SINK, '50%');
  const record = await page('return localStorage.getItem("brelvantine_hearing_test")');
  await openPersonalization();
  const tonesSent = async () => (await commands()).filter((c) => c.name === 'play_tone_at_db').length;
  while ((await tonesSent()) < 3) {
    const s = await waitFor('a question', async () => ((await screen())?.buttons.length ? screen() : null), 20000);
    await press(s.buttons.includes('No') ? 'No' : s.buttons[0]);
    await waitFor('the answer to be taken', async () => JSON.stringify(await screen()) !== JSON.stringify(s), 10000);
  }
  pactl('unload-module', sinkModule);
  sinkModule = null;
  pactl('set-default-sink', 'ondara_threshold_other');
  await waitFor('the stop', async () => (await page('return document.body.textContent')).includes('Your output changed, so the test stopped.'), 20000);
  const tonesAtStop = (await commands()).filter((c) => c.name === 'play_tone_at_db').length;
  assert.equal(sinkVolume('ondara_threshold_other').percent, 70);
  assert.deepEqual(JSON.parse(await page('return localStorage.getItem("kq_test_volume_pending")')), { device: DESCRIPTION, scalar: 0.5 });
  assert.equal(await page('return localStorage.getItem("brelvantine_hearing_test")'), record);

  // Back under the same description, at the server's 100 %, and current again;
  // the other output is gone, so the next start can only find this one.
  pactl('unload-module', otherModule);
  otherModule = null;
  sinkModule = loadSink(SINK, DESCRIPTION);
  pactl('set-default-sink', SINK);
  assert.equal((await commands()).filter((c) => c.name === 'play_tone_at_db').length, tonesAtStop);
  await session.quit();
  await driver.programsEnded();
  session = await openWindow(driver);
  await waitFor('the hand-back', () => sinkVolume(SINK).percent === 50, 15000);
  await waitFor('the record to go', async () => (await page('return localStorage.getItem("kq_test_volume_pending")')) === null, 5000);
});
