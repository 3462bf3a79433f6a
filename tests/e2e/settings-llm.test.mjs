// The connection test in Settings against a provider that answers its headers and then falls
// silent: the test ends with the idle text instead of "Testing…" for ever (the idle bound is
// shortened for this run through the test-only variable).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { startApp, waitFor } from './lib.mjs';

let app;
let provider;
let scratch;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'norvi-e2e-llm-'));
  const script = join(scratch, 'script.json');
  writeFileSync(script, JSON.stringify([{ status: 200, contentType: 'application/json', pieces: [], holdMs: 60000 }]));
  provider = spawn(join(dirname(process.env.NORVI_BIN), 'fake-llm'), [script, '--time-limit-ms', '90000'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const baseUrl = await new Promise((resolve, reject) => {
    provider.once('error', reject);
    createInterface({ input: provider.stdout }).once('line', (line) => resolve(line.trim()));
  });
  const store = join(scratch, 'data', 'com.norvi.app');
  mkdirSync(store, { recursive: true });
  writeFileSync(join(store, 'llm-config.json'), JSON.stringify({ config: { apiFormat: 'openai', baseUrl, model: 'm' } }));
  app = await startApp({ env: { XDG_DATA_HOME: join(scratch, 'data'), NORVI_TEST_LLM_IDLE_MS: '1500', NO_PROXY: '127.0.0.1' } });
});

after(async () => {
  await app?.close();
  provider?.kill('SIGTERM');
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('a connection test against a stalled provider ends with the idle text', async () => {
  // The page may still be registering its menu listener: ask again until Settings shows.
  await waitFor(async () => {
    if (await app.exec(() => !!document.querySelector('[data-testid="settings-section-llm"]'))) return true;
    await app.invoke('__test__|menu', { id: 'open_settings' });
    return false;
  }, { what: 'Settings', interval: 500 });
  await app.exec(() => document.querySelector('[data-testid="settings-section-llm"]').click());
  await waitFor(() => app.exec(() => document.querySelector('[data-testid="llm-test"]')?.disabled === false), {
    what: 'the Test button',
  });
  await app.exec(() => document.querySelector('[data-testid="llm-test"]').click());
  await waitFor(() => app.exec(() => document.querySelector('[data-testid="llm-test"]').textContent.includes('Testing')), {
    what: 'the test to start',
  });
  const result = await waitFor(() => app.exec(() => document.querySelector('[data-testid="llm-test-result"]')?.textContent), {
    what: 'the test result',
    timeout: 15000,
  });
  assert.equal(result, 'the provider sent nothing for 1500 ms: the request was stopped');
  assert.equal(await app.exec(() => document.querySelector('[data-testid="llm-test"]').textContent), 'Test');
  await app.screenshot('settings-llm-stalled');
});
