// Bridge figures of the real application under Xvfb: round trips, big payloads, start-up time
// and memory. Prints one line per figure.
import { execSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { sleep, startApp } from '../../tests/e2e/lib.mjs';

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

function processStartEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const btime = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]);
  const hz = Number(execSync('getconf CLK_TCK').toString().trim());
  return btime * 1000 + (ticks * 1000) / hz;
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      total += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {}
  }
  return total;
}

const app = await startApp();
try {
  const pids = app.processes();
  const appPid = pids.find((pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('norvi'));
  const started = processStartEpochMs(appPid);
  const page = await app.exec(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    return { origin: performance.timeOrigin, responseEnd: nav.responseEnd, interactive: nav.domInteractive, loaded: nav.domContentLoadedEventEnd };
  });
  console.log(`start: process start to page document start ${(page.origin + page.responseEnd - started).toFixed(0)} ms, ` +
    `to first page script ${(page.origin + page.interactive - started).toFixed(0)} ms, ` +
    `to main bundle run (DOMContentLoaded) ${(page.origin + page.loaded - started).toFixed(0)} ms (process start has 10 ms resolution; includes the WebDriver handshake)`);
  await sleep(2000);
  const all = app.processes();
  console.log(`memory: PSS of all ${all.length} application processes after start ${(pssKiB(all) / 1024).toFixed(0)} MiB`);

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
    const writeBody = `await window.__NORVI__.invoke('write_file', { root: arg.root, path: 'big.txt', content: arg.text });`;
    console.log(`bridge: write_file with 1 MiB of text ${summary(await roundTrips(app, writeBody, 20, { root: dir, text: mib }, 2))}`);
    writeFileSync(join(dir, 'read.txt'), mib);
    const readBody = `const r = await window.__NORVI__.invoke('read_file', { root: arg.root, path: 'read.txt' });
      if (typeof r !== 'string' && typeof r?.content !== 'string') throw new Error('read_file gave no text');`;
    console.log(`bridge: read_file replying 1 MiB of text ${summary(await roundTrips(app, readBody, 20, { root: dir }, 2))}`);
  } catch (e) {
    console.log(`bridge: 1 MiB payloads not measured (${e.message})`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
} finally {
  await app.close();
}
