// The assistant through the real window: the commit box's AI button streams a message from a
// loopback provider over the bridge's channel, and the provider sees the expected request.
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

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'norvi-e2e-ai-'));
  recordFile = join(scratch, 'requests.jsonl');
  ws = join(scratch, 'ai-project');
  mkdirSync(ws);
  initRepo(ws, scratch);
  writeFileSync(join(ws, 'notes.txt'), 'first line\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Initial commit');
  writeFileSync(join(ws, 'notes.txt'), 'first line\nsecond line\n');
  git('add', 'notes.txt');

  const started = await startFakeLlm(scratch, [{ openaiText: ['```\nfeat(notes): add the', ' second line \u2713\n```'] }], recordFile);
  provider = started.process;
  const baseUrl = started.baseUrl;
  const store = join(scratch, 'data', 'com.norvi.app');
  mkdirSync(store, { recursive: true });
  writeFileSync(
    join(store, 'workspaces.json'),
    JSON.stringify({ 'recent-workspaces': [{ path: ws, name: 'ai-project', lastOpenedAt: 1 }] }),
  );
  writeFileSync(
    join(store, 'llm-config.json'),
    JSON.stringify({ config: { apiFormat: 'openai', baseUrl, model: 'test-model', apiKey: 'sk-test-key' } }),
  );
  app = await startApp({ env: { XDG_DATA_HOME: join(scratch, 'data') } });
});

after(async () => {
  await app?.close();
  provider?.kill('SIGTERM');
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the AI button writes the commit message from the staged diff', async () => {
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="recent-row"]')), { what: 'the recent row' });
  await app.exec(() => document.querySelector('[data-testid="recent-row"]').click());
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="activity-review"]')), { what: 'the workspace' });
  await app.exec(() => document.querySelector('[data-testid="activity-review"]').click());
  await waitFor(() => app.exec(() => {
    const b = document.querySelector('[data-testid="ai-message-button"]');
    return b && !b.disabled;
  }), { what: 'the AI button', timeout: 15000 });
  await app.exec(() => document.querySelector('[data-testid="ai-message-button"]').click());
  const message = await waitFor(
    () => app.exec(() => document.querySelector('[data-testid="commit-message"]').value),
    { what: 'the written message', timeout: 20000 },
  );
  assert.equal(message, 'feat(notes): add the second line \u2713');

  // The provider records a request once its reply is done, a moment after the page shows it.
  const recorded = await waitFor(() => {
    try {
      return readFileSync(recordFile, 'utf8').trim();
    } catch {
      return '';
    }
  }, { what: 'the recorded request' });
  const [request] = recorded.split('\n').map((l) => JSON.parse(l));
  assert.equal(request.path, '/chat/completions');
  const header = (name) => Object.entries(request.headers).find(([k]) => k.toLowerCase() === name)?.[1];
  assert.equal(header('authorization'), 'Bearer sk-test-key');
  const body = JSON.parse(request.body);
  assert.equal(body.model, 'test-model');
  assert.equal(body.stream, true);
  assert.equal(body.max_tokens, 4096);
  assert.equal(body.tools, undefined, 'assistant requests carry no tools');
  assert.equal(body.messages[0].role, 'system');
  assert.match(body.messages.at(-1).content, /^Staged diff:\n\n[\s\S]*\+second line/);
  await app.screenshot('ai-commit-message');
});
