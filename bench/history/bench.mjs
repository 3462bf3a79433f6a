// The history list of the real application with the whole history loaded: what appending a
// page, scrolling and a refresh cost the page's main thread, what the rows cost the web
// process in memory, and how long reaching the last commit takes against the git_log calls
// alone (the reference: the same calls through the same bridge, with no list to draw).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { descendants, sleep, startApp, waitFor } from '../../tests/e2e/lib.mjs';
import { FRAME_CLOCK, fmt, stats } from '../support/page_clock.mjs';

// HISTORY_REAL=1: commits that look real (bench/git/make_history.py: many files of many lines
// each, renames, binaries, merges), reached against `git log --numstat -n` as many.
const REAL = process.env.HISTORY_REAL === '1';
const COMMITS = Number(process.env.HISTORY_COMMITS || (REAL ? 10500 : 10000));
const PAGE = 50;

// A repository of COMMITS commits, each changing one line of one of a few files.
function makeRepo(dir) {
  const env = { ...process.env, HOME: dir, GIT_CONFIG_NOSYSTEM: '1' };
  const git = (...args) => execFileSync('git', ['-C', join(dir, 'repo'), ...args], { env, encoding: 'utf8', maxBuffer: 1 << 28 });
  mkdirSync(join(dir, 'repo'));
  git('init', '-q', '-b', 'main');
  if (REAL) {
    const script = join(import.meta.dirname, '..', 'git', 'make_history.py');
    execFileSync('sh', ['-c', `python3 "${script}" ${COMMITS} 1 | git -C "${join(dir, 'repo')}" fast-import --quiet`], { env, stdio: 'inherit' });
    git('checkout', '-q', '-f', 'main');
    git('commit-graph', 'write', '--reachable');
    return join(dir, 'repo');
  }
  let stream = '';
  for (let i = 1; i <= COMMITS; i++) {
    const content = `change ${i}\n`;
    const message = `Commit number ${i}: adjust file ${i % 7}\n`;
    const when = 1_600_000_000 + i * 60;
    stream += `commit refs/heads/main\nmark :${i}\nauthor Bench <bench@example.com> ${when} +0000\n`;
    stream += `committer Bench <bench@example.com> ${when} +0000\ndata ${Buffer.byteLength(message)}\n${message}`;
    if (i > 1) stream += `from :${i - 1}\n`;
    stream += `M 100644 inline f${i % 7}.txt\ndata ${Buffer.byteLength(content)}\n${content}\n`;
  }
  execFileSync('git', ['-C', join(dir, 'repo'), 'fast-import', '--quiet'], { env, input: stream, maxBuffer: 1 << 28 });
  git('checkout', '-q', '-f', 'main');
  return join(dir, 'repo');
}

function webProcessPssMiB(app) {
  let total = 0;
  for (const pid of descendants(app.driver.pid)) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      total += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {}
  }
  return total / 1024;
}

// In the page, beside the frame clock: helpers that find the history list's rows and its
// scrolling box.
const PAGE_HELPERS = () => {
  const h = window.__historyBench;
  h.rows = () => document.querySelector('[data-testid="history-rows"]');
  // Every row is 44 px high (the list's fixed row height).
  h.loaded = () => {
    const rows = h.rows();
    return rows ? Math.round(parseFloat(rows.style.height) / 44) : 0;
  };
  h.scroller = () => {
    for (let p = h.rows()?.parentElement; p; p = p.parentElement) {
      const y = getComputedStyle(p).overflowY;
      if (y === 'auto' || y === 'scroll') return p;
    }
    return null;
  };
};

const scratch = mkdtempSync(join(tmpdir(), 'norvi-bench-history-'));
let app;
try {
  const repo = makeRepo(scratch);
  const t0 = process.hrtime.bigint();
  const total = REAL ? Number(execFileSync('git', ['-C', repo, 'rev-list', '--count', 'HEAD'], { encoding: 'utf8' })) : COMMITS;
  execFileSync('git', ['-C', repo, 'log', '--numstat', '-n', String(total), '--format=%H%x00%an%x00%at%x00%s'], { maxBuffer: 1 << 30 });
  const gitLogMs = Number(process.hrtime.bigint() - t0) / 1e6;

  const dataDir = join(scratch, 'data');
  mkdirSync(join(dataDir, 'com.norvi.app'), { recursive: true });
  writeFileSync(join(dataDir, 'com.norvi.app', 'workspaces.json'), JSON.stringify({ 'recent-workspaces': [{ path: repo, name: 'repo', lastOpenedAt: 1 }] }));
  app = await startApp({ env: { XDG_DATA_HOME: dataDir } });
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="recent-row"]')), { what: 'the recent row' });
  await app.exec(() => document.querySelector('[data-testid="recent-row"]').click());
  await waitFor(async () => { if (await app.exec(() => !!document.querySelector('[data-testid="activity-history"]'))) return true; throw await app.exec(() => document.body.innerText.slice(0, 300)); }, { what: 'the workspace', timeout: 30000 });
  await app.exec(() => document.querySelector('[data-testid="activity-history"]').click());
  await app.exec(FRAME_CLOCK, '__historyBench');
  await app.exec(PAGE_HELPERS);
  await waitFor(() => app.exec(() => window.__historyBench.loaded() === 50), { what: 'the first page', timeout: 30000 });
  await sleep(3000);
  const pss50 = webProcessPssMiB(app);
  // The reference for every frame figure: frames of the same window doing nothing.
  await app.exec(() => window.__historyBench.record());
  await sleep(2000);
  const idle = stats(await app.exec(() => window.__historyBench.stop()));
  const idleLag = await app.exec(() => window.__historyBench.lag);

  // The reference: the same pages asked through the bridge alone, in the page, one after
  // another; before the list reads them and again after (the second finds the history warm).
  const bridgeOnly = (page = PAGE) =>
    app.execAsync(
      async (root, total, page) => {
        const start = performance.now();
        for (let offset = 0; offset < total; offset += page) await window.__NORVI__.invoke('git_log', { root, offset, limit: page });
        return performance.now() - start;
      },
      repo,
      total,
      page,
    );
  const bridgeBeforeMs = await bridgeOnly();
  // What a call costs by its size: the whole history read in pages of other sizes (200 is the
  // most one call answers).
  const bySize = [];
  for (const size of [25, 100, 200]) bySize.push(`${size}: ${fmt(await bridgeOnly(size))} ms`);

  // Reaching the last commit: from a scroll to the end, the user scrolls to the end again each
  // time the list grows (as when holding End or keeping the scroll bar at the bottom), until the
  // last commit is listed. Timed in the page, wall clock. For the pages of the last 1,000 rows
  // each growth also records the longest main-thread block and the longest frame since the one
  // before it: what appending a page costs the window.
  await app.exec((total, lateFrom) => {
    const h = window.__historyBench;
    const s = h.scroller();
    // The calls the list grew by, to be asked for again alone. One update may hold several pages:
    // its rows are split into calls of at most the 200 rows one git_log call answers.
    h.logCalls = [];
    const run = (h.reach = { done: false, ms: 0, pages: 0, lags: [], gaps: [] });
    let before = h.loaded();
    const watch = new MutationObserver(() => {
      const now = h.loaded();
      if (now <= before) return;
      for (let at = before; at < now; at += 200) h.logCalls.push([at, Math.min(200, now - at)]);
      before = now;
      run.pages++;
      if (now > lateFrom) {
        run.lags.push(h.lag);
        run.gaps.push(Math.max(0, ...h.gaps));
      }
      h.lag = 0;
      h.gaps = [];
      if (now >= total) {
        run.ms = performance.now() - start;
        run.done = true;
        watch.disconnect();
        return;
      }
      s.scrollTop = s.scrollHeight;
    });
    watch.observe(h.rows(), { attributes: true, attributeFilter: ['style'] });
    h.record();
    const start = performance.now();
    s.scrollTop = s.scrollHeight;
  }, total, total - 1000);
  await waitFor(() => app.exec(() => window.__historyBench.reach.done), { what: 'the last commit', timeout: 300000, interval: 200 });
  const reach = await app.exec(() => {
    const h = window.__historyBench;
    h.stop();
    return { ...h.reach, calls: h.logCalls };
  });
  const loadAllMs = reach.ms;
  const appendGaps = reach.gaps;
  const appendLags = reach.lags;

  await sleep(3000);
  const pssAll = webProcessPssMiB(app);
  const bridgeAfterMs = await bridgeOnly();
  const bridgeOnlyMs = (bridgeBeforeMs + bridgeAfterMs) / 2;
  // The list's own calls (as read from its growth) made again, alone, one after another.
  const sameCallsMs = await app.execAsync(
    async (root, calls) => {
      const start = performance.now();
      for (const [offset, limit] of calls) await window.__NORVI__.invoke('git_log', { root, offset, limit });
      return performance.now() - start;
    },
    repo,
    reach.calls,
  );
  const sizes = [...new Set(reach.calls.map((c) => c[1]))].join('/');

  // Scrolling through the loaded list, three rows per frame, for two seconds; the reference is
  // the same scrolling of a plain box of static rows of the same size laid over the list.
  const scrollFor2s = (plain) =>
    app.execAsync(
      (plainBox) =>
        new Promise((resolve) => {
          let s = window.__historyBench.scroller();
          let overlay = null;
          if (plainBox) {
            const r = s.getBoundingClientRect();
            overlay = document.createElement('div');
            overlay.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;overflow:auto;background:#222;z-index:99`;
            const inner = document.createElement('div');
            for (let i = 0; i < 3000; i++) {
              const row = document.createElement('div');
              row.style.cssText = 'height:44px;font:12px sans-serif;border-bottom:1px solid #333';
              row.textContent = `Commit number ${i}: adjust file ${i % 7}`;
              inner.appendChild(row);
            }
            overlay.appendChild(inner);
            document.body.appendChild(overlay);
            s = overlay;
          }
          s.scrollTop = 0;
          requestAnimationFrame(() => {
            window.__historyBench.record();
            const end = performance.now() + 2000;
            const step = () => {
              s.scrollTop += 44 * 3;
              if (performance.now() < end) requestAnimationFrame(step);
              else {
                overlay?.remove();
                resolve();
              }
            };
            requestAnimationFrame(step);
          });
        }),
      plain,
    );
  await scrollFor2s(true);
  const plainScrollGaps = stats(await app.exec(() => window.__historyBench.stop()));
  const plainScrollLag = await app.exec(() => window.__historyBench.lag);
  await scrollFor2s(false);
  const scrollGaps = stats(await app.exec(() => window.__historyBench.stop()));
  const scrollLag = await app.exec(() => window.__historyBench.lag);

  // A refresh with everything loaded: the list goes back to its first page.
  await app.exec(() => window.__historyBench.record());
  await app.exec(() => document.querySelector('[data-testid="history-list"] button[title="Refresh"]').click());
  await waitFor(() => app.exec(() => window.__historyBench.loaded() === 50 || `${window.__historyBench.loaded()} rows, ${document.querySelector('[data-testid="history-list"]')?.textContent.slice(0, 80)}`), { what: 'the refreshed first page', timeout: 30000 });
  await app.execAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const refreshGaps = stats(await app.exec(() => window.__historyBench.stop()));
  const refreshLag = await app.exec(() => window.__historyBench.lag);

  const append = stats(appendGaps);
  const lag = stats(appendLags);
  console.log(`history: idle frames of the same window (reference): p50 ${fmt(idle.p50)} ms  p99 ${fmt(idle.p99)} ms  max ${fmt(idle.max)} ms  (n=${idle.n}); longest main-thread block ${fmt(idleLag)} ms`);
  console.log(`history: reaching the last of ${COMMITS} commits, scrolling to the end as the list grows: ${fmt(loadAllMs)} ms (${reach.pages} updates of the list) vs ${fmt(bridgeOnlyMs)} ms for the git_log calls of ${PAGE} alone (${fmt(bridgeBeforeMs)} before, ${fmt(bridgeAfterMs)} after)  ratio ${(loadAllMs / bridgeOnlyMs).toFixed(2)}x  (git log --numstat: ${fmt(gitLogMs)} ms, ratio ${(loadAllMs / gitLogMs).toFixed(2)}x${REAL ? ', target <= 1.5x' : ''})`);
  console.log(`history: the list's own ${reach.calls.length} git_log calls (pages of ${sizes}) made again alone: ${fmt(sameCallsMs)} ms  ratio ${(loadAllMs / sameCallsMs).toFixed(2)}x`);
  console.log(`history: the git_log calls alone in pages of other sizes: ${bySize.join(', ')}`);
  console.log(`history: appending a page (last 1,000 rows, ${append.n} updates): longest main-thread block p50 ${fmt(lag.p50)} ms  max ${fmt(lag.max)} ms (target <= 50 ms); longest frame p50 ${fmt(append.p50)} ms  max ${fmt(append.max)} ms`);
  console.log(`history: frames while scrolling ${COMMITS} rows: p50 ${fmt(scrollGaps.p50)} ms  p99 ${fmt(scrollGaps.p99)} ms  max ${fmt(scrollGaps.max)} ms  (n=${scrollGaps.n}); a plain box of static rows: p50 ${fmt(plainScrollGaps.p50)} ms  p99 ${fmt(plainScrollGaps.p99)} ms  ratio ${(scrollGaps.p50 / plainScrollGaps.p50).toFixed(2)}x; longest main-thread block ${fmt(scrollLag)} ms vs ${fmt(plainScrollLag)} ms`);
  console.log(`history: a refresh with ${COMMITS} rows loaded: longest main-thread block ${fmt(refreshLag)} ms, longest frame ${fmt(refreshGaps.max)} ms`);
  console.log(`history: web process PSS ${fmt(pss50)} MiB with 50 rows, ${fmt(pssAll)} MiB with ${COMMITS}: +${fmt(pssAll - pss50)} MiB  (target <= 150 MiB)`);
} finally {
  await app?.close();
  rmSync(scratch, { recursive: true, force: true });
}
