import { test } from 'node:test';
import { windowForFile } from './harness.mjs';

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

test('frame times of the room views', async () => {
  await w.session.executeScript(timeFrames);
  await w.session.executeScript('document.querySelector(\'nav button[data-route="spaces"]\').click();');
  await w.session.wait(async () => w.session.executeScript('return !!document.querySelector(".env-card");'), 5000);
  await w.session.executeScript('[...document.querySelectorAll(".env-card")].find((e) => e.textContent.includes("Concert Hall")).click();');
  await w.session.executeScript('document.querySelector(\'nav button[data-route="mix"]\').click();');
  await w.session.executeScript('[...document.querySelectorAll(".picker-grid button")].find((e) => e.textContent.includes("The Ondara")).click();');
  await w.session.wait(async () => w.session.executeScript('return document.querySelectorAll(".source-chip").length === 14;'), 10000);
  await w.session.executeScript('[...document.querySelectorAll(".source-chip")].find((e) => e.textContent.includes("Left")).click();');
  await sample('3D view');
  await w.session.executeScript('[...document.querySelectorAll(".room-area button")].find((e) => e.textContent.trim() === "2D").click();');
  await sample('plan view with pulses');
});
