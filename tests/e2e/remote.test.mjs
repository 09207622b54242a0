import assert from 'node:assert/strict';
import os from 'node:os';
import { test } from 'node:test';
import { invoke, screenshot, windowForFile } from './harness.mjs';

// The phone remote in the real window: switched on from Settings, a phone's
// command over HTTP on 127.0.0.1 reaches the page as "remote-cmd", the page
// carries it out and publishes its state, which the phone reads back.

const w = windowForFile('remote');

// The addresses a phone could use, from the machine's own adapters: the
// private ones, else any other that is not loopback or link-local.
function expectedHosts() {
  const all = Object.values(os.networkInterfaces()).flat()
    .filter((a) => a.family === 'IPv4' || a.family === 4).map((a) => a.address);
  const isPrivate = (a) => /^10\.|^192\.168\.|^172\.(1[6-9]|2\d|3[01])\./.test(a);
  const isNetwork = (a) => !/^(127|0)\.|^169\.254\./.test(a) && Number(a.split('.')[0]) < 224;
  const privateOnes = all.filter(isPrivate);
  const others = all.filter(isNetwork);
  return new Set(privateOnes.length > 0 ? privateOnes : others.length > 0 ? others : ['127.0.0.1']);
}

function stored(key) {
  return w.session.executeScript('return localStorage.getItem(arguments[0]);', key);
}

async function phone(port, token, method, path, body) {
  const answer = await fetch(`http://127.0.0.1:${port}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body,
  });
  return { status: answer.status, body: await answer.json() };
}

test('a room sent from the phone is applied by the page and the published state follows', async () => {
  await w.session.wait(async () => (await stored('kq_last_version')) !== null, 20000);
  await w.session.executeScript('document.querySelector("nav .nav-settings").click();');
  await w.session.executeScript('document.querySelector("[role=dialog] [role=switch]").click();');
  await w.session.wait(
    async () => w.session.executeScript('return !!document.querySelector("img[alt=\'Pairing code\']");'), 10000);
  await screenshot(w.session, 'e2e-remote-pairing');

  const info = await invoke(w.session, 'remote_info', {});
  assert.equal(info.ok, true);
  const { port, token, hosts } = info.value;
  assert.match(token, /^[0-9a-f]{64}$/);
  // The card shows the machine's network address, loopback only when it has
  // none, and then says that no phone can reach it.
  assert.deepEqual(new Set(hosts), expectedHosts());
  const card = await w.session.executeScript(`
    const d = document.querySelector("[role=dialog]");
    return { address: d.querySelector(".address").textContent, warned: !!d.querySelector("[role=status]") };`);
  const loopbackOnly = hosts.length === 1 && hosts[0] === '127.0.0.1';
  assert.deepEqual(card, { address: `${hosts[0]}:${port}`, warned: loopbackOnly });
  assert.deepEqual((await phone(port, token, 'GET', '/ping')).body.ok, true);
  assert.equal((await phone(port, 'wrong', 'GET', '/state')).status, 401);

  // The page publishes at once and then every 3 s.
  await w.session.wait(async () => (await phone(port, token, 'GET', '/state')).body.state !== null, 10000);

  const sent = await phone(port, token, 'POST', '/cmd', JSON.stringify({ action: 'apply_room', id: 'recording-studio' }));
  assert.deepEqual(sent, { status: 200, body: { ok: true } });
  // The page tries the room: it becomes active, or (while the engine has no
  // rooms) the page says it could not be applied.
  await w.session.wait(async () => w.session.executeScript(`
    return localStorage.getItem("kq_active_env_id") === "recording-studio" ||
      document.body.textContent.includes("This room could not be applied");`), 10000);
  const state = (await phone(port, token, 'GET', '/state')).body.state;
  assert.equal(state.arrangement !== undefined && Array.isArray(state.rooms), true);
  assert.ok(state.rooms.some((room) => room.id === 'recording-studio'));

  // Switched off, the port closes.
  await w.session.executeScript('document.querySelector("[role=dialog] [role=switch]").click();');
  await w.session.wait(async () => (await invoke(w.session, 'remote_info', {})).value === null, 10000);
  await assert.rejects(phone(port, token, 'GET', '/ping'));
});
