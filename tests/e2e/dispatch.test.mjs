// Commands run beside the window: a stalled remote never freezes it, calls that depend on each
// other keep the order the page sent them in, a window closed mid-command harms nothing, and
// Quit never cuts a write of the index or the work tree halfway.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { initRepo, runGit, sleep, startApp, waitFor } from './lib.mjs';

let app;
let dir;
let repo;
let silent;
const sockets = new Set();

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'norvi-dispatch-'));
  repo = join(dir, 'repo');
  mkdirSync(repo);
  initRepo(repo, dir);
  writeFileSync(join(repo, 'a.txt'), 'one\n');
  runGit(repo, dir, 'add', '.');
  runGit(repo, dir, 'commit', '-q', '-m', 'first');
  // A remote that takes the connection and never says a word.
  silent = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
  });
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  runGit(repo, dir, 'remote', 'add', 'origin', `http://127.0.0.1:${silent.address().port}/repo.git`);
  app = await startApp();
});

after(async () => {
  await app?.close();
  for (const s of sockets) s.destroy();
  await new Promise((r) => silent?.close(r));
  rmSync(dir, { recursive: true, force: true });
});

// Starts a fetch in the current page and keeps its outcome on the page.
const startFetch = (root) =>
  app.exec((r) => {
    window.__fetch = { done: false };
    window.__NORVI__.invoke('git_fetch', { root: r }).then(
      (v) => (window.__fetch = { done: true, ok: v }),
      (e) => (window.__fetch = { done: true, err: e }),
    );
  }, root);

// Frames drawn over `ms` in the page: their count and the longest gap.
const drawFor = (ms) =>
  app.execAsync(
    (span) =>
      new Promise((resolve) => {
        // A page that changes nothing draws no frames: a pixel that moves keeps them coming.
        const dot = document.createElement('div');
        dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
        document.body.appendChild(dot);
        const frames = [];
        const tick = (t) => {
          frames.push(t);
          dot.style.background = frames.length % 2 ? '#010101' : '#020202';
          if (t - frames[0] < span) return requestAnimationFrame(tick);
          dot.remove();
          let gap = 0;
          for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
          resolve({ frames: frames.length, gap });
        };
        requestAnimationFrame(tick);
      }),
    ms,
  );

test('a fetch that waits on a silent remote leaves the window drawing and answering', async () => {
  const quiet = await drawFor(1500);
  await startFetch(repo);
  await waitFor(() => sockets.size > 0, { what: 'the fetch to reach the remote' });
  // A file opened and the status read while the fetch waits.
  const seen = await app.execAsync(async (r) => {
    const asked = performance.now();
    const text = await window.__NORVI__.invoke('read_file', { root: r, path: 'a.txt' });
    const answeredIn = performance.now() - asked;
    const status = await window.__NORVI__.invoke('git_status', { root: r });
    return { text, answeredIn, files: status.files.length };
  }, repo);
  const drawn = await drawFor(1500);
  const fetch = await app.exec(() => window.__fetch);
  const figures = JSON.stringify({ quiet, drawn, answeredIn: seen.answeredIn });
  assert.equal(seen.text, 'one\n');
  assert.equal(seen.files, 0);
  assert.equal(fetch.done, false, 'the fetch is still waiting');
  // Loose bounds: the window goes on drawing about as it does with nothing running; before,
  // it drew nothing until the fetch ended.
  assert.ok(drawn.frames >= Math.min(10, quiet.frames / 2), figures);
  assert.ok(drawn.gap < 1000, figures);
  assert.ok(seen.answeredIn < 1000, figures);
  // The remote goes away: the fetch ends with an answer.
  for (const s of sockets) s.destroy();
  const fetched = await waitFor(() => app.exec(() => (window.__fetch.done ? window.__fetch : null)), {
    timeout: 60000,
    what: 'the fetch to end',
  });
  assert.ok('ok' in fetched || 'err' in fetched);
});

test('calls sent back to back keep their order where one depends on another', async () => {
  const seen = await app.execAsync(async (r) => {
    const invoke = window.__NORVI__.invoke;
    const calls = [];
    for (let i = 0; i < 20; i++) {
      // A save, then a status and a read of what was saved, none waiting for the one before.
      calls.push(invoke('write_file', { root: r, path: 'a.txt', content: i % 2 ? `one\n${i}\n` : 'one\n' }));
      calls.push(invoke('git_status', { root: r }).then((s) => ({ i, changed: s.files.length })));
      calls.push(invoke('read_file', { root: r, path: 'a.txt' }).then((t) => ({ i, text: t })));
    }
    // A stage, then the refresh's status.
    calls.push(invoke('write_file', { root: r, path: 'b.txt', content: 'b\n' }));
    calls.push(invoke('git_stage', { root: r, path: 'b.txt' }));
    calls.push(invoke('git_status', { root: r }).then((s) => ({ staged: s.files.filter((f) => f.staged).map((f) => f.path) })));
    calls.push(invoke('git_unstage', { root: r, path: 'b.txt' }));
    calls.push(invoke('git_status', { root: r }).then((s) => ({ stagedAfter: s.files.filter((f) => f.staged).map((f) => f.path) })));
    calls.push(invoke('write_file', { root: r, path: 'a.txt', content: 'one\n' }));
    return Promise.all(calls);
  }, repo);
  for (const v of seen) {
    if (v && 'changed' in v) assert.equal(v.changed, v.i % 2, `status after save ${v.i}`);
    if (v && 'text' in v) assert.equal(v.text, v.i % 2 ? `one\n${v.i}\n` : 'one\n', `read after save ${v.i}`);
  }
  assert.deepEqual(seen.find((v) => v && 'staged' in v).staged, ['b.txt']);
  assert.deepEqual(seen.find((v) => v && 'stagedAfter' in v).stagedAfter, []);
  rmSync(join(repo, 'b.txt'));
});

test('a window closed while its command runs drops the reply, and the others go on', async () => {
  const windows = async () => (await app.invoke('__test__|windows')).ok;
  await app.invoke('__test__|menu', { id: 'new_window' });
  await app.switchToLabel('window-2');
  await app.waitForPage();
  const before = sockets.size;
  await startFetch(repo);
  await waitFor(() => sockets.size > before, { what: 'the fetch to reach the remote' });
  await app.exec(() => {
    setTimeout(() => window.__NORVI__.invoke('plugin:window|destroy'), 100);
  });
  await app.switchToLabel('main');
  await waitFor(async () => !(await windows()).includes('window-2'), { what: 'window-2 destroyed' });
  // The fetch ends now, with its window gone.
  for (const s of sockets) s.destroy();
  await sleep(1500);
  assert.deepEqual(await app.invoke('read_file', { root: repo, path: 'a.txt' }), { ok: 'one\n' });
  assert.deepEqual(await windows(), ['main']);
  // A new window of the same label starts with nothing of the old one's calls.
  await app.invoke('__test__|menu', { id: 'new_window' });
  await app.switchToLabel('window-2');
  await app.waitForPage();
  assert.deepEqual(await app.invoke('read_file', { root: repo, path: 'a.txt' }), { ok: 'one\n' });
  await app.switchToLabel('main');
});

test('Quit while a pull fast-forwards lets the fast-forward finish: no lock is left and the files are the remote\'s', async () => {
  const base = join(dir, 'quit');
  const origin = join(base, 'origin.git');
  const work = join(base, 'work');
  const mate = join(base, 'mate');
  mkdirSync(work, { recursive: true });
  runGit(base, dir, 'init', '-q', '--bare', '-b', 'main', origin);
  initRepo(work, dir);
  writeFileSync(join(work, 'a.txt'), 'one\n');
  runGit(work, dir, 'add', '.');
  runGit(work, dir, 'commit', '-q', '-m', 'first');
  runGit(work, dir, 'remote', 'add', 'origin', origin);
  runGit(work, dir, 'push', '-q', '-u', 'origin', 'main');
  runGit(base, dir, 'clone', '-q', origin, mate);
  // Many files, each checked out through a slow filter: the fast-forward takes seconds.
  const files = Array.from({ length: 60 }, (_, i) => `f${String(i).padStart(3, '0')}.txt`);
  writeFileSync(join(mate, '.gitattributes'), '*.txt filter=slow\n');
  for (const f of files) writeFileSync(join(mate, f), `${f}\n`);
  runGit(mate, dir, 'add', '.');
  runGit(mate, dir, '-c', 'user.name=Mate', '-c', 'user.email=mate@example.com', 'commit', '-q', '-m', 'many');
  runGit(mate, dir, 'push', '-q', 'origin', 'main');
  runGit(work, dir, 'config', 'filter.slow.smudge', 'sleep 0.1; cat');
  runGit(work, dir, 'config', 'filter.slow.clean', 'cat');

  const own = await startApp();
  try {
    await own.exec((root) => {
      window.__NORVI__.invoke('git_pull', { root });
    }, work);
    await waitFor(() => existsSync(join(work, files[0])), { what: 'the fast-forward to begin', timeout: 20000 });
    assert.ok(!existsSync(join(work, files[files.length - 1])), 'the fast-forward is still under way');
    const pids = own.processes();
    await own.exec(() => {
      window.__NORVI__.invoke('plugin:app|quit');
    });
    await waitFor(() => pids.every((pid) => !existsSync(`/proc/${pid}`) || /^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'))), {
      what: 'the application to end',
      timeout: 30000,
    });
  } finally {
    await own.close();
  }
  assert.ok(!existsSync(join(work, '.git', 'index.lock')), 'no index lock is left');
  assert.equal(runGit(work, dir, 'rev-parse', 'HEAD'), runGit(work, dir, 'rev-parse', 'origin/main'));
  assert.equal(runGit(work, dir, 'status', '--porcelain'), '');
  for (const f of files) assert.equal(readFileSync(join(work, f), 'utf8'), `${f}\n`);
});
