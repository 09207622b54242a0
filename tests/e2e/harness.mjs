// Drives the real program window through WebKitWebDriver. Each test home has
// its own XDG folders, so runs share no state; the caller provides the X
// display and the session bus (scripts/test-e2e).
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { Builder } from 'selenium-webdriver';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const binary = process.env.ONDARA_BINARY || path.join(root, 'build/src/apps/ondara');
export const artifacts = path.join(root, 'test-artifacts');

export function makeHome(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `ondara-e2e-${name}-`));
  const env = {
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_STATE_HOME: path.join(dir, 'state'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_RUNTIME_DIR: path.join(dir, 'run'),
    NO_AT_BRIDGE: '1',
    // The web processes may outlive the session by a moment; without a shader
    // cache they leave nothing behind to race the home's removal.
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  for (const d of Object.values(env)) if (d.startsWith('/')) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return {
    dir,
    env,
    dataDir: path.join(env.XDG_DATA_HOME, 'com.velko.nelto'),
    autostartFile: path.join(env.XDG_CONFIG_HOME, 'autostart', 'ondara.desktop'),
    // The program may still be writing its caches while it exits.
    // A leftover temporary home is harmless, so a removal that still races
    // them is reported, not failed.
    remove() {
      try {
        fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      } catch (err) {
        console.warn(`# left ${dir}: ${err.message}`);
      }
    },
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// A WebKitWebDriver whose program launches get `home`'s folders.
export async function startDriver(home) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...home.env },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  await waitForPort(port, 10000);
  return {
    port,
    async stop() {
      // A driver ended by a signal has no exit code, only its signal.
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => proc.once('exit', r));
      }
      await endLeftoverPrograms(home);
    },
    // After a session's quit: its program is gone (its folders are free for
    // the next start), or an error within `ms`.
    async programsEnded(ms = 20000) {
      const until = Date.now() + ms;
      while (leftoverPrograms(home).length > 0) {
        if (Date.now() > until) throw new Error(`the program still runs ${ms} ms after its session quit`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
  };
}

// Programs under automation that `home` started and that are still running:
// a session whose quit failed leaves its program behind, and that program
// holds the test runner's output open, so the run would never end.
function leftoverPrograms(home) {
  const mark = `XDG_RUNTIME_DIR=${home.env.XDG_RUNTIME_DIR}`;
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (!args.includes('--automation')) continue;
      if (!fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(mark)) continue;
      pids.push(Number(entry));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return pids;
}

async function endLeftoverPrograms(home) {
  const pids = leftoverPrograms(home);
  if (pids.length === 0) return;
  console.log(`# ending programs the session left running: ${pids.join(' ')}`);
  const signal = (pid, name) => {
    try {
      process.kill(pid, name);
    } catch {
      // Already gone.
    }
  };
  for (const pid of pids) signal(pid, 'SIGTERM');
  const until = Date.now() + 5000;
  while (leftoverPrograms(home).length > 0 && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 50));
  }
  for (const pid of leftoverPrograms(home)) signal(pid, 'SIGKILL');
}

// A launcher in `home` that runs the program as its child and records the
// child's process id and exit status, which the driver does not report; with
// keepOutput, also its standard output and error (the page's console under
// automation), read by output().
export function recordingLauncher(home, { keepOutput = false } = {}) {
  const file = (name) => path.join(home.dir, name);
  const script = file('launch-ondara');
  const redirect = keepOutput ? ` >>"${file('ondara.log')}" 2>&1` : '';
  fs.writeFileSync(script, [
    '#!/bin/sh',
    `"${binary}" "$@"${redirect} &`,
    `echo $! > "${file('ondara.pid')}"`,
    'wait $!',
    `echo $? > "${file('ondara.status')}"`,
    '',
  ].join('\n'), { mode: 0o755 });
  const read = (name) => {
    try {
      return Number(fs.readFileSync(file(name), 'utf8'));
    } catch {
      return null;
    }
  };
  const output = () => {
    try {
      return fs.readFileSync(file('ondara.log'), 'utf8');
    } catch {
      return '';
    }
  };
  return { binary: script, pid: () => read('ondara.pid'), status: () => read('ondara.status'), output };
}

// The flags the interface stores when its onboarding is finished.
export const ONBOARDED = { brelvantine_onboarding_completed: 'true', brelvantine_onboarding_version: '1' };

// Starts the program under automation and waits until its page is ready. A
// home's first start shows only the onboarding: unless `onboarding` asks for
// it, the window is given the finished onboarding's flags and reloaded into
// the application (a home that finished it before is left as it is).
export async function openWindow(driverServer, program = binary, { onboarding = false } = {}) {
  const session = await new Builder()
    .usingServer(`http://127.0.0.1:${driverServer.port}`)
    .withCapabilities({
      browserName: 'ondara',
      'webkitgtk:browserOptions': { binary: program, args: ['--automation'] },
    })
    .build();
  await session.wait(async () => session.executeScript(
    'return document.readyState === "complete" && !!window.__ONDARA__ && location.href;'), 15000);
  if (!onboarding) await skipOnboarding(session);
  return session;
}

// Stores the onboarding as finished and, when the page showed it, reloads
// and waits for the application's navigation.
export async function skipOnboarding(session) {
  const reloading = await session.executeScript(`
    const needed = localStorage.getItem('brelvantine_onboarding_completed') !== 'true' ||
      !(Number(localStorage.getItem('brelvantine_onboarding_version')) >= 1);
    for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);
    if (!needed) return false;
    window.__ondaraBeforeReload = true;
    setTimeout(() => location.reload(), 0);
    return true;`, ONBOARDED);
  if (!reloading) return;
  await session.wait(async () => session.executeScript(
    'return !window.__ondaraBeforeReload && document.readyState === "complete" && !!window.__ONDARA__ && !!document.querySelector("nav");'), 15000);
}

// One program window for a whole test file: the home, the driver and the
// window come up before its tests (then `ready` runs on the window) and are
// gone after them. Tests read `.session`; a test may replace it.
export function windowForFile(name, ready = async () => {}) {
  const w = {};
  before(async () => {
    w.home = makeHome(name);
    w.driver = await startDriver(w.home);
    w.session = await openWindow(w.driver);
    await ready(w.session);
  });
  after(async () => {
    if (w.session) await w.session.quit().catch(() => {});
    if (w.driver) await w.driver.stop();
    w.home?.remove();
  });
  return w;
}

// Calls a command from the page; {ok, value} or {ok: false, error}.
export function invoke(session, name, args) {
  return session.executeAsyncScript(`
    const [name, args, done] = arguments;
    window.__ONDARA__.invoke(name, args).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + String(error) }));
  `, name, args);
}

// After two animation frames, so the picture shows the current page.
export async function screenshot(session, name) {
  await session.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  fs.mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, `${name}.png`);
  fs.writeFileSync(file, Buffer.from(await session.takeScreenshot(), 'base64'));
  return file;
}

// Geometry and map state of our top-level window with this exact title (the
// tray's fallback icon window carries the product name too, with another class).
export function xwindow(title) {
  let tree;
  try {
    tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null; // a window went away while the tree was listed; callers wait and ask again
  }
  const line = tree.split('\n').find((l) => l.includes(`"${title}": ("ondara" "Ondara")`));
  if (!line) return null;
  const id = line.trim().split(/\s+/)[0];
  let out;
  try {
    out = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null; // the window went away between the two queries; callers wait and ask again
  }
  const field = (name) => out.match(new RegExp(`${name}:\\s+(\\S+)`))[1];
  return { id, width: Number(field('Width')), height: Number(field('Height')), state: field('Map State') };
}


// Calls a method on the session bus with dbus-send (in every Debian system
// with D-Bus) and answers its printed reply.
function busCall(destination, objectPath, method, ...args) {
  return execFileSync('dbus-send', ['--session', '--print-reply', `--dest=${destination}`, objectPath,
    method, ...args], { encoding: 'utf8' });
}

// The bus connection of the process `pid`.
function busNameOf(pid) {
  const names = [...busCall('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames')
    .matchAll(/string "(:[^"]+)"/g)].map((m) => m[1]);
  const owner = names.find((name) => {
    try {
      const reply = busCall('org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', `string:${name}`);
      return Number(reply.match(/uint32 (\d+)/)[1]) === pid;
    } catch {
      return false;  // gone meanwhile
    }
  });
  if (!owner) throw new Error(`program ${pid} is not on the session bus`);
  return owner;
}

// The tray menu as a tray host sees it: the program exports it on the session
// bus (dbusmenu) whether or not a host shows the icon.
export function trayMenu(pid) {
  const owner = busNameOf(pid);
  const menuPath = '/org/ayatana/NotificationItem/main_tray/Menu';
  const menu = {
    // Top to bottom: {id, label} with label null for a separator. The items
    // have no submenus, so each "variant struct" of the reply is one item.
    items() {
      const reply = busCall(owner, menuPath, 'com.canonical.dbusmenu.GetLayout',
        'int32:0', 'int32:-1', 'array:string:');
      return reply.split(/variant\s+struct \{/).slice(1).map((item) => ({
        id: Number(item.match(/int32 (-?\d+)/)[1]),
        label: /string "separator"/.test(item)
          ? null
          : item.match(/string "label"\s+variant\s+string "((?:[^"\\]|\\.)*)"/)[1],
      }));
    },
    labels() {
      return menu.items().map((item) => item.label);
    },
    click(label) {
      const item = menu.items().find((i) => i.label === label);
      if (!item) throw new Error(`no tray item "${label}"`);
      busCall(owner, menuPath, 'com.canonical.dbusmenu.Event', `int32:${item.id}`, 'string:clicked',
        'variant:int32:0', 'uint32:0');
    },
  };
  return menu;
}

// A null sink of the private server whose monitor capture can read: the
// engine never plays into what it captures, so passthrough with only one
// output needs a source that is not that output's monitor. Unloaded after the
// file's tests.
export function captureSource(name, description) {
  const module = execFileSync('pactl', ['load-module', 'module-null-sink', `sink_name=${name}`,
    `sink_properties=device.description=${description}`], { encoding: 'utf8' }).trim();
  after(() => execFileSync('pactl', ['unload-module', module]));
  return `Monitor of ${description}`;
}

// Adds window.__ONDARA_TEST_HOOKS__ (ui/src/testing/page_hooks.ts: operations
// no page offers) to the window's loaded page. Built once per run from the
// current sources, never embedded in the program.
let hooksScript;
export async function testHooks(session) {
  if (!hooksScript) {
    const ui = path.join(root, 'ui');
    // the interface's own vite (scripts/test-ui installs it); npx could fetch one
    execFileSync(path.join(ui, 'node_modules', '.bin', 'vite'), ['build', '--config', 'vite.hooks.config.ts'],
      { cwd: ui, stdio: ['ignore', 'ignore', 'inherit'] });
    hooksScript = fs.readFileSync(path.join(ui, 'dist-hooks', 'page_hooks.js'), 'utf8');
  }
  await session.executeScript(hooksScript);
}
