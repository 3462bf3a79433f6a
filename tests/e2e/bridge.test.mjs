// The page and the command bridge of the real application.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { countingServer, sleep, startApp, waitFor } from './lib.mjs';

let app;
let server;
before(async () => {
  app = await startApp();
  server = await countingServer();
});
after(async () => {
  await app?.close();
  await server?.close();
});

test('the page renders from the app scheme', async () => {
  assert.match(await app.url(), /^app:\/\/main\//);
  await waitFor(() => app.exec(() => document.getElementById('root')?.childElementCount > 0), { what: 'the root view' });
  assert.equal(await app.exec(() => window.__NORVI__.label), 'main');
  assert.equal(await app.exec(() => Object.isFrozen(window.__NORVI__)), true);
  await app.screenshot('page-renders');
});

test('calls resolve with the reply or reject with the exact error text', async () => {
  assert.deepEqual(await app.invoke('nope', {}), { err: 'Command nope not found' });
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '0.19.4' });
  assert.deepEqual(await app.invoke('plugin:app|name'), { ok: 'norvi' });
  assert.deepEqual(await app.invoke('plugin:window|set_title', {}), {
    err: 'invalid args `title` for command `set_title`: command set_title missing required key title',
  });
});

test('plugin commands outside the grants are refused and change nothing', async () => {
  assert.deepEqual(await app.invoke('plugin:window|set_size', { width: 10, height: 10 }), {
    err: 'plugin:window|set_size not allowed in window "main"',
  });
  assert.deepEqual(await app.invoke('plugin:shell|open', { path: '/bin/sh' }), {
    err: 'plugin:shell|open not allowed in window "main"',
  });
});

test('a call without the key, or with a wrong one, does nothing', async () => {
  // The control: the same command through the bridge does change the title.
  assert.deepEqual(await app.invoke('plugin:window|set_title', { title: 'through the bridge' }), { ok: null });
  assert.deepEqual(await app.invoke('__test__|title'), { ok: 'through the bridge' });

  await app.exec(() => {
    const port = window.webkit.messageHandlers.norvi;
    port.postMessage('plugin:window|set_title\n{"title":"no key"}');
    port.postMessage('0'.repeat(64) + 'plugin:window|set_title\n{"title":"wrong key"}');
    port.postMessage({ cmd: 'plugin:window|set_title', args: { title: 'not a string' } });
  });
  await sleep(300);
  assert.deepEqual(await app.invoke('__test__|title'), { ok: 'through the bridge' });
  await app.invoke('plugin:window|set_title', { title: 'Norvi' });
});

test('bad input is rejected with a text and harms nothing', async () => {
  // A lone surrogate fails its own argument only; a command that reads no key is not affected.
  const lone = await app.invoke('write_file', { root: '/nonexistent-root', path: 'x', content: 'a\ud800b' });
  assert.deepEqual(lone, {
    err: 'invalid args `content` for command `write_file`: invalid unicode code point: lone surrogate in a string',
  });
  assert.deepEqual(await app.invoke('pty_kill_all', { note: '\udc00' }), { ok: null });
  assert.deepEqual(await app.invoke('read_file\u0000x', {}), { err: 'Command read_file\u0000x not found' });
  assert.deepEqual(await app.invoke('\u0002read_file', {}), { err: 'Command \u0002read_file not found' });
  // Names that start like a piece of a big call, or like the mark of a plain one.
  for (const name of ['\u00011 0 2', '\u00011 1 2', '\u0003read_file', '\u0002read_file\u0002'])
    assert.deepEqual(await app.invoke(name, {}), { err: `Command ${name} not found` });
  const huge = await app.invoke('n'.repeat(200000));
  assert.equal(huge.err, `Command ${'n'.repeat(200000)} not found`);
  const notName = await app.execAsync(() => window.__NORVI__.invoke(42).then((v) => ({ ok: v }), (e) => ({ err: e })));
  assert.deepEqual(notName, { err: 'invalid command name' });
  const cyclic = await app.execAsync(() => {
    const a = {};
    a.self = a;
    return window.__NORVI__.invoke('plugin:app|version', a).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  });
  assert.equal(typeof cyclic.err, 'string');
  assert.deepEqual(await app.invoke('plugin:window|set_title', []), {
    err: 'invalid args `title` for command `set_title`: command set_title missing required key title',
  });
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '0.19.4' });
});

test('a call bigger than one message piece arrives whole, surrogate pairs included', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'norvi-e2e-big-'));
  try {
    // A pair placed right across the first piece boundary (4 MiB characters of the message), with
    // the file's text sent apart from the JSON arguments (the longest text goes apart) and inside them.
    for (const apart of [true, false]) {
      const result = await app.execAsync(async (root, apart) => {
        const PIECE = 4 * 1024 * 1024;
        const before = apart
          ? '\u0002write_file\n"content"\n'.length + JSON.stringify({ root, path: 'big.txt' }).length + 1
          : '\u0002write_file\n"padding"\n'.length + JSON.stringify({ root, path: 'big.txt', content: '' }).length - 2;
        const text = 'a'.repeat(PIECE - before - 1) + '\ud83d\ude00' + '\u00e9"\\'.repeat(1_000_000) + 'end';
        const args = { root, path: 'big.txt', content: text };
        if (!apart) args.padding = 'p'.repeat(text.length * 2);
        const reply = await window.__NORVI__.invoke('write_file', args);
        return { reply, before };
      }, dir, apart);
      assert.equal(result.reply, null);
      const expected = 'a'.repeat(4 * 1024 * 1024 - result.before - 1) + '\ud83d\ude00' + '\u00e9"\\'.repeat(1_000_000) + 'end';
      assert.ok(readFileSync(join(dir, 'big.txt'), 'utf8') === expected, `the file holds the text as sent (apart: ${apart})`);
      // The bridge is in order for the next call.
      assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '0.19.4' });
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('texts of every kind go through the bridge and back exactly, short and long', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'norvi-e2e-texts-'));
  try {
    const outcome = await app.execAsync(async (root) => {
      const kinds = {
        quotes: 'say "hi" \\ "\\"" \\\\u0041 </script> /',
        controls: Array.from({ length: 31 }, (_, i) => String.fromCharCode(i + 1)).join('') + '\u007f',
        nul: 'a\u0000b',
        nonBmp: '\ud83d\ude00 \ud800\udc00 \udbff\udfff \u00e9 \u2026 \ufeff \ufffd',
        separators: 'line\u2028para\u2029end',
      };
      const results = [];
      for (const [name, piece] of Object.entries(kinds)) {
        for (const long of [false, true]) {
          const text = long ? piece.repeat(Math.ceil(100_000 / piece.length)) : piece;
          const path = `${name}-${long}.txt`;
          const wrote = await window.__NORVI__.invoke('write_file', { root, path, content: text });
          const back = await window.__NORVI__.invoke('read_file', { root, path });
          results.push({ name, long, wrote, same: back === text });
        }
      }
      // A lone surrogate cannot be sent apart: the call fails as it does in JSON, short or long.
      const lone = [];
      for (const text of ['a\ud800b', 'x'.repeat(100_000) + '\udc00']) {
        lone.push(await window.__NORVI__.invoke('write_file', { root: '/nonexistent-root', path: 'x', content: text })
          .then((v) => ({ ok: v }), (e) => ({ err: e })));
      }
      // A wrong type keeps its own text; the other arguments keep theirs beside a long text.
      const faults = [];
      for (const args of [{ root, path: 'n.txt', content: 7 }, { root, path: 42, content: 'y'.repeat(100_000) },
                          { root, content: 'y'.repeat(100_000) }]) {
        faults.push(await window.__NORVI__.invoke('write_file', args).then((v) => ({ ok: v }), (e) => ({ err: e })));
      }
      return { results, lone, faults };
    }, dir);
    for (const r of outcome.results) {
      assert.equal(r.wrote, null, `${r.name} (long: ${r.long}) written`);
      assert.ok(r.same, `${r.name} (long: ${r.long}) read back as written`);
    }
    const loneText = 'invalid args `content` for command `write_file`: invalid unicode code point: lone surrogate in a string';
    assert.deepEqual(outcome.lone, [{ err: loneText }, { err: loneText }]);
    assert.deepEqual(outcome.faults, [
      { err: 'invalid args `content` for command `write_file`: invalid type: integer `7`, expected a string' },
      { err: 'invalid args `path` for command `write_file`: invalid type: integer `42`, expected a string' },
      { err: 'invalid args `path` for command `write_file`: command write_file missing required key path' },
    ]);
    assert.equal(readFileSync(join(dir, 'nul-true.txt'), 'utf8'), 'a\u0000b'.repeat(Math.ceil(100_000 / 3)));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('channel messages arrive in order and before the reply', async () => {
  const result = await app.execAsync(async () => {
    const seen = [];
    const ref = window.__NORVI__.channel((m) => seen.push(m));
    const reply = await window.__NORVI__.invoke('__test__|channel', { onEvent: ref, count: 500 });
    return { reply, seen };
  });
  assert.equal(result.reply, 500);
  assert.deepEqual(result.seen, Array.from({ length: 500 }, (_, i) => i));
});

test('main-frame navigation to another origin is refused', async () => {
  const before = await app.url();
  await app.exec((url) => {
    location.href = url + '/main-frame';
  }, server.url);
  await sleep(1000);
  assert.equal(await app.url(), before);
  assert.deepEqual(server.hits, []);
  assert.equal(await app.exec(() => typeof window.__NORVI__.invoke), 'function');
});

test('a sub-frame may not load a web page but may show inert documents', async () => {
  const result = await app.execAsync(async (url) => {
    const web = document.createElement('iframe');
    web.src = url + '/sub-frame';
    const inert = document.createElement('iframe');
    inert.srcdoc = '<p id="x">inert</p>';
    document.body.append(web, inert);
    await new Promise((r) => setTimeout(r, 1000));
    // The inert document may take longer than that to show on a busy machine.
    const shown = () => inert.contentDocument?.getElementById('x')?.textContent ?? null;
    for (let i = 0; i < 150 && shown() === null; i++) await new Promise((r) => setTimeout(r, 100));
    const text = shown();
    web.remove();
    inert.remove();
    return text;
  }, server.url);
  assert.equal(result, 'inert');
  assert.deepEqual(server.hits, []);
});

test('a followed web link opens in the system browser, not in the window', async () => {
  const before = await app.url();
  await app.exec((url) => {
    const a = document.createElement('a');
    a.id = 'e2e-link';
    a.href = url + '/followed';
    a.textContent = 'link';
    a.style.cssText = 'position:fixed;left:200px;top:200px;z-index:99999;font-size:40px;background:#fff';
    document.body.append(a);
  }, server.url);
  const el = await app.cmd('POST', '/element', { using: 'css selector', value: '#e2e-link' });
  await app.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
  const opened = join(app.home, 'opened.txt');
  await waitFor(() => existsSync(opened), { what: 'xdg-open' });
  assert.equal(readFileSync(opened, 'utf8'), `${server.url}/followed\n`);
  assert.equal(await app.url(), before);
  assert.deepEqual(server.hits, []);
  await app.exec(() => document.getElementById('e2e-link').remove());
});
