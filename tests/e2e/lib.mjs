// A small W3C WebDriver client for the end-to-end scenarios: one application per session,
// each with its own temporary HOME. Plain Node, no packages.
//
// A new scenario is a file tests/e2e/<name>.test.mjs (run.sh picks up every such file):
//
//   import { after, before, test } from 'node:test';
//   import { startApp } from './lib.mjs';
//   let app;
//   before(async () => { app = await startApp(); });   // page loaded, bridge ready
//   after(async () => { await app?.close(); });
//   test('...', async () => {
//     const { ok, err } = await app.invoke('git_status', { root });   // through the real bridge
//     await app.exec(() => document.title);                          // page script, sync
//     await app.execAsync(async () => ...);                          // page script, awaited
//     await app.screenshot('name');                                  // tests/e2e/out/name.png
//   });
//
// Automation builds add test-only bridge commands: "__test__|windows", "__test__|title",
// "__test__|position", "__test__|menu" {id}, "__test__|menu_items", "__test__|menu_bar_look"
// {png?, screen?} (mean brightness of the menu bar read back from the screen), "__test__|close" {label},
// "__test__|crash" {label}, "__test__|blank" {label} (an app page without the front end) and
// "__test__|channel" {onEvent, count}; {label} picks a window other than the caller. xdg-open
// is a stub that appends its arguments to <home>/opened.txt.
// They also read NORVI_TEST_UPDATER ({"endpoints": [...], "pubkey": "..."} in place of the
// built-in update settings) and NORVI_TEST_LLM_IDLE_MS (the provider idle bound, in ms).
import { execFileSync, execSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

export const OUT_DIR = join(dirname(fileURLToPath(import.meta.url)), 'out');
const BIN = process.env.NORVI_BIN;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function isZombie(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z';
  } catch {
    return true;
  }
}

// Every process below `root` (children, grandchildren, ...).
export function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const found = [];
  let frontier = [root];
  while (frontier.length) {
    const next = [];
    for (const [pid, ppid] of parents) if (frontier.includes(ppid)) next.push(pid);
    found.push(...next);
    frontier = next;
  }
  return found;
}

/** Whether a program is on the PATH (scenarios that need one skip without it). */
export function hasCommand(cmd) {
  try {
    execSync(`command -v ${cmd}`, { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Runs git on the repository at `dir` with `home` as HOME and no system settings; its output. */
export function runGit(dir, home, ...args) {
  return execFileSync('git', ['-C', dir, ...args], {
    env: { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: '1' },
    encoding: 'utf8',
  });
}

/** A new repository at `dir` (which must exist) on branch main, with a test author. */
export function initRepo(dir, home) {
  runGit(dir, home, 'init', '-q', '-b', 'main');
  runGit(dir, home, 'config', 'user.name', 'Test User');
  runGit(dir, home, 'config', 'user.email', 'test@example.com');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it returns a truthy value; throws with `what` after `timeout` ms.
export async function waitFor(fn, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(interval);
  }
}

class Session {
  constructor(base, id, driver, home) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.home = home;
  }

  async cmd(method, path, body, timeout = 30000) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value && (json.value.message || json.value.error)}`);
    return json.value;
  }

  // Runs `fn` (a function, serialised) in the page with `args`.
  exec(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments);`, args });
  }

  // Runs async `fn` in the page; its promise's value is the result.
  execAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e && e.message !== undefined ? e.message : e) }));`;
    return this.cmd('POST', '/execute/async', { script, args }).then((r) => {
      if (r && 'err' in r) throw new Error(`page script failed: ${r.err}`);
      return r.ok;
    });
  }

  // One bridge call: resolves to {ok: value} or {err: text}.
  invoke(cmd, args) {
    return this.execAsync(
      (c, a) => window.__NORVI__.invoke(c, a).then((v) => ({ ok: v }), (e) => ({ err: e })),
      cmd,
      args === undefined ? {} : args,
    );
  }

  url() { return this.cmd('GET', '/url'); }
  windowHandles() { return this.cmd('GET', '/window/handles'); }
  switchTo(handle) { return this.cmd('POST', '/window', { handle }); }

  // Switches to the window whose bridge label is `label`.
  async switchToLabel(label, timeout = 15000) {
    return waitFor(async () => {
      for (const handle of await this.windowHandles()) {
        await this.switchTo(handle);
        const l = await this.exec(() => (window.__NORVI__ ? window.__NORVI__.label : null));
        if (l === label) return handle;
      }
      return null;
    }, { timeout, what: `window ${label}` });
  }

  async screenshot(name) {
    const png = await this.cmd('GET', '/screenshot');
    mkdirSync(OUT_DIR, { recursive: true });
    writeFileSync(join(OUT_DIR, `${name}.png`), Buffer.from(png, 'base64'));
  }

  // Waits until the page's bridge exists and its document has loaded.
  waitForPage(timeout = 20000) {
    return waitFor(() => this.exec(() => !!window.__NORVI__ && document.readyState === 'complete'), {
      timeout,
      what: 'the page',
    });
  }

  // The application's processes: the driver's children and everything below them.
  processes() {
    return descendants(this.driver.pid);
  }

  async close() {
    const pids = this.processes();
    try {
      await this.cmd('DELETE', '', undefined, 10000);
    } catch {}
    // Closing the session closes every window, and the last one ends the application.
    await waitFor(() => pids.every((pid) => !existsSync(`/proc/${pid}`) || isZombie(pid)), {
      timeout: 10000,
      what: 'the application to exit',
    }).catch(() => {});
    this.driver.kill('SIGTERM');
    await new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.once('exit', r)));
    try {
      rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {}
  }
}

// Starts WebKitWebDriver and a session running the application with a fresh HOME.
// `env` adds variables for the application; `fakeOpener` puts a stub xdg-open first on PATH
// that records its arguments in <home>/opened.txt; `binary` runs another copy of the app.
export async function startApp({ env = {}, fakeOpener = true, binary = BIN } = {}) {
  if (!BIN) throw new Error('NORVI_BIN is not set (run through tests/e2e/run.sh)');
  const home = mkdtempSync(join(tmpdir(), 'norvi-e2e-'));
  const binDir = join(home, 'bin');
  mkdirSync(binDir);
  if (fakeOpener) {
    const stub = join(binDir, 'xdg-open');
    writeFileSync(stub, `#!/bin/sh\nprintf '%s\\n' "$@" >> "${home}/opened.txt"\n`);
    chmodSync(stub, 0o755);
  }
  const port = await freePort();
  const childEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    PATH: `${binDir}:${process.env.PATH}`,
    NO_AT_BRIDGE: '1',
    ...env,
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: childEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driver.stderr.on('data', (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(async () => (await fetch(`${base}/status`, { signal: AbortSignal.timeout(1000) })).ok, {
      timeout: 10000,
      what: 'WebKitWebDriver',
    });
    // A binary that does not allow automation leaves this request hanging: bounded here.
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
      }),
      signal: AbortSignal.timeout(30000),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`new session: ${json.value && json.value.message}`);
    const session = new Session(base, json.value.sessionId, driver, home);
    await session.waitForPage();
    return session;
  } catch (e) {
    driver.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
    throw new Error(`${e.message}\n${driverLog}`);
  }
}

// A loopback HTTP server that counts its requests: a refused navigation never reaches it.
export async function countingServer() {
  const { createServer: createHttp } = await import('node:http');
  const hits = [];
  const server = createHttp((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>outside</title><p>outside</p>');
  });
  // Connections too: a connection hint opens one without sending any request.
  const counts = { connections: 0 };
  server.on('connection', () => counts.connections++);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    hits,
    get connections() {
      return counts.connections;
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

// Reads a localStorage entry: pages of all windows share it, so one window can observe what
// another page received even when that window has gone since.
export function readShared(session, key) {
  return session.exec((k) => localStorage.getItem(k), key);
}

/**
 * Starts the loopback fake provider with its scripted replies (one entry per request); every
 * request it gets is recorded as one JSON line in `recordFile`. Resolves with the process and
 * the base URL it prints.
 */
export function startFakeLlm(scratch, script, recordFile, timeLimitMs = 120000) {
  const scriptFile = join(scratch, 'script.json');
  writeFileSync(scriptFile, JSON.stringify(script));
  const bin = join(dirname(process.env.NORVI_BIN), 'fake-llm');
  const child = spawn(bin, [scriptFile, '--record', recordFile, '--time-limit-ms', String(timeLimitMs)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    createInterface({ input: child.stdout }).once('line', (line) => resolve({ process: child, baseUrl: line.trim() }));
  });
}
