// The Signature in the real window: stored results, a reload, and what the
// start-up sends and logs.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { ONBOARDED, invoke, makeHome, openWindow, recordingLauncher, startDriver, testHooks } from './harness.mjs';

const home = makeHome('signature');
const launcher = recordingLauncher(home, { keepOutput: true });
let driver;
let session;

before(async () => {
  driver = await startDriver(home);
  session = await openWindow(driver, launcher.binary);
});

after(async () => {
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  home.remove();
});

const audiogram = (left, right = left) => {
  const list = (hl) => [250, 500, 1000, 2000, 4000, 8000].map((freq) => ({ freq, hl: hl[freq] ?? 0 }));
  return JSON.stringify({ entered_at: new Date().toISOString(), tested_on: null, left: list(left), right: list(right) });
};

// Replaces the stored settings and reloads; answers the output the program
// printed from then until `until` holds for it.
async function startWith(stored, until) {
  await session.executeScript(`
    localStorage.clear();
    for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);`, { ...ONBOARDED, ...stored });
  const mark = launcher.output().length;
  await session.navigate().refresh();
  let since = '';
  await session.wait(async () => {
    since = launcher.output().slice(mark);
    return until(since);
  }, 20000, 'the start-up did not log what it sent');
  return since;
}

// The stage is sent, then the ears (the Signature's own apply may send the ears earlier).
const fitsSent = (out) => out.includes('[ondara/stage]') && out.lastIndexOf('[ondara/ears]') > out.indexOf('[ondara/stage]');

const EARS_DIFFER = { brelvantine_audiogram: audiogram({ 4000: 50 }, { 4000: 30 }), brelvantine_preferences: '{"style":"warm"}' };

test('ears that differ get their own EQ with the stage off, none with it on', async () => {
  const off = await startWith({ ...EARS_DIFFER, kq_hearing_stage: '0' }, fitsSent);
  assert.ok(off.includes('[ondara/stage] off'), off);
  assert.ok(off.includes('[ondara/ears] left: [4000 Hz +4.9 dB] right: []'), off);
  const on = await startWith({ ...EARS_DIFFER, kq_hearing_stage: '1' }, fitsSent);
  assert.ok(on.includes('[ondara/ears] left: [] right: []'), on);
});

test('40 dB at 1 kHz on the HD 600 runs the hearing stage, for calls too', async () => {
  const out = await startWith({
    brelvantine_audiogram: audiogram({ 1000: 40 }),
    kq_headphone_id: 'sennheiser-hd600',
    brelvantine_headphones: JSON.stringify({ id: 'sennheiser-hd600', brand: 'Sennheiser', model: 'HD 600' }),
  }, fitsSent);
  assert.ok(out.includes('[ondara/stage] on, calls on'), out);
  await session.wait(async () => (await invoke(session, 'get_audio_levels', {})).value?.stage_on === true, 10000,
    'the engine never reported the stage on');
});

test('closing an assessment re-sends the fits and the Signature', async () => {
  const mark = launcher.output().length;
  await session.findElement(By.css('nav button[data-route="personalization"]')).click();
  await session.findElement(By.xpath("//section[@data-assessment-card='loudness']//button[text()='Take test']")).click();
  await session.findElement(By.xpath("//div[contains(@class,'assessment')]//button[text()='Leave']")).click();
  await session.wait(async () => fitsSent(launcher.output().slice(mark)), 20000, 'closing did not re-send the fits');
  // the Signature's own apply sends the ears after the stage
  assert.ok(launcher.output().slice(mark).includes('[ondara/stage] on, calls on'));
});

test('"Apply your Signature" and the listening options send what they change', async () => {
  const stored = (key) => session.executeScript('return localStorage.getItem(arguments[0])', key);
  // the page renders after the click that shows it
  const find = (locator) => session.wait(until.elementLocated(locator), 10000);
  // a measurement, so that the Signature card offers the apply
  await startWith({
    brelvantine_audiogram: audiogram({ 1000: 40 }),
    brelvantine_masking: JSON.stringify({ results: [], signature: { resolution_grade: 'reduced' } }),
  }, fitsSent);
  await find(By.css('nav button[data-route="personalization"]')).click();
  await find(By.xpath("//button[text()='Apply your Signature']")).click();
  await session.wait(async () => JSON.parse((await stored('kq_active_profile')) ?? '{}').profile_name === 'Music', 10000,
    'the application profile was not applied');
  // speech clarity off and on again (the preset switched off, then the shape), and the guard off
  for (let i = 0; i < 2; i++) {
    const before = await stored('kq_dialogue_boost');
    await find(By.css("section[aria-label='Speech clarity'] input[role='switch']")).click();
    await session.wait(async () => (await stored('kq_dialogue_boost')) !== before, 10000, 'speech clarity did not change');
  }
  await find(By.css("section[aria-label='Loud sound guard'] input[role='switch']")).click();
  await session.wait(async () => JSON.parse((await stored('kq_loud_guard')) ?? '{}').enabled === false, 10000,
    'the guard did not switch off');
});

test('the reset removes the 24 keys and the headphone profiles, keeps the spatial tune and stops the stage', async () => {
  const keys = ['brelvantine_hearing_test', 'brelvantine_sound_tolerance', 'brelvantine_loudness', 'brelvantine_masking',
    'brelvantine_spatial', 'brelvantine_taste', 'brelvantine_audiogram', 'kq_hw_calibration', 'kq_taste_adjust',
    'kq_reference_sound', 'kq_app_profiles', 'kq_active_app_profile', 'brelvantine_ear_balance',
    'brelvantine_onboarding_data', 'brelvantine_headphones', 'kq_headphone_id', 'kq_active_profile', 'kq_profile_history',
    'kq_upmix_width', 'kq_upmix_depth', 'kq_object_spread', 'kq_object_width', 'kq_reverb_amount', 'brelvantine_preferences'];
  const tune = JSON.stringify({ head_radius: 0.09, cue_strength: 0.8, pinna_scale: 1 });
  const stored = { ...Object.fromEntries(keys.map((key) => [key, '{}'])), kq_hpprofile__sennheiser_hd600: '{}', brelvantine_spatial_tune: tune };
  // corrupted settings: the start-up must send finite numbers only (no refusal, checked below)
  Object.assign(stored, {
    kq_active_profile: '{',
    kq_taste_adjust: '{"music": {"bass": "loud", "sub": 1e999}, "browser": 7}',
    kq_app_profiles: '{"music": {"preference": {"warmth": "x", "bass_quantity": 1e999}}}',
    brelvantine_sound_tolerance: '{"bands": "none"}',
    kq_hearing_assist: '{"enabled": "yes", "amount": null}',
    kq_dialogue_boost: '[]',
  });
  // a stage running in the engine, for the reset to stop
  Object.assign(stored, {
    brelvantine_audiogram: audiogram({ 1000: 40 }),
    kq_headphone_id: 'sennheiser-hd600',
    brelvantine_headphones: JSON.stringify({ id: 'sennheiser-hd600', brand: 'Sennheiser', model: 'HD 600' }),
  });
  await startWith(stored, (out) => out.includes('[ondara/stage] on, calls on'));
  await session.wait(async () => (await invoke(session, 'get_audio_levels', {})).value?.stage_on === true, 10000,
    'the engine never reported the stage on');

  await testHooks(session);
  const mark = launcher.output().length;
  const left = await session.executeAsyncScript(`
    const done = arguments[0];
    window.__ONDARA_TEST_HOOKS__.resetPersonalization().then(() => done(Object.keys(localStorage)), (e) => done('failed: ' + e));`);
  assert.ok(Array.isArray(left), String(left));
  assert.deepEqual(left.filter((key) => keys.includes(key) || key.startsWith('kq_hpprofile__')), []);
  assert.equal(await session.executeScript('return localStorage.getItem("brelvantine_spatial_tune")'), tune);
  assert.ok(launcher.output().slice(mark).includes('[ondara/stage] off'), launcher.output().slice(mark));
  await session.wait(async () => (await invoke(session, 'get_audio_levels', {})).value?.stage_on === false, 10000,
    'the engine still runs the stage');
});

test('no command the Signature sends is refused, and every one it sends exists', () => {
  const refused = launcher.output().split('\n').filter((line) => /refused: /.test(line));
  assert.deepEqual(refused, []);
  assert.ok(!launcher.output().includes('start-up step'), 'a start-up step failed');
});
