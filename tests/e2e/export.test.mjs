// "Export my data" in the real window: the shell saves the page's file in
// the download folder named by user-dirs.dirs, numbering a second copy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { makeHome, openWindow, recordingLauncher, startDriver } from './harness.mjs';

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
    for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);`, STORED);
  await session.navigate().refresh();
  await session.wait(async () => session.executeScript('return !!document.querySelector(\'nav button[data-route="personalization"]\')'), 15000);
  await session.findElement(By.css('nav button[data-route="personalization"]')).click();
  const exportButton = By.xpath("//section[@aria-label='Your signature sound']//button[text()='Export my data']");
  await session.wait(async () => (await session.findElements(exportButton)).length === 1, 15000);

  const before = day();
  await session.findElement(exportButton).click();
  const first = await waitForFile([...new Set([before, day()])].map((d) => `personalization-${d}.ondara`));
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
