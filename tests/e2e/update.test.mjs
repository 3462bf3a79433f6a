// The update flow in the real window against a loopback update server and a signing key made
// here: the offer with its notes, a download that does not verify and one that breaks off are
// refused with nothing replaced, and a good one is installed and the app re-run from it. The
// app runs from a copy of the build made by this test: the install replaces that copy only.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, startApp, waitFor } from './lib.mjs';

let app;
let server;
let scratch;
let copy;
let original;
let marker;
// What /download serves: 'tampered' (not the signed bytes), 'truncated' (breaks off half-way)
// or 'good' (the signed bytes, slowly, so that the progress shows).
let mode = 'tampered';

// A minisign key pair and signatures in minisign's own formats ("ED": the signature covers
// the BLAKE2b-512 digest of the file; the global signature covers signature + trusted comment).
function minisignKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const id = randomBytes(8);
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const publicFile = `untrusted comment: minisign public key\n${Buffer.concat([Buffer.from('Ed'), id, raw]).toString('base64')}\n`;
  return {
    pubkey: Buffer.from(publicFile).toString('base64'),
    sign(data) {
      const digest = createHash('blake2b512').update(data).digest();
      const sig = sign(null, digest, privateKey);
      const trusted = 'timestamp:1700000000\tfile:norvi';
      const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
      const file =
        'untrusted comment: signature from minisign secret key\n' +
        `${Buffer.concat([Buffer.from('ED'), id, sig]).toString('base64')}\n` +
        `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
      return Buffer.from(file).toString('base64');
    },
  };
}

// The "new version": a script that records who ran it and with what, so the test sees that
// the process re-ran from the installed file. The record is written aside and renamed into
// place, so the test never reads it half-written. Padding after `exit` makes the download long
// enough to show its progress.
function newVersion() {
  const script = `#!/bin/sh\nprintf '%s\\n' "$$" "$@" > '${marker}.part' && mv '${marker}.part' '${marker}'\nexit 0\n`;
  return Buffer.concat([Buffer.from(script), Buffer.from(`${'#'.repeat(1023)}\n`.repeat(256))]);
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'norvi-e2e-update-'));
  copy = join(scratch, 'app', 'norvi');
  marker = join(scratch, 'restarted.txt');
  mkdirSync(join(scratch, 'app'));
  copyFileSync(process.env.NORVI_BIN, copy);
  chmodSync(copy, 0o755);
  original = readFileSync(copy);

  const key = minisignKey();
  const payload = newVersion();
  const tampered = Buffer.from(payload);
  tampered[payload.length - 2] ^= 1;
  const notes = '## What is new\n\n- **Faster** search\n- Fixes <img src=x onerror="document.title=1">';

  server = createServer(async (req, res) => {
    const base = `http://127.0.0.1:${server.address().port}`;
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ version: '99.0.0', notes, url: `${base}/download`, signature: key.sign(payload) }));
      return;
    }
    if (req.url !== '/download') {
      res.writeHead(404).end();
      return;
    }
    const body = mode === 'tampered' ? tampered : payload;
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
    if (mode === 'truncated') {
      res.write(body.subarray(0, body.length >> 1));
      await sleep(100);
      res.socket.destroy();
      return;
    }
    const step = mode === 'good' ? body.length >> 4 : body.length;
    for (let at = 0; at < body.length; at += step) {
      res.write(body.subarray(at, at + step));
      if (mode === 'good') await sleep(80);
    }
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const endpoint = `http://127.0.0.1:${server.address().port}/latest.json`;
  app = await startApp({
    binary: copy,
    env: { NORVI_TEST_UPDATER: JSON.stringify({ endpoints: [endpoint], pubkey: key.pubkey }), NO_PROXY: '127.0.0.1' },
  });
});

after(async () => {
  await app?.close();
  await new Promise((r) => (server ? server.close(r) : r()));
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const dialogText = (id) =>
  app.exec((sel) => document.querySelector(sel)?.textContent ?? null, `[data-testid="${id}"]`);
// The dialog's header and body read together (the phase may change between two reads).
const dialogState = () =>
  app.exec(() => {
    const dialog = document.querySelector('[data-testid="update-dialog"]');
    const body = document.querySelector('[data-testid="update-body"]');
    return dialog ? { failed: dialog.textContent.startsWith('Update failed'), body: body?.textContent ?? '' } : null;
  });
const click = (id) => app.exec((sel) => document.querySelector(sel).click(), `[data-testid="${id}"]`);

test('an update is offered, refused when it does not verify or breaks off, then installed and run', async () => {
  await waitFor(() => dialogText('update-dialog'), { what: 'the update dialog', timeout: 20000 });
  assert.match(await dialogText('update-dialog'), /Update available: v99\.0\.0/);
  // The notes go through the Markdown renderer: markup is rendered, raw HTML never runs.
  const notes = await app.exec(() => {
    const body = document.querySelector('[data-testid="update-body"]');
    return {
      heading: body.querySelector('h1,h2,h3')?.textContent ?? null,
      strong: body.querySelector('strong')?.textContent ?? null,
      items: body.querySelectorAll('li').length,
      img: body.querySelectorAll('img').length,
    };
  });
  assert.deepEqual(notes, { heading: 'What is new', strong: 'Faster', items: 2, img: 0 });
  await app.screenshot('update-offer');

  // A download that is not the signed file.
  await click('update-install');
  const refused = await waitFor(async () => {
    const state = await dialogState();
    return state?.failed && state.body;
  }, { what: 'the signature refusal', timeout: 20000 });
  assert.match(refused, /the update's signature does not verify: the download is not the signed file/);
  assert.ok(readFileSync(copy).equals(original), 'nothing is replaced');

  // A download that breaks off half-way.
  mode = 'truncated';
  await click('update-install');
  const broken = await waitFor(async () => {
    const state = await dialogState();
    return state?.failed && state.body.includes('ended early') && state.body;
  }, { what: 'the truncation refusal', timeout: 20000 });
  assert.match(broken, /could not download the update: .*the download ended early \(\d+ of \d+ bytes arrived\)/);
  assert.ok(readFileSync(copy).equals(original), 'nothing is replaced');
  await app.screenshot('update-refused');

  // The good file: progress, install, restart from the installed file. A second window is open:
  // the restart asks both windows to close, as Quit would, and re-runs once both have gone.
  await app.invoke('__test__|menu', { id: 'new_window' });
  await waitFor(async () => (await app.invoke('__test__|windows')).ok.includes('window-2'), { what: 'window-2' });
  await app.switchToLabel('main');
  mode = 'good';
  const pids = app.processes();
  await click('update-install');
  const seen = new Set();
  await waitFor(async () => {
    if (existsSync(marker)) return true;
    try {
      const text = await dialogText('update-progress-text');
      const m = text && /Downloading update… (\d+)%/.exec(text);
      if (m) seen.add(Number(m[1]));
    } catch {
      // The page is gone once the process has re-run.
    }
    return false;
  }, { what: 'the restart', timeout: 30000, interval: 30 });
  assert.ok([...seen].some((p) => p > 0 && p < 100), `progress seen part-way: ${[...seen]}`);
  assert.ok(readFileSync(copy).equals(newVersion()), 'the copy holds the verified download');
  const record = readFileSync(marker, 'utf8');
  const [pid, ...args] = record.trim().split('\n');
  assert.ok(pids.includes(Number(pid)), `the app process itself re-ran from the installed file (ran as ${JSON.stringify(record)}, app ${pids})`);
  assert.deepEqual(args, ['--automation']);
  assert.ok(readFileSync(process.env.NORVI_BIN).equals(original), 'the build output is untouched');
});
