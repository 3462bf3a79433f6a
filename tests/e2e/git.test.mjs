// The review panel and the diff view on a real repository: a change of indentation alone is
// shown and staged, one of two neighbouring changes is staged alone, an emptied file and a
// change of line endings alone are shown and can be acted on, and during a merge
// staging is locked and conflict markers never reach the index or a commit.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { initRepo, runGit, startApp, waitFor } from './lib.mjs';

let app;
let scratch;
let ws;

const git = (...args) => runGit(ws, scratch, ...args);

const numbered = (n) => Array.from({ length: n }, (_, i) => `line ${i + 1}\n`).join('');
const click = (selector) => app.exec((s) => document.querySelector(s).click(), selector);
const text = (selector) => app.exec((s) => document.querySelector(s)?.textContent ?? null, selector);

// Refreshes the panel and opens the diff tab of `path` from its row in the changes list.
async function openDiff(path) {
  await click('[data-testid="review-refresh"]');
  await waitFor(
    () =>
      app.exec((p) => {
        const row = [...document.querySelectorAll('[data-testid="change-row"]')].find((r) => r.textContent.includes(p));
        row?.click();
        return !!row;
      }, path),
    { what: `the change row of ${path}`, timeout: 15000 },
  );
  await waitFor(() => app.exec((p) => document.querySelector('[data-testid="breadcrumb"]')?.textContent.includes(p), path), {
    what: `the diff tab of ${path}`,
  });
}

// Waits until the diff editor shows `expected` changes ("1/2": the first of two selected). The
// editor computes the changes in a worker: on a busy machine that takes a while.
async function expectCounter(expected) {
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="diff-editor"]')), { what: 'the diff editor', timeout: 20000 });
  const shown = await waitFor(
    async () => {
      const t = await text('[data-testid="diff-counter"]');
      return t === expected ? t : null;
    },
    { what: `the counter to read ${expected}`, timeout: 20000 },
  ).catch(() => text('[data-testid="diff-counter"]'));
  assert.equal(shown, expected);
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'norvi-e2e-git-'));
  ws = join(scratch, 'repo');
  mkdirSync(ws);
  initRepo(ws, scratch);
  writeFileSync(join(ws, 'app.py'), 'def f(x):\n    if x:\n        pass\n    return x\n');
  writeFileSync(join(ws, 'adjacent.txt'), numbered(10));
  writeFileSync(join(ws, 'conflict.txt'), 'base\n');
  writeFileSync(join(ws, 'other.txt'), 'other\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Initial commit');

  const dataDir = join(scratch, 'data');
  mkdirSync(join(dataDir, 'com.norvi.app'), { recursive: true });
  writeFileSync(
    join(dataDir, 'com.norvi.app', 'workspaces.json'),
    JSON.stringify({ 'recent-workspaces': [{ path: ws, name: 'repo', lastOpenedAt: 500 }] }),
  );
  app = await startApp({ env: { XDG_DATA_HOME: dataDir } });
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="recent-row"]')), { what: 'the recent row' });
  await click('[data-testid="recent-row"]');
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="workspace-screen"]')), { what: 'the workspace' });
  await click('[data-testid="activity-review"]');
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="review-panel"]')), { what: 'the review panel' });
});

after(async () => {
  await app?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('a line moved into a block by indentation alone is shown as a change and can be staged', async () => {
  writeFileSync(join(ws, 'app.py'), 'def f(x):\n    if x:\n        pass\n        return x\n');
  await openDiff('app.py');
  await expectCounter('1/1');
  assert.equal(await app.exec(() => document.querySelector('[data-testid="diff-stage-change"]').disabled), false);
  await click('[data-testid="diff-stage-change"]');
  await waitFor(() => git('diff', '--cached', '--name-only').trim() === 'app.py', { what: 'app.py to be staged' });
  assert.match(git('diff', '--cached', 'app.py'), /^-    return x$\n^\+        return x$/m);
  assert.equal(git('diff', 'app.py'), '');
  await app.screenshot('git-whitespace-staged');
});

test('staging the first of two changes one line apart stages that change alone', async () => {
  writeFileSync(join(ws, 'adjacent.txt'), numbered(10).replace('line 3\n', 'LINE 3\n').replace('line 5\n', 'LINE 5\n'));
  await openDiff('adjacent.txt');
  await expectCounter('1/2');
  await click('[data-testid="diff-stage-change"]');
  const changed = (diff) => diff.split('\n').filter((l) => /^[-+](?![-+])/.test(l));
  await waitFor(() => git('diff', '--cached', '--name-only').includes('adjacent.txt'), { what: 'adjacent.txt to be staged' });
  assert.deepEqual(changed(git('diff', '--cached', '-U0', 'adjacent.txt')), ['-line 3', '+LINE 3']);
  assert.deepEqual(changed(git('diff', '-U0', 'adjacent.txt')), ['-line 5', '+LINE 5']);
});

test('an emptied file under a line-ending attribute is listed without ending the app, and a file turned from CRLF to LF says so and stages whole', async () => {
  writeFileSync(join(ws, '.gitattributes'), 'emptied.txt text=auto\n');
  writeFileSync(join(ws, 'emptied.txt'), 'one\ntwo\n');
  writeFileSync(join(ws, 'crlf.txt'), 'a\r\nb\r\nc\r\n');
  git('add', '.gitattributes', 'emptied.txt', 'crlf.txt');
  git('commit', '-q', '-m', 'Line endings', '--', '.gitattributes', 'emptied.txt', 'crlf.txt');
  writeFileSync(join(ws, 'emptied.txt'), '');
  writeFileSync(join(ws, 'crlf.txt'), 'a\nb\nc\n');

  await openDiff('crlf.txt');
  await waitFor(() => text('[data-testid="diff-line-endings"]'), { what: 'the line-endings notice', timeout: 20000 });
  assert.match(await text('[data-testid="diff-line-endings"]'), /Line endings changed \(CRLF \u2192 LF\)/);
  await click('[data-testid="diff-stage-whole-file"]');
  await waitFor(() => git('diff', '--cached', '--name-only').includes('crlf.txt'), { what: 'crlf.txt to be staged' });
  assert.equal(git('diff', 'crlf.txt'), '');

  await openDiff('emptied.txt');
  await expectCounter('1/1');
  await app.screenshot('git-emptied-and-line-endings');
});

test('during a merge staging is locked and a file holding conflict markers is neither marked resolved nor committed', async () => {
  git('add', '.');
  git('commit', '-q', '-m', 'Before the merge');
  git('checkout', '-q', '-b', 'feature');
  writeFileSync(join(ws, 'conflict.txt'), 'feature\n');
  git('commit', '-q', '-am', 'Feature side');
  git('checkout', '-q', 'main');
  writeFileSync(join(ws, 'conflict.txt'), 'main\n');
  git('commit', '-q', '-am', 'Main side');
  assert.throws(() => git('merge', '-q', 'feature'));
  writeFileSync(join(ws, 'other.txt'), 'other, edited during the merge\n');
  const head = git('rev-parse', 'HEAD').trim();

  await click('[data-testid="review-refresh"]');
  await waitFor(() => app.exec(() => document.querySelectorAll('[data-testid="conflict-row"]').length === 1), {
    what: 'the conflict row',
    timeout: 15000,
  });
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="stage-all"]')), { what: 'Stage All' });
  // Listed once: under Conflicts only.
  const rows = await app.exec(() => [...document.querySelectorAll('[data-testid="change-row"]')].map((r) => r.textContent));
  assert.equal(rows.filter((r) => r.includes('conflict.txt')).length, 0);
  assert.equal(await app.exec(() => document.querySelector('[data-testid="stage-all"]').disabled), true);
  await app.screenshot('git-conflict-mode');

  // The manual escape hatch refuses the marked file, naming it; the conflict stays.
  await app.exec(() => document.querySelector('[data-testid="conflict-row"] [title^="Stage as resolved"]').click());
  await waitFor(async () => (await text('[data-testid="review-action-error"]'))?.includes('conflict.txt still holds conflict markers'), {
    what: 'the refusal',
  });
  assert.notEqual(git('ls-files', '-u'), '');

  // Staged from a terminal, markers and all: Finish merge asks first; cancelled, it shows the
  // refusal and commits nothing.
  git('add', 'conflict.txt');
  await click('[data-testid="review-refresh"]');
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="finish-merge"]')), { what: 'Finish merge' });
  await click('[data-testid="finish-merge"]');
  const question = async () => (await text('[data-testid="confirm-dialog"]')) ?? '';
  await waitFor(async () => (await question()).includes("can't finish the merge: conflict.txt still holds conflict markers"), {
    what: 'the question past the marker guard',
  });
  await click('[data-testid="confirm-cancel"]');
  await waitFor(
    async () => (await text('[data-testid="review-action-error"]'))?.includes("can't finish the merge: conflict.txt still holds conflict markers"),
    { what: 'the finish refusal' },
  );
  assert.equal(git('rev-parse', 'HEAD').trim(), head);
  assert.equal(git('rev-parse', '-q', '--verify', 'MERGE_HEAD').trim().length, 40);

  // Confirmed, the merge is finished with the file as staged.
  await click('[data-testid="finish-merge"]');
  await waitFor(async () => (await question()).includes('Finish the merge') || (await question()).includes('finish the merge with them'), {
    what: 'the question again',
  });
  await click('[data-testid="confirm-ok"]');
  await waitFor(() => git('rev-parse', 'HEAD').trim() !== head, { what: 'the merge commit' });
  assert.equal(git('rev-list', '--parents', '-n', '1', 'HEAD').trim().split(' ').length, 3);
  assert.equal(git('show', 'HEAD:conflict.txt'), git('show', ':conflict.txt'));
});
