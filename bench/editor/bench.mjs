// Code-editor figures of the real application under Xvfb, with real X key events:
//  - the welcome screen's ready time (its recent list shown), from the page's navigation start;
//  - the first file shown after the workspace screen is ready (the app just started, the recent
//    row clicked at once, the file clicked as soon as its tree row shows), a second file, and a
//    2 MB file, each from the click on its tree row to the frame that paints its text;
//  - the time a keystroke costs in a small file and in a 1.9 MB file (key press to the frame
//    after it), as a ratio.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { sleep, startApp, waitFor } from '../../tests/e2e/lib.mjs';

const RUNS = Number(process.env.EDITOR_BENCH_RUNS || 3);
// Keys typed in each file. The medians are of all but the first few; with twenty, the handling
// ratio of one build swung from 0.96 to 2.38 between runs.
const KEYS = Number(process.env.EDITOR_BENCH_KEYS || 64);
// How long the user looks at the welcome screen before picking a workspace: none by default,
// the hardest case (the code editor cannot have been made ready meanwhile).
const WELCOME_PAUSE_MS = Number(process.env.EDITOR_BENCH_WELCOME_PAUSE_MS || 0);
// The typing files' kind: "ts" (the editor's language service at work too) or "txt" (plain text).
const EXT = process.env.EDITOR_BENCH_TYPING_EXT || 'ts';
// A pause between the workspace screen's tree and the first click: with a few seconds, the first
// file is timed apart from the workspace screen's own start-up work.
const SETTLE_MS = Number(process.env.EDITOR_BENCH_SETTLE_MS || 0);

const xdo = (...args) => execFileSync('xdotool', args.map(String));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];

const scratch = mkdtempSync(join(tmpdir(), 'norvi-bench-editor-'));
const ws = join(scratch, 'bench-project');
mkdirSync(ws);
const line = (i) => `export function f${i}(a: number, b: string): string { return b.repeat(a) + "${i}"; }\n`;
writeFileSync(join(ws, 'small.ts'), Array.from({ length: 40 }, (_, i) => line(i)).join(''));
writeFileSync(join(ws, 'other.ts'), Array.from({ length: 40 }, (_, i) => line(i + 100)).join(''));
let big = '';
// Lines of its own, so that its text on screen is not taken for the small typing file's.
for (let i = 0; big.length < 1.9e6; i++) big += line(i + 2000000);
writeFileSync(join(ws, `large.${EXT}`), big);
let opened = '';
for (let i = 0; opened.length < 2e6; i++) opened += line(i + 1000000);
writeFileSync(join(ws, 'two-mb.ts'), opened);
writeFileSync(join(ws, `typing.${EXT}`), Array.from({ length: 40 }, (_, i) => line(i)).join(''));

async function pointAt(app, selector) {
  const [wx, wy] = (await app.invoke('__test__|position')).ok;
  const r = await app.exec((s) => {
    const b = document.querySelector(s).getBoundingClientRect();
    return [b.left + b.width / 2, b.top + Math.min(b.height / 2, 40), window.outerHeight - window.innerHeight];
  }, selector);
  xdo('mousemove', Math.round(wx + r[0]), Math.round(wy + r[2] + r[1]));
  await sleep(100);
  xdo('click', 1);
}

// Clicks a tree row; resolves to the milliseconds until the editor shows `text`.
async function openTimed(app, path, text) {
  await app.exec((needle) => {
    window.__shown = null;
    const t0 = performance.now();
    window.__clickAt = null;
    const started = () => window.__clickAt ?? t0;
    window.addEventListener('mousedown', () => (window.__clickAt = performance.now()), { capture: true, once: true });
    // A check of an earlier file still under way must not answer for this one.
    const run = (window.__openRun = (window.__openRun ?? 0) + 1);
    const found = () => {
      if (window.__openRun !== run) return true;
      if (window.__shown !== null) return true;
      const lines = document.querySelector('[data-testid="code-editor"] .view-lines');
      if (!lines || !lines.textContent.replace(/\u00a0/g, ' ').includes(needle)) return false;
      window.__shown = performance.now() - started();
      window.__afterFrameCallback = null;
      return true;
    };
    // The editor writes its lines in a frame callback, and the frame paints them as soon as its
    // callbacks are done: the time is taken right after the callback that wrote them (a check in a
    // frame callback of its own would see them only one frame later, hundreds of milliseconds
    // under load). Text written outside a frame shows with the next frame.
    if (!window.__framesWatched) {
      window.__framesWatched = true;
      const native = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => native((t) => {
        try {
          cb(t);
        } finally {
          window.__afterFrameCallback?.();
        }
      });
    }
    window.__afterFrameCallback = found;
    const check = () => {
      if (!found()) requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }, text);
  await pointAt(app, `[data-testid="tree-row"][data-path="${path}"]`);
  return waitFor(() => app.exec(() => window.__shown), { timeout: 20000, what: `${path} in the editor` });
}

async function keystrokes(app) {
  await pointAt(app, '[data-testid="code-editor"] .view-lines');
  xdo('key', 'ctrl+Home');
  await sleep(300);
  await app.exec(() => {
    window.__lat = [];
    if (window.__latListening) return;
    window.__latListening = true;
    // Two figures per key: its handling (the edit, the stores, the views; the page's work until
    // it is idle again, without waiting for a frame) and the key to the frame after it.
    window.addEventListener('keydown', () => {
      const t = performance.now();
      const entry = {};
      window.__lat.push(entry);
      setTimeout(() => setTimeout(() => (entry.handle = performance.now() - t), 0), 0);
      requestAnimationFrame(() => setTimeout(() => (entry.frame = performance.now() - t), 0));
    }, true);
  });
  xdo('type', '--delay', 150, 'x'.repeat(KEYS));
  const lat = await waitFor(async () => {
    const l = await app.exec(() => window.__lat);
    return l.length >= KEYS && l.every((e) => e.frame !== undefined && e.handle !== undefined) && l;
  }, { timeout: 30000, what: 'the keystrokes' });
  return lat.slice(4);  // the first keys also warm the editor's input path
}

const results = { welcome: [], workspace: [], first: [], second: [], twoMb: [], small: [], large: [] };
try {
  for (let run = 0; run < RUNS; run++) {
    const data = join(scratch, `data-${run}`);
    mkdirSync(join(data, 'com.norvi.app'), { recursive: true });
    writeFileSync(join(data, 'com.norvi.app', 'workspaces.json'),
      JSON.stringify({ 'recent-workspaces': [{ path: ws, name: 'bench-project', lastOpenedAt: 1000 }] }));
    const app = await startApp({ env: { XDG_DATA_HOME: data } });
    try {
      await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="recent-row"]')), { what: 'the welcome screen' });
      const welcome = await app.exec(() => performance.getEntriesByName('norvi:welcome-ready')[0]?.startTime ?? null);
      if (welcome !== null) results.welcome.push(welcome);
      await sleep(WELCOME_PAUSE_MS);
      await app.exec(() => {
        window.__ws = null;
        const t0 = performance.now();
        const check = () => {
          if (document.querySelector('[data-testid="workspace-screen"]')) window.__ws = performance.now() - t0;
          else requestAnimationFrame(check);
        };
        document.querySelector('[data-testid="recent-row"]').click();
        requestAnimationFrame(check);
      });
      results.workspace.push(await waitFor(() => app.exec(() => window.__ws), { what: 'the workspace screen' }));
      await app.exec(() => document.querySelector('[data-testid="activity-editor"]').click());
      await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="tree-row"][data-path="small.ts"]')), { what: 'the tree' });
      await sleep(SETTLE_MS);
      results.first.push(await openTimed(app, 'small.ts', 'f3(a: number'));
      results.second.push(await openTimed(app, 'other.ts', 'f103(a: number'));
      results.twoMb.push(await openTimed(app, 'two-mb.ts', 'f1000003(a: number'));
      if (run === 0) {
        await openTimed(app, `typing.${EXT}`, 'f3(a: number');
        results.small.push(...(await keystrokes(app)));
        await openTimed(app, `large.${EXT}`, 'f2000003(a: number');
        results.large.push(...(await keystrokes(app)));
      }
    } finally {
      await app.close();
    }
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const ms = (x) => (x === undefined ? 'n/a' : `${x.toFixed(0)} ms`);
console.log(`welcome screen ready (navigation start to the recent list), median of ${results.welcome.length}: ${ms(median(results.welcome))}`);
console.log(`workspace screen ready after the click on the recent row, median of ${RUNS}: ${ms(median(results.workspace))}`);
console.log(`first file shown (click to text, after ${WELCOME_PAUSE_MS} ms on the welcome screen${SETTLE_MS ? ` and ${SETTLE_MS} ms on the workspace screen` : ''}), median of ${RUNS}: ${ms(median(results.first))}  (target <= 500 ms)`);
console.log(`second file shown, median of ${RUNS}: ${ms(median(results.second))}`);
console.log(`2 MB file shown, median of ${RUNS}: ${ms(median(results.twoMb))}; ratio to the second (small) file ${(median(results.twoMb) / median(results.second)).toFixed(2)}x  (target <= 2x)`);
for (const [what, key] of [['handling', 'handle'], ['to the next frame', 'frame']]) {
  const small = results.small.map((e) => e[key]);
  const large = results.large.map((e) => e[key]);
  console.log(`keystroke ${what}, small .${EXT} file: median ${ms(median(small))} p90 ${ms(pct(small, 90))} (n=${small.length})`);
  console.log(`keystroke ${what}, 1.9 MB .${EXT} file: median ${ms(median(large))} p90 ${ms(pct(large, 90))} (n=${large.length})`);
  console.log(`keystroke ${what}, ratio large/small: ${(median(large) / median(small)).toFixed(2)}x  (target <= 1.5x)`);
}
