import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { windowForFile, xwindow } from './harness.mjs';

// Script time per animation frame of the room views in the real window
// (every requestAnimationFrame callback timed in the page), with Concert
// Hall, The Ondara and rays on, against the real engine (its spatial
// commands must answer; the page's bridge cannot be stood in for).
// Run: scripts/test-e2e COUNTS tests/e2e/spatial_frames.measure.mjs

const w = windowForFile('spatial-frames', async (s) => {
  await s.executeScript(`
    localStorage.setItem('kq_audio_setup_done', 'true');
    localStorage.setItem('kq_show_rays', 'true');
    localStorage.setItem('kq_room_view', '3d');`);
  await s.navigate().refresh();
  await s.wait(async () => s.executeScript('return document.readyState === "complete" && !!document.querySelector("nav");'), 15000);
});

const timeFrames = `
  window.__frames = { script: [], at: [] };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => { const s = performance.now(); cb(t);
    window.__frames.script.push(performance.now() - s); window.__frames.at.push(t); });`;

const pct = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];

async function sample(label) {
  await w.session.executeScript('window.__frames.script.length = 0; window.__frames.at.length = 0;');
  await new Promise((r) => setTimeout(r, 5000));
  const f = await w.session.executeScript('return window.__frames;');
  const gaps = f.at.slice(1).map((t, i) => t - f.at[i]);
  console.log(`# ${label}: ${f.script.length} frames, script p50 ${pct(f.script, 50).toFixed(2)} ms p95 ${pct(f.script, 95).toFixed(2)} ms, ` +
    `interval p50 ${pct(gaps, 50).toFixed(1)} ms p95 ${pct(gaps, 95).toFixed(1)} ms`);
}

async function built(name) {
  const r = await w.session.executeAsyncScript(`const [name, done] = arguments;
    window.__ONDARA__.invoke(name, {}).then(() => done(true), (e) => done(e !== 'Command ' + name + ' not found'));`, name);
  return r;
}

test('frame times of the room views', async () => {
  // A window without focus draws its frames slowly.
  execFileSync('xdotool', ['windowfocus', '--sync', String(xwindow('Ondara').id)]);
  await w.session.executeScript(timeFrames);
  // Without the engine's room and source commands the default room is
  // drawn bare: no sources, no rays.
  const full = (await built('set_virtual_room')) && (await built('create_audio_source'));
  if (full) {
    await w.session.executeScript('document.querySelector(\'nav button[data-route="spaces"]\').click();');
    await w.session.wait(async () => w.session.executeScript('return !!document.querySelector(".env-card");'), 5000);
    await w.session.executeScript('[...document.querySelectorAll(".env-card")].find((e) => e.textContent.includes("Concert Hall")).click();');
  }
  await w.session.executeScript('document.querySelector(\'nav button[data-route="mix"]\').click();');
  await w.session.wait(async () => w.session.executeScript('return !!document.querySelector(".room-3d");'), 10000);
  if (full) {
    await w.session.executeScript('[...document.querySelectorAll(".picker-grid button")].find((e) => e.textContent.includes("The Ondara")).click();');
    await w.session.wait(async () => w.session.executeScript('return document.querySelectorAll(".source-chip").length === 14;'), 10000);
    await w.session.executeScript('[...document.querySelectorAll(".source-chip")].find((e) => e.textContent.includes("Left")).click();');
  }
  await sample(full ? '3D view, Concert Hall, The Ondara, rays on' : '3D view, bare Recording Studio');
  await w.session.executeScript('[...document.querySelectorAll(".room-area button")].find((e) => e.textContent.trim() === "2D").click();');
  await sample(full ? 'plan view with pulses' : 'plan view, bare');
});
