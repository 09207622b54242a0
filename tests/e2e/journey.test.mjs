// What a new listener does in the first minutes, in the default mode
// (per-application capture), with the output's monitor measured at every
// step: the first start with an empty home, a player captured, a sample tone
// and Leave, the whole threshold test answered by a listener of known hearing,
// the Signature it gives (measured against bypass band by band), "Apply your
// Signature" and A/B, the phone remote's state, every room, processing off and
// on, the tray's pause and resume, and a restart that keeps everything.
// One start-up for the whole walk; scripts/test-e2e runs it on PulseAudio and
// on PipeWire.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { invoke, makeHome, openWindow, recordingLauncher, startDriver, trayMenu } from './harness.mjs';
import { clickButton, commands, logCommands, openThresholdTest, takeThresholdTest, waitFor } from './support/assessment.mjs';
import { loudness, outputSink, recordMonitor, rmsDb, startPlayer, testSignal, toneDb } from './support/sound.mjs';
import { STAGE_BANDS, fitGainDb, normalSpl, toneGainDb } from './support/stage.mjs';

// The player: one tone per band the check reads, each band at about 60 dB SPL
// on the program's assumed 104 dB full scale, over pink noise low enough not
// to move a tone's reading by more than a few hundredths of a decibel.
const TONES = [250, 500, 1000, 2000, 2500, 3150, 4000, 6300];
const TONE_DB = -44;
const NOISE_DB = -56;
const SIGNAL = testSignal(TONES, TONE_DB, NOISE_DB);
const SOURCE_LOUDNESS = loudness({ l: SIGNAL.filter((_, i) => i % 2 === 0), r: SIGNAL.filter((_, i) => i % 2 === 1) });

// The listener: 40 dB HL from 2 to 4 kHz on both ears, normal elsewhere; a
// tone is heard from its level in dB SPL (full scale 104 dB at 100 %, a tone
// of level 0 having peak 0.5) and rated on a loudness that grows from the
// threshold to "Too loud" at 100 dB SPL.
const HL = (f) => (f >= 2000 && f <= 4000 ? 40 : 0);
const thresholdSpl = (f) => normalSpl(f) + HL(f);
const toneSpl = (tone) => tone.dbLevel - 6.02 + 104;
const CATEGORIES = [['Very soft', 5], ['Soft', 15], ['Medium', 25], ['Loud', 35], ['Very loud', 45], ['Too loud', 50]];
function answer(step, tone) {
  if (step !== 'trial' && step !== 'anchor' && step !== 'scaling') return null;
  const above = tone ? toneSpl(tone) - thresholdSpl(tone.freq) : -1;
  if (step !== 'scaling') return above >= 0 ? 'Yes' : 'No';
  if (above < 0) return 'Can’t hear';
  const cu = (50 * above) / (100 - thresholdSpl(tone.freq));
  return CATEGORIES.reduce((a, b) => (Math.abs(b[1] - cu) < Math.abs(a[1] - cu) ? b : a))[0];
}

const STEP_MS = { settle: 2500, measure: 1500 };
let sink;
let recorder;
let player;
let home;
let launcher;
let driver;
let session;
const page = (script, ...args) => session.executeScript(script, ...args);
const stored = (key) => page('return localStorage.getItem(arguments[0])', key);
const log = (line) => console.log(line);

before(async () => {
  sink = outputSink('ondara_journey', 'Journey_Output');
  recorder = recordMonitor(sink.name);
  home = makeHome('journey');
  launcher = recordingLauncher(home, { keepOutput: true });
  driver = await startDriver(home);
});

after(async () => {
  if (process.env.JOURNEY_DUMP) (await import('node:fs')).writeFileSync('/tmp/j6/ondara.log', launcher.output());
  player?.stop();
  recorder?.stop();
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  home?.remove();
  sink?.unload();
});

// What the output plays over the next `ms` after `settle` ms: per-ear tone
// levels and loudness. Fails on silence unless `quiet` is asked for.
async function measure(what, { settle = STEP_MS.settle, ms = STEP_MS.measure } = {}) {
  if (settle) await new Promise((r) => setTimeout(r, settle));
  const frames = await recorder.take(ms);
  if (process.env.JOURNEY_DUMP) (await import('node:fs')).writeFileSync(`/tmp/j6/${what.replace(/\W+/g, '_')}.f32`, Buffer.from(frames.l.buffer));
  const tones = Object.fromEntries(TONES.map((f) => [f, { l: toneDb(frames.l, f), r: toneDb(frames.r, f) }]));
  const result = { frames, tones, loudness: loudness(frames), rms: Math.max(rmsDb(frames.l), rmsDb(frames.r)) };
  log(`${what}: ${result.loudness.toFixed(2)} LUFS, tones ${TONES.map((f) => `${f}:${tones[f].l.toFixed(2)}`).join(' ')}`);
  assert.ok(result.rms > -70, `${what}: the output is silent (${result.rms.toFixed(1)} dBFS)`);
  return result;
}

// The level match holds the processed program within 1.5 dB of bypass.
const MATCH_LU = 1.5;

// The output carries the program: loudness within `bound` LU of `reference`.
function assertLevel(what, m, reference, bound) {
  const d = m.loudness - reference;
  assert.ok(Math.abs(d) <= bound, `${what}: ${d.toFixed(2)} LU from ${reference.toFixed(2)} LUFS (bound ±${bound})`);
}

// How `m` differs from `reference` tone by tone against `want` (dB per
// tone): the level match holds each measurement within 1.5 dB of bypass, so
// two may differ by a broadband 3 dB; the residuals are taken about their
// median, which must itself stay within that reach.
function assertFollows(what, m, reference, want, bound = 1) {
  for (const ear of ['l', 'r']) {
    const residual = TONES.map((f) => m.tones[f][ear] - reference.tones[f][ear] - want[f]);
    const offset = [...residual].sort((a, b) => a - b)[Math.floor(residual.length / 2)];
    log(`${what} (${ear}): broadband ${offset.toFixed(2)} dB, per tone ${TONES.map((f, i) => `${f}:${(residual[i] - offset).toFixed(2)}`).join(' ')}`);
    assert.ok(Math.abs(offset) <= 2 * MATCH_LU, `${what}: the whole program moved ${offset.toFixed(2)} dB`);
    TONES.forEach((f, i) => assert.ok(Math.abs(residual[i] - offset) <= bound,
      `${what} (${ear}): ${f} Hz is ${(residual[i] - offset).toFixed(2)} dB off (measured ${(m.tones[f][ear] - reference.tones[f][ear]).toFixed(2)} dB, wanted ${want[f].toFixed(2)})`));
  }
}
const ab = () => clickButton(session, 'A/B', 'document.querySelector(".control-bar")');
const none = Object.fromEntries(TONES.map((f) => [f, 0]));

async function setProcessing(on) {
  const label = await page('return [...document.querySelectorAll(".control-bar button")].map((b) => b.textContent)');
  if (label.includes(on ? 'Processing on' : 'Processing off')) return;
  await clickButton(session, on ? 'Processing off' : 'Processing on', 'document.querySelector(".control-bar")');
  await waitFor('the processing switch', async () => (await stored('kq_bypass_state')) === (on ? '0' : '1'), 5000);
}

const go = (route) => page(`document.querySelector('nav button[data-route="${route}"]').click()`);

let plain; // the output processed before the Signature
let bypass; // the output with processing off, once the Signature exists
let fit; // the stage fit the page sent last
let expected; // per tone: the gain the fit gives at the level the engine measures
let signatureLoudness; // what the Signature adds to the program's loudness (LU)

test('the first start with an empty home captures a player per application at its own level', { timeout: 60000 }, async () => {
  session = await openWindow(driver, launcher.binary);
  await waitFor('the start-up', async () => (await stored('kq_last_version')) !== null, 20000);
  assert.equal(await stored('kq_driverless_supported'), '1', 'per-application capture is the default mode');
  assert.equal(await page('return !!document.querySelector("[role=dialog]")'), false, 'no dialog stands in the way');
  player = startPlayer(SIGNAL);
  await waitFor('the player to be captured', async () => {
    const status = await invoke(session, 'driverless_status', {});
    const value = typeof status.value === 'string' ? JSON.parse(status.value) : status.value;
    return status.ok && value?.active && value.sources > 0;
  }, 15000);
  // Heard once, through the program (its default room colours it a little),
  // once the level match has had two of its 3 s windows.
  const m = await measure('first start', { settle: 8000 });
  assertLevel('first start', m, SOURCE_LOUDNESS, MATCH_LU);
});

test('a sample tone, then Leave: the program is back at its level within a second', { timeout: 60000 }, async () => {
  const before = await measure('before the sample', { settle: 0 });
  assertLevel('before the sample', before, SOURCE_LOUDNESS, MATCH_LU);
  await openThresholdTest(session);
  await clickButton(session, 'Play a sample');
  const sample = await measure('the sample tone', { settle: 500, ms: 500 });
  assert.ok(sample.loudness > before.loudness + 10, 'the sample is heard over the program');
  await clickButton(session, 'Leave', 'document.querySelector(".assessment")');
  const left = Date.now();
  const back = await measure('1 s after Leave', { settle: Math.max(0, 1000 - (Date.now() - left)), ms: 1000 });
  assertLevel('after Leave', back, SOURCE_LOUDNESS, MATCH_LU);
});

test('the whole threshold test, answered by a listener with 40 dB HL at 2-4 kHz, reads that hearing', { timeout: 900000 }, async () => {
  plain = await measure('before the test', { settle: 0, ms: 3000 });
  await openThresholdTest(session);
  const started = Date.now();
  const { tones, answers } = await takeThresholdTest(session, {
    answer,
    played: (sent) => waitFor('the tone to be played', () => Date.now() > sent.at(-1).at + 900 && recorder.quiet(), 10000),
  });
  log(`threshold test: ${tones.length} tones, ${answers} answers, ${((Date.now() - started) / 1000).toFixed(0)} s`);
  const result = JSON.parse(await stored('brelvantine_hearing_test'));
  const text = await page('return document.querySelector(".assessment [data-step=complete]").textContent');
  log(`result: ${text.slice(0, 200)}`);
  await logCommands(session);
  await clickButton(session, 'Done');
  // Every threshold in dBFS at 100 %: the listener's threshold in dB SPL less
  // 104 dB, plus 6.02. The notch's edge reads a few dB shallow: the estimate
  // is smooth over frequency.
  const misread = [];
  for (const ear of ['left', 'right']) {
    for (const { freq, threshold_db: got } of result.ears[ear].filter((t) => t.freq <= 4000)) {
      const want = thresholdSpl(freq) - 104 + 6.02;
      const bound = HL(freq) > 0 ? 10 : 4;
      log(`${ear} ${freq} Hz: ${got} dBFS, listener ${want.toFixed(1)}`);
      if (Math.abs(got - want) > bound) misread.push(`${ear} ${freq} Hz ${got} dBFS, not ${want.toFixed(1)} ±${bound}`);
    }
  }
  assert.deepEqual(misread, [], 'the result does not read the listener');
  // The Signature now lifts 2-4 kHz: checked below against the sound without it.
  await measure('after the test');
});

test('the Signature follows the result, and the output follows the fit band by band', { timeout: 120000 }, async () => {
  await waitFor('the fit to be sent', async () => (await commands(session)).some((c) => c.name === 'set_hearing_stage'), 20000);
  fit = (await commands(session)).filter((c) => c.name === 'set_hearing_stage').at(-1).args.fit;
  assert.ok(fit, 'the page sent a fit');
  const at60 = (f) => fit.gains_l[STAGE_BANDS.indexOf(f)][2];
  log(`fit at 60 dB SPL: ${STAGE_BANDS.map((f) => `${f}:${at60(f)}`).join(' ')}`);
  for (const f of [2000, 2500, 3150, 4000]) assert.ok(at60(f) >= 2, `the fit lifts ${f} Hz (${at60(f)} dB at 60 dB SPL)`);
  for (const f of [250, 500, 1000]) assert.ok(Math.abs(at60(f)) <= 2, `the fit leaves ${f} Hz alone (${at60(f)} dB)`);
  assert.deepEqual(fit.gains_l, fit.gains_r, 'both ears hear alike');

  await setProcessing(false);
  bypass = await measure('bypass');
  await setProcessing(true);
  // The stage's band levels and gains while the output is measured, the
  // median of a dozen readings (a moment's starved capture drops them all).
  const readings = [];
  const reading = (async () => {
    await new Promise((r) => setTimeout(r, 2500));
    for (let i = 0; i < 12; i++) {
      readings.push((await invoke(session, 'get_audio_levels', {})).value);
      await new Promise((r) => setTimeout(r, 250));
    }
  })();
  const on = await measure('Signature', { settle: 2500, ms: 3000 });
  await reading;
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const levels = { value: {
    stage_on: readings.every((r) => r.stage_on === true),
    stage_level_db: STAGE_BANDS.map((_, i) => median(readings.map((r) => r.stage_level_db[i]))),
    stage_gain_db: STAGE_BANDS.map((_, i) => median(readings.map((r) => r.stage_gain_db[i]))),
  } };
  assert.equal(levels.value.stage_on, true, 'the engine runs the hearing stage');
  const bandGains = STAGE_BANDS.map((f, i) => fitGainDb(fit.gains_l[i], fit.mpo_l[i], levels.value.stage_level_db[i]));
  expected = Object.fromEntries(TONES.map((f) => [f, toneGainDb(f, bandGains)]));
  // The same chain without the Signature (A/B): the room the program starts
  // with colours both alike.
  await ab();
  const without = await measure('A/B on', { ms: 3000 });
  await ab();
  const again = await measure('A/B off', { ms: 3000 });
  signatureLoudness = again.loudness - without.loudness;
  for (const f of TONES) {
    const i = STAGE_BANDS.indexOf(f);
    log(`${f} Hz at ${levels.value.stage_level_db[i].toFixed(1)} dB SPL: fit ${expected[f].toFixed(2)} dB, engine ${levels.value.stage_gain_db[i].toFixed(2)} dB, measured ${(on.tones[f].l - without.tones[f].l).toFixed(2)} dB (${(on.tones[f].l - bypass.tones[f].l).toFixed(2)} dB against bypass, where the room adds its own)`);
    assert.ok(Math.abs(levels.value.stage_gain_db[i] - bandGains[i]) <= 0.3, `${f} Hz: the engine's gain ${levels.value.stage_gain_db[i]} is not the fit's ${bandGains[i].toFixed(2)}`);
  }
  assertFollows('the Signature against the sound without it', on, without, expected);
  assertFollows('A/B off: the Signature again', again, without, expected);
  // Minutes apart, and the room may have been traced again since.
  assertFollows('A/B on: the sound before the Signature', without, plain, none, 1.5);
});

test('"Apply your Signature", then A/B compares it with the sound without it', { timeout: 60000 }, async () => {
  await go('personalization');
  await waitFor('the Signature card', () => page('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Apply your Signature")'), 10000);
  await clickButton(session, 'Apply your Signature');
  await ab();
  const a = await measure('A/B on', { ms: 3000 });
  await ab();
  const b = await measure('Signature applied, A/B off', { ms: 3000 });
  assertFollows('the Signature applied against the sound without it', b, a, expected);
});

test('the phone remote reads the Signature with the bands of the fit', { timeout: 60000 }, async () => {
  await page('document.querySelector("nav .nav-settings").click()');
  await page('document.querySelector("[role=dialog] [role=switch]").click()');
  await waitFor('the remote', async () => (await invoke(session, 'remote_info', {})).value, 10000);
  const { port, token } = (await invoke(session, 'remote_info', {})).value;
  await page('document.querySelector("[role=dialog] button[aria-label=Close]")?.click()');
  const state = await waitFor('the published state', async () => {
    const answer = await fetch(`http://127.0.0.1:${port}/state`, { headers: { Authorization: `Bearer ${token}` } });
    return (await answer.json()).state;
  }, 10000);
  assert.equal(state.hasSignature, true);
  const bands = state.signature.bands;
  log(`remote Signature: ${JSON.stringify(bands)}`);
  for (const f of [2000, 2500, 3150, 4000]) {
    const band = bands.find((b) => b.freq === f);
    assert.ok(band, `the remote's Signature has no band at ${f} Hz`);
    assert.ok(Math.abs(band.gain_db - fit.gains_l[STAGE_BANDS.indexOf(f)][2]) <= 0.1, `${f} Hz: ${band.gain_db} dB on the remote`);
  }
});

test('every room keeps the level of bypass', { timeout: 300000 }, async () => {
  await go('spaces');
  await waitFor('the rooms', () => page('return document.querySelectorAll(".env-card").length > 0'), 10000);
  const names = await page('return [...document.querySelectorAll(".env-card .env-name-text")].map((e) => e.textContent)');
  const missed = [];
  for (const name of names) {
    await page('[...document.querySelectorAll(".env-card")].find((c) => c.querySelector(".env-name-text").textContent === arguments[0]).click()', name);
    await waitFor(`${name} to be active`, () => page('return [...document.querySelectorAll(".env-card[aria-pressed=true] .env-name-text")].some((e) => e.textContent === arguments[0])', name), 10000);
    // The level match holds the room at bypass loudness; the Signature's
    // stage comes after it.
    const m = await measure(name, { settle: 4000, ms: 3000 });
    const d = m.loudness - bypass.loudness - signatureLoudness;
    if (!(Math.abs(d) <= MATCH_LU)) missed.push(`${name} ${d.toFixed(2)} LU`);
  }
  // The rest of the walk in the room the program starts with.
  await page('[...document.querySelectorAll(".env-card")].find((c) => c.querySelector(".env-name-text").textContent === arguments[0]).click()', names[0]);
  assert.deepEqual(missed, [], `rooms outside ±${MATCH_LU} LU of bypass`);
});

test('processing off passes the player through; on brings the room back', { timeout: 60000 }, async () => {
  await measure('in the room');
  await setProcessing(false);
  let off;
  try {
    off = await measure('processing off');
  } finally {
    await setProcessing(true);
  }
  for (const f of TONES) {
    for (const ear of ['l', 'r']) assert.ok(Math.abs(off.tones[f][ear] - TONE_DB) <= 0.2, `${f} Hz in bypass: ${off.tones[f][ear].toFixed(2)} dBFS`);
  }
  const on = await measure('processing on again');
  assertLevel('processing on again', on, bypass.loudness + signatureLoudness, MATCH_LU);
});

test('the tray pauses the sound and resumes it within a second', { timeout: 60000 }, async () => {
  const tray = trayMenu(launcher.pid());
  const playing = await measure('before the pause', { settle: 0 });
  tray.click('Pause audio');
  await waitFor('the pause', () => tray.labels().includes('Resume audio'), 5000);
  const frames = await recorder.take(1500);
  log(`paused: ${Math.max(rmsDb(frames.l), rmsDb(frames.r)).toFixed(1)} dBFS`);
  tray.click('Resume audio');
  const resumed = Date.now();
  await waitFor('the resume', () => tray.labels().includes('Pause audio'), 5000);
  const back = await measure('1 s after resume', { settle: Math.max(0, 1000 - (Date.now() - resumed)), ms: 1000 });
  assertLevel('after resume', back, bypass.loudness + signatureLoudness, MATCH_LU);
});

test('quit and start again: the Signature, the room and the level are kept', { timeout: 120000 }, async () => {
  const before = await measure('before quitting', { settle: 0, ms: 3000 });
  const keys = ['brelvantine_hearing_test', 'kq_active_profile', 'kq_active_env', 'kq_active_env_id'];
  const kept = Object.fromEntries(await Promise.all(keys.map(async (k) => [k, await stored(k)])));
  await session.quit();
  session = null;
  await driver.programsEnded();
  session = await openWindow(driver, launcher.binary);
  await logCommands(session);
  await waitFor('the start-up', async () => (await stored('kq_last_version')) !== null, 20000);
  for (const k of keys) assert.equal(await stored(k), kept[k], `${k} is kept`);
  await waitFor('the stage to run', async () => (await invoke(session, 'get_audio_levels', {})).value?.stage_on === true, 20000);
  const after = await measure('after the restart', { settle: 5000, ms: 3000 });
  assertLevel('after the restart', after, bypass.loudness + signatureLoudness, MATCH_LU);
  assertLevel('after the restart, as before it', after, before.loudness, 2 * MATCH_LU);
});
