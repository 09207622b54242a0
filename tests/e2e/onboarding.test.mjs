import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { invoke, makeHome, openWindow, screenshot, startDriver } from './harness.mjs';

// A first start in the real window: an empty home shows only the onboarding;
// walked with every assessment skipped, it ends on Home with capture running.

let home;
let driver;
let session;

before(async () => {
  home = makeHome('onboarding');
  driver = await startDriver(home);
  session = await openWindow(driver, undefined, { onboarding: true });
});

after(async () => {
  if (session) await session.quit().catch(() => {});
  if (driver) await driver.stop();
  home?.remove();
});

const step = () => session.executeScript(
  'return document.querySelector("[data-onboarding-step]")?.getAttribute("data-onboarding-step") ?? null;');

async function waitForStep(name) {
  await session.wait(async () => (await step()) === name, 15000, `the onboarding did not reach "${name}"`);
}

async function click(xpath) {
  const found = By.xpath(xpath);
  await session.wait(async () => (await session.findElements(found)).length > 0, 15000, `nothing matches ${xpath}`);
  await session.findElement(found).click();
}

test('a first start walks the onboarding and ends on Home with capture running', async () => {
  await waitForStep('headphones');
  assert.equal(await session.executeScript('return document.querySelector("nav");'), null);
  await screenshot(session, 'onboarding-first-start');
  for (const name of ['headphones', 'threshold', 'loudness', 'masking', 'spatial', 'spatialTune', 'preferences']) {
    await waitForStep(name);
    await click("//footer[@class='onboarding-progress']/button[text()='Skip']");
  }
  await waitForStep('age');
  await click("//button[text()='Prefer not to say']");
  await waitForStep('audio');
  await click("//button[text()='Finish' and not(@disabled)]");

  await session.wait(async () => session.executeScript(
    'const h = document.querySelector("main h1"); return !!document.querySelector("nav") && h?.textContent === "Home";'),
  20000, 'the application did not come up on Home');
  const supported = await invoke(session, 'driverless_supported', {});
  assert.deepEqual(supported, { ok: true, value: true });
  await session.wait(async () => {
    const status = await invoke(session, 'driverless_status', {});
    return status.ok && JSON.parse(typeof status.value === 'string' ? status.value : JSON.stringify(status.value)).active === true;
  }, 15000, 'capture is not running after the onboarding');
  const flags = await session.executeScript(
    'return ["brelvantine_onboarding_completed", "brelvantine_onboarding_version", "kq_age_band"].map((k) => localStorage.getItem(k));');
  assert.deepEqual(flags, ['true', '1', null]);
  await screenshot(session, 'onboarding-done-home');
});
