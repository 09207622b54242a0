// "Export my data" in the real window: the shell saves the page's file in
// the download folder named by user-dirs.dirs, numbering a second copy, and
// the page says where it went.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { ONBOARDED, makeHome, openWindow, recordingLauncher, startDriver } from './harness.mjs';

const home = makeHome('export');
const downloads = path.join(home.dir, 'downloads');
fs.mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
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

const VECTOR = { warmth: 0, brightness: 0, bass_quantity: 0.8, bass_character: 0, midrange_forwardness: 0, presence: 0, spatial_width: 0, spatial_depth: 0, dynamic_range: 0.3, reverb_amount: 0 };
const STORED = {
  kq_app_profiles: JSON.stringify({ music: { preference: VECTOR } }),
  brelvantine_taste: JSON.stringify({ completed_at: '2026-12-01T10:00:00Z', vector: VECTOR, raw_responses: [], derived_profile_name: 'Natural & Bold' }),
};

const day = () => new Date().toISOString().slice(0, 10);

async function waitForFile(names) {
  let found = null;
  await session.wait(async () => {
    found = names.map((name) => path.join(downloads, name)).find((file) => fs.existsSync(file) && fs.statSync(file).size > 0) ?? null;
    return found !== null;
  }, 15000, `none of ${names.join(', ')} appeared in ${downloads}`);
  return found;
}

test('"Export my data" saves personalization-<date>.ondara, then a numbered copy', async () => {
  await session.executeScript(`
    localStorage.clear();
    for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);`, { ...ONBOARDED, ...STORED });
  await session.navigate().refresh();
  await session.wait(async () => session.executeScript('return !!document.querySelector(\'nav button[data-route="personalization"]\')'), 15000);
  await session.findElement(By.css('nav button[data-route="personalization"]')).click();
  const exportButton = By.xpath("//section[@aria-label='Your signature sound']//button[text()='Export my data']");
  await session.wait(async () => (await session.findElements(exportButton)).length === 1, 15000);

  const before = day();
  await session.findElement(exportButton).click();
  const first = await waitForFile([...new Set([before, day()])].map((d) => `personalization-${d}.ondara`));
  // The page says where the shell put the file.
  await session.wait(async () => session.executeScript(
    'return [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes(arguments[0]));',
    `Saved as ${first}`), 5000, 'no notice of where the file went');
  const text = fs.readFileSync(first, 'utf8');
  const saved = JSON.parse(text);
  assert.equal(text, JSON.stringify(saved, null, 2));
  assert.equal(saved.version, 1);
  assert.equal(saved.app_version, '0.1.0');
  assert.deepEqual(saved.preferences, VECTOR);
  assert.deepEqual(saved.hearing_thresholds, []);
  const shown = await session.executeScript("return document.querySelector(\"section[aria-label='Your Signature'] strong\").textContent");
  assert.equal(`${Math.round(saved.completeness_score * 100)}%`, shown);

  await session.findElement(exportButton).click();
  const stem = path.basename(first, '.ondara');
  const second = await waitForFile([`${stem} (1).ondara`]);
  assert.equal(JSON.parse(fs.readFileSync(second, 'utf8')).version, 1);
  assert.ok(fs.statSync(first).size > 0);
  await session.wait(async () => launcher.output().includes(`[ondara/shell] download saved: ${second}`), 5000,
    `the shell did not log the second file:\n${launcher.output()}`);
  assert.ok(launcher.output().includes(`[ondara/shell] download saved: ${first}`));
});

// A test on the HD 600 with thresholds well inside the range at 500 Hz to 4 kHz.
const HD600 = { kq_headphone_id: 'sennheiser-hd600', brelvantine_headphones: JSON.stringify({ id: 'sennheiser-hd600', brand: 'Sennheiser', model: 'HD 600' }) };
const TEST_ON_HD600 = JSON.stringify({
  completed_at: new Date().toISOString(),
  thresholds: [500, 1000, 2000, 4000].map((freq) => ({ freq, threshold_db: -50 })),
  curve: [],
  catch_trial_accuracy: 1,
  test_volume: { headphone: 'Sennheiser HD 600', headphone_id: 'sennheiser-hd600', scalar: 0.5, db: -18 },
});

async function reloadWith(stored, route) {
  await session.executeScript(`
    localStorage.clear();
    for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);`, { ...ONBOARDED, ...stored });
  await session.navigate().refresh();
  await session.wait(async () => session.executeScript(`return !!document.querySelector('nav button[data-route="${route}"]')`), 15000);
  await session.findElement(By.css(`nav button[data-route="${route}"]`)).click();
}

const alertText = () => session.executeScript("return document.querySelector('.audiogram-editor [role=alert]')?.textContent ?? null");
// The form answers a keystroke on its next render: wait for the message the
// input calls for, then compare, so a miss still shows what was there.
async function alertSettlesOn(expected) {
  await session.wait(async () => (await alertText()) === expected, 5000).catch(() => {});
  assert.equal(await alertText(), expected);
}

test('the audiogram typed in: its messages, then Save stores the test date and a learned offset', async () => {
  await reloadWith({ ...HD600, brelvantine_hearing_test: TEST_ON_HD600 }, 'personalization');
  const enter = By.xpath("//button[text()='Enter audiogram']");
  await session.wait(async () => (await session.findElements(enter)).length === 1, 15000);
  await session.findElement(enter).click();
  const box = (label) => session.findElement(By.css(`input[aria-label='${label}']`));
  await (await box('Left 8k')).sendKeys('140');
  await alertSettlesOn('Each value is in dB HL, from -10 to 120.');
  await (await box('Left 8k')).clear();
  await (await box('Left 8k')).sendKeys('60');
  await alertSettlesOn('Fill in at least 500, 1000, 2000 and 4000 Hz for one ear.');
  for (const label of ['500', '1k', '2k', '4k']) await (await box(`Right ${label}`)).sendKeys('20');
  await alertSettlesOn(null);
  // WebKitGTK draws its own date control here; the date is picked, as its
  // picker would, by setting the field's value and telling the page.
  await session.executeScript(`
    const field = document.querySelector("input[aria-label='Test date']");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '2026-03-14');
    field.dispatchEvent(new Event('input', { bubbles: true }));`);
  await alertSettlesOn(null);
  await session.findElement(By.xpath("//button[text()='Save']")).click();
  await session.wait(async () => session.executeScript("return localStorage.getItem('brelvantine_audiogram') !== null"), 5000);
  const [audiogram, calibration] = await session.executeScript(
    "return ['brelvantine_audiogram', 'kq_hw_calibration'].map((k) => JSON.parse(localStorage.getItem(k)))");
  assert.equal(audiogram.tested_on, '2026-03-14');
  assert.deepEqual(audiogram.right.map((p) => p.freq), [500, 1000, 2000, 4000]);
  const learned = calibration['sennheiser-hd600'];
  assert.ok(Number.isFinite(learned.offset_db) && learned.n >= 3, JSON.stringify(calibration));
});

test('a learned offset of +3.4 dB reads on Headphones, −0.6 dB shows nothing', async () => {
  const sentence = () => session.executeScript("return document.querySelector('[data-testid=offset-sentence]')?.textContent ?? null");
  const learned = (offset) => JSON.stringify({ 'sennheiser-hd600': { offset_db: offset, n: 4, learned_at: new Date().toISOString() } });
  await reloadWith({ ...HD600, kq_hw_calibration: learned(3.4) }, 'headphones');
  await session.wait(async () => (await sentence()) !== null, 10000);
  assert.equal(await sentence(), 'They play about 3 dB quieter on this computer than their specification.');
  await reloadWith({ ...HD600, kq_hw_calibration: learned(-0.6) }, 'headphones');
  await session.wait(async () => session.executeScript("return !!document.querySelector(\"section[aria-label='How they sound'] [data-testid=sound-sentence]\")"), 10000);
  assert.equal(await sentence(), null);
});
