// The real window while commands run: the gaps between its frames and the answer time of a small
// read_file issued meanwhile, against the same window doing nothing, in one run. The moments:
// opening a workspace with 1,200 changed files, the explorer's first show of their tree, a stage of
// those 1,200 files (as Stage All sends it), and a git_fetch that waits on a loopback remote that
// never answers.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { sleep, startApp, waitFor } from '../../tests/e2e/lib.mjs';
import { FRAME_CLOCK, fmt, stats } from '../support/page_clock.mjs';

const CHANGES = Number(process.env.RESPONSIVE_CHANGES || 1200);
const BATCH = 200;

function makeRepo(dir) {
  const env = { ...process.env, HOME: dir, GIT_CONFIG_NOSYSTEM: '1' };
  const repo = join(dir, 'repo');
  const git = (...args) => execFileSync('git', ['-C', repo, ...args], { env, encoding: 'utf8', maxBuffer: 1 << 28 });
  mkdirSync(repo);
  git('init', '-q', '-b', 'main');
  git('config', 'user.name', 'Bench');
  git('config', 'user.email', 'bench@example.com');
  const lines = (i, v) => Array.from({ length: 200 }, (_, n) => `line ${n} of file ${i} ${n === 100 ? v : ''}`).join('\n') + '\n';
  for (let i = 0; i < CHANGES; i++) {
    mkdirSync(join(repo, `d${i % 40}`), { recursive: true });
    writeFileSync(join(repo, `d${i % 40}`, `f${i}.txt`), lines(i, 'old'));
  }
  writeFileSync(join(repo, 'small.txt'), 'small\n');
  git('add', '.');
  git('commit', '-q', '-m', 'base');
  for (let i = 0; i < CHANGES; i++) writeFileSync(join(repo, `d${i % 40}`, `f${i}.txt`), lines(i, 'new'));
  return repo;
}

// In the page, beside the frame clock: small reads, one after another every 100 ms while `busy()`
// holds; their answer times.
const READS = () => {
  window.__responsive.reads = async (root, busy) => {
    const times = [];
    while (busy()) {
      const t = performance.now();
      await window.__NORVI__.invoke('read_file', { root, path: 'small.txt' });
      times.push(performance.now() - t);
      await new Promise((r) => setTimeout(r, 100));
    }
    return times;
  };
};

const line = (name, gaps, reads, lag) =>
  console.log(
    `${name.padEnd(34)} frame gap p50 ${fmt(gaps.p50)} p99 ${fmt(gaps.p99)} max ${fmt(gaps.max)} ms (${gaps.n} frames)` +
      (lag !== undefined ? `; page's own longest block ${fmt(lag)} ms` : '') +
      (reads ? `; read_file p50 ${fmt(reads.p50)} max ${fmt(reads.max)} ms (${reads.n})` : ''),
  );

const scratch = mkdtempSync(join(tmpdir(), 'norvi-bench-responsive-'));
const sockets = new Set();
const silent = createServer((s) => {
  sockets.add(s);
  s.on('error', () => {});
  s.on('close', () => sockets.delete(s));
});
let app;
try {
  const repo = makeRepo(scratch);
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  execFileSync('git', ['-C', repo, 'remote', 'add', 'origin', `http://127.0.0.1:${silent.address().port}/r.git`]);
  const dataDir = join(scratch, 'data');
  mkdirSync(join(dataDir, 'com.norvi.app'), { recursive: true });
  writeFileSync(join(dataDir, 'com.norvi.app', 'workspaces.json'), JSON.stringify({ 'recent-workspaces': [{ path: repo, name: 'repo', lastOpenedAt: 1 }] }));
  app = await startApp({ env: { XDG_DATA_HOME: dataDir } });
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="recent-row"]')), { what: 'the recent row' });
  await app.exec(FRAME_CLOCK, '__responsive');
  await app.exec(READS);
  await sleep(1000);

  await app.exec(() => window.__responsive.record());
  await sleep(2000);
  line('idle (reference)', stats(await app.exec(() => window.__responsive.stop())), null, await app.exec(() => window.__responsive.lag));

  // Opening the workspace: from the click until the review's rows have loaded and 1 s more.
  await app.exec(() => {
    window.__responsive.record();
    document.querySelector('[data-testid="recent-row"]').click();
  });
  const t0 = Date.now();
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="activity-history"]')), { what: 'the workspace', timeout: 60000 });
  const shownMs = Date.now() - t0;
  await sleep(3000);
  const opening = stats(await app.exec(() => window.__responsive.stop()));
  line(`open workspace (${CHANGES} changes)`, opening, null, await app.exec(() => window.__responsive.lag));
  console.log(`  workspace shown after ${shownMs} ms (wall clock, through WebDriver)`);

  // The explorer's first show (the workspace opens on the terminal): the tree's top-level folders
  // come up open, 40 of them with the changed files inside.
  await app.exec(() => {
    window.__responsive.record();
    document.querySelector('[data-testid="activity-editor"]').click();
  });
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="tree-row"]')), { what: 'the file tree' });
  await sleep(2000);
  const explorer = stats(await app.exec(() => window.__responsive.stop()));
  line(`first explorer (${Math.min(CHANGES, 40) + CHANGES + 1} rows)`, explorer, null, await app.exec(() => window.__responsive.lag));

  // Stage and Unstage clicks in the review panel, as the user makes them: the time from the click
  // until the clicked row shows in the other list, and how many refreshes each click starts
  // (the Refresh button's spinner turning on), counted until 2 s after the row moved.
  await app.exec(() => document.querySelector('[data-testid="activity-review"]').click());
  await waitFor(() => app.exec(() => document.querySelectorAll('[data-testid="change-row"]').length > 0), { what: 'the change rows' });
  await sleep(3000);
  // One WebDriver call per click: a slow machine never runs into the driver's time limit.
  const CLICK = async (from, to) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const spinner = () => document.querySelector('[data-testid="review-refresh"] svg');
    let refreshes = 0;
    let spinning = false;
    const observer = new MutationObserver(() => {
      const now = spinner()?.classList.contains('animate-spin') ?? false;
      if (now && !spinning) refreshes++;
      spinning = now;
    });
    observer.observe(document.querySelector('[data-testid="review-panel"]'), { attributes: true, subtree: true, attributeFilter: ['class'] });
    const row = [...document.querySelectorAll('[data-testid="change-row"]')].find((r) => r.querySelector(`[title="${from}"]`));
    const path = row.title;
    const t = performance.now();
    row.querySelector(`[title="${from}"]`).click();
    for (;;) {
      await frame();
      const moved = [...document.querySelectorAll('[data-testid="change-row"]')].find((r) => r.title === path && r.querySelector(`[title="${to}"]`));
      if (moved || performance.now() - t > 20000) break;
    }
    const ms = performance.now() - t;
    await new Promise((r) => setTimeout(r, 2000));
    observer.disconnect();
    return { click: from, ms, refreshes };
  };
  await app.exec(() => window.__responsive.record());
  const clicks = { out: [] };
  for (let i = 0; i < 3; i++) {
    clicks.out.push(await app.execAsync(CLICK, 'Stage', 'Unstage'));
    clicks.out.push(await app.execAsync(CLICK, 'Unstage', 'Stage'));
  }
  clicks.gaps = await app.exec(() => window.__responsive.stop());
  clicks.lag = await app.exec(() => window.__responsive.lag);
  for (const c of clicks.out) console.log(`  ${c.click.padEnd(7)} click: row moved after ${fmt(c.ms)} ms; refreshes started ${c.refreshes}`);
  line('stage/unstage clicks', stats(clicks.gaps), null, clicks.lag);

  // A stage of every change, in the batches Stage All sends, then the refresh's status.
  const stage = await app.execAsync(
    async (root, batch) => {
      const h = window.__responsive;
      const status = await window.__NORVI__.invoke('git_status', { root });
      const paths = status.files.map((f) => f.path);
      h.record();
      let busy = true;
      const reads = h.reads(root, () => busy);
      const t = performance.now();
      for (let i = 0; i < paths.length; i += batch) await window.__NORVI__.invoke('git_stage_paths', { root, paths: paths.slice(i, i + batch) });
      await window.__NORVI__.invoke('git_status', { root });
      const ms = performance.now() - t;
      busy = false;
      const times = await reads;
      // One file back and forth: a click's stage and the status that moves its row.
      const one = performance.now();
      await window.__NORVI__.invoke('git_unstage', { root, path: paths[0] });
      await window.__NORVI__.invoke('git_status', { root });
      const rowMs = performance.now() - one;
      return { gaps: h.stop(), times, ms, rowMs, lag: h.lag };
    },
    repo,
    BATCH,
  );
  line(`stage ${CHANGES} changes`, stats(stage.gaps), stats(stage.times), stage.lag);
  console.log(`  stage and status ${fmt(stage.ms)} ms; one unstage and its status ${fmt(stage.rowMs)} ms`);

  // The stage above went past the page's own stores, so the watcher reports it and the review
  // refreshes its 1,200 rows: that refresh is a moment of its own, and the fetch's moment starts
  // only once the review has been still for a second (else it measures the refresh).
  const settle = await app.execAsync(async () => {
    const h = window.__responsive;
    const panel = document.querySelector('[data-testid="review-panel"]');
    const spinning = () => document.querySelector('[data-testid="review-refresh"] svg')?.classList.contains('animate-spin') ?? false;
    const t = performance.now();
    let changedAt = t;
    const observer = new MutationObserver(() => (changedAt = performance.now()));
    if (panel) observer.observe(panel, { childList: true, subtree: true, attributes: true, characterData: true });
    h.record();
    while (performance.now() - t < 20000) {
      if (spinning()) changedAt = performance.now();
      else if (performance.now() - changedAt >= 1000) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    observer.disconnect();
    return { gaps: h.stop(), lag: h.lag, ms: changedAt - t };
  });
  line('review refresh after the stage', stats(settle.gaps), null, settle.lag);
  console.log(`  the review's last change came ${fmt(settle.ms)} ms after the stage's end`);

  // A fetch that waits on a remote that never answers: two seconds of frames and reads.
  const fetch = await app.execAsync(async (root) => {
    const h = window.__responsive;
    let pending = true;
    window.__NORVI__.invoke('git_fetch', { root }).finally(() => (pending = false));
    await new Promise((r) => setTimeout(r, 200));
    h.record();
    const end = performance.now() + 2000;
    const times = await h.reads(root, () => performance.now() < end);
    return { gaps: h.stop(), times, pending, lag: h.lag };
  }, repo);
  line('git_fetch on a silent remote', stats(fetch.gaps), stats(fetch.times), fetch.lag);
  console.log(`  the fetch was still waiting at the end: ${fetch.pending}`);
  for (const s of sockets) s.destroy();
} finally {
  await app?.close();
  silent.close();
  rmSync(scratch, { recursive: true, force: true });
}
