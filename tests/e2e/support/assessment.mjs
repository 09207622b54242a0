// Walks the hearing threshold test in the real window as a scripted listener:
// every command the page sends is kept in the page, and each question is
// answered from the tones sent since the previous one.

export async function waitFor(what, check, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// From now on every command the page sends is kept with its arguments and
// the time it left; a reload forgets them.
export async function logCommands(session) {
  await session.executeScript(`
    window.__commands = [];
    if (window.__commandsKept) return;
    window.__commandsKept = true;
    const port = window.webkit.messageHandlers.ondara;
    const post = port.postMessage;
    port.postMessage = function (message) {
      try {
        const [name, args] = JSON.parse(message);
        window.__commands.push({ name, args: JSON.parse(args), at: Date.now() });
      } catch (e) { /* recorded as sent */ }
      return post.call(this, message);
    };`);
}
export const commands = (session, from = 0) => session.executeScript('return window.__commands.slice(arguments[0])', from);

// Opens the threshold test's introduction from Personalization.
export async function openThresholdTest(session) {
  const page = (script) => session.executeScript(script);
  await page('document.querySelector(\'nav button[data-route="personalization"]\').click()');
  await waitFor('the threshold card', () => page('return !!document.querySelector("[data-assessment-card=\'threshold\'] button")'), 10000);
  await page(`[...document.querySelectorAll("[data-assessment-card='threshold'] button")]
    .find((b) => /Take test|Retake/.test(b.textContent)).click()`);
  await waitFor('the introduction', () => page(`return [...document.querySelectorAll('button')]
    .some((b) => b.textContent === 'Begin hearing assessment')`), 10000);
}

export const clickButton = (session, label, scope = 'document') => session.executeScript(`
  const b = [...${scope}.querySelectorAll('button')].find((b) => b.textContent === arguments[0]);
  if (!b) throw new Error('no button ' + arguments[0]);
  b.click();`, label);

// The current step and its button labels, or null while nothing is asked.
export const screen = (session) => session.executeScript(`
  const body = document.querySelector('.assessment [data-step]');
  if (!body) return null;
  return { step: body.dataset.step, buttons: [...body.querySelectorAll('.assessment-buttons button')].map((b) => b.textContent) };`);
export const press = (session, label) => session.executeScript(`[...document.querySelectorAll('.assessment .assessment-buttons button')]
  .find((b) => b.textContent === arguments[0]).click()`, label);

// Takes the whole test from its introduction as the listener `who`:
// answer(step, tone) answers a trial, an anchor or a scaling from the last
// tone sent (null for none), or gives null for the other steps;
// played(commands) resolves once the tones sent since the last answer
// ({name, args, at} each) have been heard; answered(n) follows the n-th
// answer. Answers {tones, answers}; the result screen stays.
export async function takeThresholdTest(session, who) {
  await logCommands(session);
  await clickButton(session, 'Begin hearing assessment');
  const tones = [];
  let seen = 0;
  let answers = 0;
  for (;;) {
    const s = await waitFor('a question', async () => {
      const now = await screen(session);
      return now && (now.step === 'complete' || now.buttons.length > 0) ? now : null;
    }, 20000);
    if (s.step === 'complete') return { tones, answers };
    const all = await commands(session, seen);
    seen += all.length;
    const sent = all.filter((c) => c.name === 'play_tone_at_db');
    tones.push(...sent.map((c) => c.args));
    if (sent.length > 0) await who.played(sent);
    const label = who.answer(s.step, sent.at(-1)?.args ?? null) ??
      { anchorIntro: 'Continue', earSwitch: 'Measure the right ear', reseat: 'They’re back on' }[s.step] ?? s.buttons[0];
    await press(session, label);
    await waitFor('the answer to be taken', async () => JSON.stringify(await screen(session)) !== JSON.stringify(s), 10000);
    answers += 1;
    who.answered?.(answers);
  }
}
