// The merge assistant across two operations on one path, against a scripted provider: a
// cherry-pick's proposal is analysed and the cherry-pick finished in a terminal, then a merge
// conflicts on the same file. The merge gets its own analysis, Accept writes the merge's
// proposal, and the audit block of the merge commit names exactly the merge's files, each by
// how it was resolved. Then a proposal accepted and edited by hand before staging is credited to
// the hand, not to the assistant. Last, a Markdown file whose heading underline looks like a
// conflict marker is proposed and accepted, and the same merge aborted and run again in the
// terminal is asked about again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { initRepo, runGit, startApp, startFakeLlm, waitFor } from './lib.mjs';

let app;
let provider;
let scratch;
let ws;
let recordFile;

const git = (...args) => runGit(ws, scratch, ...args);
const requests = () => {
  try {
    return readFileSync(recordFile, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
};
const proposal = (story, text) => ({ openaiText: [JSON.stringify({ story, proposal: text, confidence: 'high', reasoning_points: ['keeps both'] })] });

const click = (selector) => app.exec((s) => document.querySelector(s).click(), selector);
const clickButton = (label) =>
  app.exec((l) => {
    const b = [...document.querySelectorAll('[data-testid="resolution-dialog"] button')].find((x) => x.textContent.trim() === l && !x.disabled);
    b?.click();
    return !!b;
  }, label);

async function openConflict(path) {
  await click('[data-testid="review-refresh"]');
  await waitFor(
    () =>
      app.exec((p) => {
        const row = [...document.querySelectorAll('[data-testid="conflict-row"]')].find((r) => r.textContent.includes(p));
        row?.click();
        return !!row;
      }, path),
    { what: `the conflict row of ${path}`, timeout: 15000 },
  );
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="resolution-dialog"]')), { what: 'the dialog' });
}

/** Finish merge from the review panel; the new commit's message, line by line, as git shows it. */
async function finishAndReadMessage() {
  await click('[data-testid="review-refresh"]');
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="finish-merge"]')), { what: 'Finish merge', timeout: 15000 });
  const head = git('rev-parse', 'HEAD').trim();
  await click('[data-testid="finish-merge"]');
  await waitFor(() => git('rev-parse', 'HEAD').trim() !== head, { what: 'the merge commit', timeout: 15000 });
  return git('log', '-1', '--format=%B').trimEnd().split('\n');
}

/** The provider records a request once its reply is done, a moment after the page shows it. */
async function expectRequests(n) {
  await waitFor(() => requests().length >= n, { what: `request ${n} to be recorded` });
  assert.equal(requests().length, n);
}

const dialogText = () => app.exec(() => document.querySelector('[data-testid="resolution-body"]')?.textContent ?? '');

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'norvi-e2e-merge-'));
  recordFile = join(scratch, 'requests.jsonl');
  ws = join(scratch, 'merge-project');
  mkdirSync(join(ws, 'src'), { recursive: true });
  initRepo(ws, scratch);
  writeFileSync(join(ws, 'story.md'), 'once upon a time\n');
  writeFileSync(join(ws, 'src', 'calc.py'), 'x = 1\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Base');
  git('checkout', '-q', '-b', 'side');
  writeFileSync(join(ws, 'story.md'), 'once upon a side\n');
  git('commit', '-q', '-am', 'Side story');
  git('checkout', '-q', '-b', 'feature/x', 'main');
  writeFileSync(join(ws, 'story.md'), 'once upon a feature\n');
  writeFileSync(join(ws, 'src', 'calc.py'), 'x = 2\n');
  git('commit', '-q', '-am', 'Feature work');
  git('checkout', '-q', 'main');
  writeFileSync(join(ws, 'story.md'), 'once upon a main\n');
  writeFileSync(join(ws, 'src', 'calc.py'), 'x = 3\n');
  git('commit', '-q', '-am', 'Main work');
  assert.throws(() => git('cherry-pick', 'side'));

  const started = await startFakeLlm(
    scratch,
    [
      proposal('The cherry-pick', 'PICKED STORY\n'),
      proposal('The merge', 'merged story of main and feature\n'),
      proposal('The calc', 'x = 23\n'),
      proposal('The second merge', 'story of main and y\n'),
      proposal('The notes', 'Install\n=======\n\nrun it from main\n'),
      proposal('The notes again', 'Install\n=======\n\nrun it from main or z\n'),
    ],
    recordFile,
    300000,
  );
  provider = started.process;
  const baseUrl = started.baseUrl;
  const store = join(scratch, 'data', 'com.norvi.app');
  mkdirSync(store, { recursive: true });
  writeFileSync(join(store, 'workspaces.json'), JSON.stringify({ 'recent-workspaces': [{ path: ws, name: 'merge-project', lastOpenedAt: 1 }] }));
  writeFileSync(join(store, 'llm-config.json'), JSON.stringify({ config: { apiFormat: 'openai', baseUrl, model: 'test-model', apiKey: 'sk-test' } }));
  app = await startApp({ env: { XDG_DATA_HOME: join(scratch, 'data') } });
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="recent-row"]')), { what: 'the recent row' });
  await click('[data-testid="recent-row"]');
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="activity-review"]')), { what: 'the workspace' });
  await click('[data-testid="activity-review"]');
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="review-panel"]')), { what: 'the review panel' });
});

after(async () => {
  await app?.close();
  provider?.kill('SIGTERM');
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('a merge after a cherry-pick finished in the terminal gets its own proposal and an audit of its own files', async () => {
  // The cherry-pick: analysed, then left to the terminal.
  await openConflict('story.md');
  await waitFor(async () => (await dialogText()).includes('The cherry-pick'), { what: 'the cherry-pick proposal', timeout: 30000 });
  await expectRequests(1);
  await click('[data-testid="resolution-close"]');
  writeFileSync(join(ws, 'story.md'), 'once upon a main and side\n');
  git('add', 'story.md');
  git('-c', 'core.editor=true', 'cherry-pick', '--continue');
  assert.throws(() => git('merge', '-q', 'feature/x'));

  // The merge: story.md is asked about again, and Accept writes the merge's proposal.
  await openConflict('story.md');
  await waitFor(async () => (await dialogText()).includes('The merge'), { what: 'the merge proposal', timeout: 30000 });
  assert.doesNotMatch(await dialogText(), /The cherry-pick/);
  await expectRequests(2);
  assert.match(JSON.parse(requests()[1].body).messages.at(-1).content, /^A git merge left `story\.md` in conflict/);
  await waitFor(() => clickButton('Accept resolution'), { what: 'Accept' });
  await waitFor(() => app.exec(() => !document.querySelector('[data-testid="resolution-dialog"]')), { what: 'the dialog to close', timeout: 15000 });
  assert.equal(readFileSync(join(ws, 'story.md'), 'utf8'), 'merged story of main and feature\n');

  // calc.py: the packet goes to a teammate, and the file is resolved by hand in the terminal.
  await openConflict('src/calc.py');
  await waitFor(async () => (await dialogText()).includes('The calc'), { what: 'the calc proposal', timeout: 30000 });
  await waitFor(() => clickButton('Request review'), { what: 'Request review' });
  await waitFor(async () => (await dialogText()).includes('Review packet copied'), { what: 'the packet to be copied' });
  await click('[data-testid="resolution-close"]');
  writeFileSync(join(ws, 'src', 'calc.py'), 'x = 4\n');
  git('add', 'src/calc.py');

  const message = await finishAndReadMessage();
  assert.equal(message[0], "Merge branch 'feature/x'");
  assert.deepEqual(message.slice(1, 3), ['', 'Norvi AI resolutions:']);
  assert.match(message[3], /^- story\.md: AI-proposed, approved by local user \(evidence: \d+ verified facts\)$/);
  assert.equal(message[4], '- src/calc.py: resolved manually, approved by local user (evidence: 0 verified facts)');
  assert.deepEqual(message.slice(5), ['', 'Norvi-Resolution: ai', 'Norvi-Version: 1.0.0', 'Norvi-Resolved-Files: 2']);
  assert.equal(git('show', 'HEAD:story.md'), 'merged story of main and feature\n');
  await expectRequests(3);
  await app.screenshot('merge-review-finished');
});

test('a proposal accepted, then edited by hand and staged, is audited as resolved by hand', async () => {
  git('checkout', '-q', '-b', 'feature/y');
  writeFileSync(join(ws, 'story.md'), 'once upon a y\n');
  git('commit', '-q', '-am', 'Y story');
  git('checkout', '-q', 'main');
  writeFileSync(join(ws, 'story.md'), 'once upon a main again\n');
  git('commit', '-q', '-am', 'Main again');
  assert.throws(() => git('merge', '-q', 'feature/y'));

  await openConflict('story.md');
  await waitFor(async () => (await dialogText()).includes('The second merge'), { what: 'the second proposal', timeout: 30000 });
  await waitFor(() => clickButton('Accept resolution'), { what: 'Accept' });
  await waitFor(() => app.exec(() => !document.querySelector('[data-testid="resolution-dialog"]')), { what: 'the dialog to close', timeout: 15000 });
  assert.equal(git('show', ':story.md'), 'story of main and y\n');
  // Changed by hand after the accept and staged in the terminal: what goes in is no longer the proposal.
  writeFileSync(join(ws, 'story.md'), 'story of main and y, put right by hand\n');
  git('add', 'story.md');

  assert.deepEqual(await finishAndReadMessage(), [
    "Merge branch 'feature/y'",
    '',
    'Norvi AI resolutions:',
    '- story.md: resolved manually, approved by local user (evidence: 0 verified facts)',
    '',
    'Norvi-Resolution: ai',
    'Norvi-Version: 1.0.0',
    'Norvi-Resolved-Files: 1',
  ]);
  assert.equal(git('show', 'HEAD:story.md'), 'story of main and y, put right by hand\n');
  await expectRequests(4);
});

test('a heading underline is no conflict marker, and the same merge run again after an abort is asked about again', async () => {
  writeFileSync(join(ws, 'notes.md'), 'Install\n=======\n\nrun it\n');
  git('add', 'notes.md');
  git('commit', '-q', '-m', 'Notes');
  git('checkout', '-q', '-b', 'feature/z');
  writeFileSync(join(ws, 'notes.md'), 'Install\n=======\n\nrun it from z\n');
  git('commit', '-q', '-am', 'Z notes');
  git('checkout', '-q', 'main');
  writeFileSync(join(ws, 'notes.md'), 'Install\n=======\n\nrun it from main\n');
  git('commit', '-q', '-am', 'Main notes');
  assert.throws(() => git('merge', '-q', 'feature/z'));

  await openConflict('notes.md');
  await waitFor(async () => (await dialogText()).includes('The notes'), { what: 'the notes proposal', timeout: 30000 });
  assert.match(await dialogText(), /No conflict markers left in the proposal/);
  await expectRequests(5);
  await click('[data-testid="resolution-close"]');
  // Thrown away and started again in the terminal before the page looks: another run, asked anew.
  git('merge', '--abort');
  assert.throws(() => git('merge', '-q', 'feature/z'));
  await openConflict('notes.md');
  await waitFor(async () => (await dialogText()).includes('The notes again'), { what: 'the second run\'s proposal', timeout: 30000 });
  await expectRequests(6);
  assert.match(await dialogText(), /No conflict markers left in the proposal/);
  await waitFor(() => clickButton('Accept resolution'), { what: 'Accept' });
  await waitFor(() => app.exec(() => !document.querySelector('[data-testid="resolution-dialog"]')), { what: 'the dialog to close', timeout: 15000 });
  assert.equal(git('ls-files', '-u'), '');
  assert.equal(git('show', ':notes.md'), 'Install\n=======\n\nrun it from main or z\n');
});
