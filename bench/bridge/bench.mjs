// Bridge figures of the real application under Xvfb: round trips, big payloads, start-up time
// and memory. Prints one line per figure.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';

import { descendants, sleep, startApp, waitFor } from '../../tests/e2e/lib.mjs';

const CALLS = Number(process.env.BRIDGE_CALLS || 1000);

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function summary(times) {
  const s = [...times].sort((a, b) => a - b);
  return `p50 ${percentile(s, 50).toFixed(3)} ms  p99 ${percentile(s, 99).toFixed(3)} ms  (n=${s.length})`;
}

// The page's clock ticks in whole milliseconds, so each call is timed between two clock edges:
// it starts right on an edge, and after its reply the page spins to the next edge, counting
// iterations of a loop whose speed was calibrated first. Resolution about 0.01 ms.
const TIMER = `
  const now = () => performance.now();
  const edge = () => { const t = now(); let u; while ((u = now()) === t); return u; };
  const spinToEdge = () => { const t = now(); let n = 0, u; while ((u = now()) === t) n++; return [u, n]; };
  // Spins per millisecond, measured with the very loop that times the calls, and measured
  // again every 100 calls: the machine's speed drifts under load.
  let perMs = 0, calls = 0;
  const calibrate = () => {
    edge();
    let total = 0;
    for (let i = 0; i < 20; i++) total += spinToEdge()[1];
    perMs = total / 20;
  };
  for (let i = 0; i < 5; i++) calibrate();
  async function timed(fn) {
    if (++calls % 100 === 0) calibrate();
    const start = edge();
    await fn();
    const [end, spins] = spinToEdge();
    return end - start - spins / perMs;
  }`;

// Sequential calls timed in the page; every call must give the expected outcome.
async function roundTrips(app, body, n, arg = null, warmup = 50) {
  return app.execAsync(new Function('count', 'arg', 'warmup', `return (async () => {
    ${TIMER}
    const times = [];
    for (let i = 0; i < count + warmup; i++) {
      const dt = await timed(async () => { ${body} });
      if (i >= warmup) times.push(dt);  // the first calls warm up the engine
    }
    return times;
  })();`), n, arg, warmup);
}

const invokeExpecting = (cmd, ok) => `
  let good;
  try { await window.__NORVI__.invoke(${JSON.stringify(cmd)}, {}); good = ${ok}; } catch (e) { good = ${!ok}; }
  if (!good) throw new Error('unexpected outcome of ${cmd}');`;

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      total += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {}
  }
  return total;
}

// The application started on its own (no WebDriver): time from spawning it to the marks its
// page leaves, and the memory of all its processes once it has settled.
// With `bare`, the same executable and web view setup show a minimal page instead of ours.
async function directStart(bare = false) {
  const home = mkdtempSync(join(tmpdir(), 'norvi-bench-home-'));
  const marks = join(home, 'marks.txt');
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
                XDG_CONFIG_HOME: join(home, 'config'), NORVI_TEST_STARTUP_MARK: marks };
  if (bare) env.NORVI_TEST_BARE_PAGE = '1';
  const t0 = Date.now();
  const child = spawn(process.env.NORVI_BIN, [], { env, stdio: 'ignore' });
  try {
    const text = await waitFor(() => existsSync(marks) && /main dom/.test(readFileSync(marks, 'utf8')) && readFileSync(marks, 'utf8'),
                               { timeout: 30000, what: 'the page of a directly started application' });
    // Each mark holds the page's own time of the event and the time the UI thread read it.
    const mark = (what) => new RegExp(`main ${what} ([0-9.]+) received ([0-9.]+)`).exec(text).slice(1).map((x) => Number(x) - t0);
    const [script] = mark('script');
    const [dom, domRead] = mark('dom');
    await sleep(3000);
    const pss = pssKiB([child.pid, ...descendants(child.pid)]);
    return { script, dom, domRead, pss };
  } finally {
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    try { rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }); } catch {}
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Ours and the bare page alternate, and the ratio is the median of each pair's own ratio, so a
// change in the machine's load hits both sides of a pair alike. Single starts vary by a fifth;
// 45 pairs of one build gave 1.05 to 1.16 as ratios of nine-start medians, and 1.07 to 1.10 as
// medians of nine pairs' ratios.
const START_PAIRS = 15;
const starts = [];
const bareStarts = [];
for (let i = 0; i < START_PAIRS; i++) {
  starts.push(await directStart());
  bareStarts.push(await directStart(true));
}
const pairRatio = (key) => median(starts.map((s, i) => s[key] / bareStarts[i][key]));
console.log(`start (direct, median of ${START_PAIRS}): spawn to the page's first script ${median(starts.map((s) => s.script)).toFixed(0)} ms, ` +
  `to its module scripts run (DOMContentLoaded) ${median(starts.map((s) => s.dom)).toFixed(0)} ms`);
console.log(`start (direct, median of ${START_PAIRS}): a bare page in the same web view setup ${median(bareStarts.map((s) => s.dom)).toFixed(0)} ms ` +
  `to DOMContentLoaded; ours / bare ${pairRatio('dom').toFixed(2)} (target <= 1.15)`);
// The same starts with each DOMContentLoaded taken when the UI thread read its message: that
// thread reads nothing while it draws the window's first frame, which our page's scripts overlap
// and the bare page's do not, so this ratio also holds part of that draw.
console.log(`start (direct, median of ${START_PAIRS}), as read by the UI thread: ours ${median(starts.map((s) => s.domRead)).toFixed(0)} ms, ` +
  `bare ${median(bareStarts.map((s) => s.domRead)).toFixed(0)} ms, ours / bare ${pairRatio('domRead').toFixed(2)}`);
console.log(`memory (direct, median of ${START_PAIRS}): PSS of all application processes 3 s after start ${(median(starts.map((s) => s.pss)) / 1024).toFixed(0)} MiB ` +
  `(bare page ${(median(bareStarts.map((s) => s.pss)) / 1024).toFixed(0)} MiB)`);

// A workspace for the memory figure: a small project with one source file.
const wsHome = mkdtempSync(join(tmpdir(), 'norvi-bench-ws-'));
const ws = join(wsHome, 'project');
mkdirSync(join(wsHome, 'data', 'com.norvi.app'), { recursive: true });
mkdirSync(ws);
writeFileSync(join(ws, 'main.ts'), 'export function add(a: number, b: number): number {\n  return a + b;\n}\n'.repeat(200));
writeFileSync(join(wsHome, 'data', 'com.norvi.app', 'workspaces.json'),
  JSON.stringify({ 'recent-workspaces': [{ path: ws, name: 'project', lastOpenedAt: 1000 }] }));

const app = await startApp();
try {
  // A message without the key is dropped at once: the floor of a script-message round trip.
  const floorBody = `await window.webkit.messageHandlers.norvi.postMessage('x').catch(() => {});`;
  console.log(`floor: dropped script message round trip ${summary(await roundTrips(app, floorBody, CALLS))}`);
  console.log(`bridge: plugin:app|version round trip ${summary(await roundTrips(app, invokeExpecting('plugin:app|version', true), CALLS))}`);
  console.log(`bridge: unknown application command (dispatcher, rejected) ${summary(await roundTrips(app, invokeExpecting('nope', false), CALLS))}`);

  const dir = mkdtempSync(join(tmpdir(), 'norvi-bench-'));
  try {
    // Mixed text, so neither side can take a shortcut for a plain run of one letter.
    const line = 'const value = "caf\u00e9 \u2014 \\"quoted\\"";\tfunction f(a, b) { return a + b; }\n';
    const mib = line.repeat(Math.ceil((1024 * 1024) / line.length)).slice(0, 1024 * 1024);
    // The same text posted without the key: WebKit's transfer of it and its reading as UTF-8.
    const dropBody = `await window.webkit.messageHandlers.norvi.postMessage(arg.text).catch(() => {});`;
    // Each 1 MiB case warms up with ten calls of its own: whichever case came right after
    // another ran slower over its first calls (the same save into /dev/shm measured 0.96 and
    // 1.29 of the floor when it came first, 0.72 and 0.74 when it came later).
    const WARM_MIB = 10;
    const floorTimes = await roundTrips(app, dropBody, 20, { text: mib }, WARM_MIB);
    const floor1 = median(floorTimes);
    console.log(`floor: dropped 1 MiB script message round trip ${summary(floorTimes)}`);
    const stringifyBody = `if (JSON.stringify({ root: arg.root, path: 'big.txt', content: arg.text }).length < 1) throw 0;`;
    console.log(`page: JSON.stringify of the 1 MiB arguments ${summary(await roundTrips(app, stringifyBody, 20, { root: dir, text: mib }, WARM_MIB))}`);
    const writeBody = `await window.__NORVI__.invoke('write_file', { root: arg.root, path: 'big.txt', content: arg.text });`;
    const writeTimes = await roundTrips(app, writeBody, 20, { root: dir, text: mib }, WARM_MIB);
    const write1 = median(writeTimes);
    console.log(`bridge: write_file with 1 MiB of text ${summary(writeTimes)}; / floor ${(write1 / floor1).toFixed(2)} (target <= 1.25)`);
    // The same save into a folder in memory: the bridge's part without the disk's sync.
    if (existsSync('/dev/shm')) {
      const shm = mkdtempSync('/dev/shm/norvi-bench-');
      try {
        const shmTimes = await roundTrips(app, writeBody, 20, { root: shm, text: mib }, WARM_MIB);
        console.log(`bridge: write_file with 1 MiB of text into a folder in memory (/dev/shm) ${summary(shmTimes)}; ` +
          `/ floor ${(median(shmTimes) / floor1).toFixed(2)}`);
      } finally {
        rmSync(shm, { recursive: true, force: true });
      }
    }
    writeFileSync(join(dir, 'read.txt'), mib);
    const readBody = `const r = await window.__NORVI__.invoke('read_file', { root: arg.root, path: 'read.txt' });
      if (typeof r !== 'string' && typeof r?.content !== 'string') throw new Error('read_file gave no text');`;
    const readTimes = await roundTrips(app, readBody, 20, { root: dir }, WARM_MIB);
    console.log(`bridge: read_file replying 1 MiB of text ${summary(readTimes)}; / floor ${(median(readTimes) / floor1).toFixed(2)} (target <= 1.25)`);
    // Large saves: the time per MiB stays that of 1 MiB (the text is made in the page).
    for (const n of [16, 64]) {
      const bigBody = `if (!window.__big || window.__big.length !== ${n} * arg.text.length) window.__big = arg.text.repeat(${n});
        await window.__NORVI__.invoke('write_file', { root: arg.root, path: 'big.txt', content: window.__big });`;
      const times = await roundTrips(app, bigBody, 3, { root: dir, text: mib }, 1);
      const perMiB = median(times) / n;
      console.log(`bridge: write_file with ${n} MiB of text ${median(times).toFixed(0)} ms, ${perMiB.toFixed(1)} ms per MiB; ` +
        `per MiB / 1 MiB write ${(perMiB / write1).toFixed(2)} (target <= 3)`);
    }
    await app.exec(() => { delete window.__big; });
  } catch (e) {
    console.log(`bridge: 1 MiB payloads not measured (${e.message})`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
} finally {
  await app.close();
}

// Memory with a workspace open and one file shown in the code editor, in an application of its
// own: the payloads above leave large strings behind in the page.
const memApp = await startApp({ env: { XDG_DATA_HOME: join(wsHome, 'data') } });
try {
  try {
    const present = (sel) => memApp.exec((q) => !!document.querySelector(q), sel);
    await waitFor(() => present('[data-testid="recent-row"]'), { what: 'the welcome screen', timeout: 20000 });
    await memApp.exec(() => document.querySelector('[data-testid="recent-row"]').click());
    await waitFor(() => present('[data-testid="activity-editor"]'), { what: 'the workspace screen', timeout: 20000 });
    await memApp.exec(() => document.querySelector('[data-testid="activity-editor"]').click());
    const row = '[data-testid="tree-row"][data-path="main.ts"]';
    await waitFor(() => present(row), { what: 'the tree row', timeout: 20000 });
    await memApp.exec((q) => document.querySelector(q).click(), row);
    await waitFor(() => present('[data-testid="code-editor"] .view-lines'), { what: 'the editor', timeout: 30000 });
    await sleep(3000);
    console.log(`memory: PSS of all application processes with a workspace open and one file in the editor ` +
      `${(pssKiB(memApp.processes()) / 1024).toFixed(0)} MiB (target <= 600)`);
  } catch (e) {
    console.log(`memory with a workspace open not measured (${e.message})`);
  }
} finally {
  await memApp.close();
  rmSync(wsHome, { recursive: true, force: true });
}