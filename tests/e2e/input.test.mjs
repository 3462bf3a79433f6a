// What real input does: files dragged onto a window from another program (events with paths,
// never a navigation), moving a window from the page's title bar, and which shortcuts the
// native menu takes. A small GTK drag source (fixtures/drag-source.c, built here) and xdotool
// play the user.
import assert from 'node:assert/strict';
import { execFileSync, execSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { hasCommand, sleep, startApp, waitFor } from './lib.mjs';

const have = hasCommand;
const skip = !have('xdotool') || !have('cc') ? 'needs xdotool and a C compiler' : false;

let app;
let dir;
let source;
let file;
before(async () => {
  if (skip) return;
  dir = mkdtempSync(join(tmpdir(), 'norvi-drop-'));
  source = join(dir, 'drag-source');
  const src = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'drag-source.c');
  execSync(`cc -o '${source}' '${src}' $(pkg-config --cflags --libs gtk+-3.0)`);
  file = join(dir, 'dropped file ü.txt');
  writeFileSync(file, 'dropped');
  app = await startApp();
});
after(async () => {
  await app?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Runs the drag source at the right of the screen (the application's window is at 0,0 on a
// server without a window manager), presses in it, moves along `path`, releases, and keeps the
// source until the page has had the event `last` (on a busy machine that comes well after the
// release).
async function drag(path, last) {
  const child = spawn(source, ['1600', '100', file], { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    await new Promise((resolve, reject) => {
      child.stdout.once('data', resolve);
      child.once('exit', () => reject(new Error('the drag source ended')));
    });
    const xdo = (...args) => execFileSync('xdotool', args.map(String));
    xdo('mousemove', 1700, 200);
    await sleep(200);
    xdo('mousedown', 1);
    await sleep(100);
    for (const [x, y] of path) {
      xdo('mousemove', x, y);
      await sleep(30);
    }
    await sleep(300);
    xdo('mouseup', 1);
    await sleep(500);
    await waitFor(() => app.exec((e) => window.__drops.some(([ev]) => ev === e), last), { what: last });
  } finally {
    child.kill();
  }
}

const line = (from, to, steps = 16) =>
  Array.from({ length: steps + 1 }, (_, i) => [
    Math.round(from[0] + ((to[0] - from[0]) * i) / steps),
    Math.round(from[1] + ((to[1] - from[1]) * i) / steps),
  ]);

async function collect(fn) {
  await app.exec(() => {
    window.__drops = [];
    if (!window.__dropListening) {
      window.__dropListening = true;
      for (const ev of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'])
        window.__NORVI__.listen(ev, (payload) => window.__drops.push([ev, payload]));
    }
  });
  await fn();
  return app.exec(() => window.__drops);
}

test('a file dropped on the window reaches the page with its path', { skip }, async () => {
  const before = await app.url();
  const events = await collect(() => drag(line([1690, 210], [700, 400]), 'drag-drop'));
  const kinds = events.map(([ev]) => ev);
  assert.equal(kinds[0], 'drag-enter');
  assert.deepEqual(events[0][1].paths, [file]);
  assert.equal(kinds.at(-1), 'drag-drop');
  const [, drop] = events.at(-1);
  assert.deepEqual(drop.paths, [file]);
  assert.equal(drop.position.x, 700);
  assert.ok(drop.position.y > 300 && drop.position.y <= 400, `y ${drop.position.y}`);
  assert.ok(kinds.slice(1, -1).every((k) => k === 'drag-over'), kinds.join());
  await sleep(500);
  assert.equal(await app.url(), before);
  assert.equal(await app.exec(() => window.__drops.some(([ev]) => ev === 'drag-leave')), false);
});

test('a drag that leaves again ends with drag-leave and drops nothing', { skip }, async () => {
  const events = await collect(() => drag([...line([1690, 210], [1200, 400], 8), ...line([1200, 400], [1700, 210], 8)], 'drag-leave'));
  const kinds = events.map(([ev]) => ev);
  assert.equal(kinds[0], 'drag-enter');
  const all = (await app.exec(() => window.__drops)).map(([ev]) => ev);
  assert.equal(all.at(-1), 'drag-leave');
  assert.ok(!all.includes('drag-drop'));
});

test('start_dragging moves the window with the pressed pointer', { skip }, async () => {
  const xdo = (...args) => execFileSync('xdotool', args.map(String));
  const [x0, y0] = (await app.invoke('__test__|position')).ok;
  assert.deepEqual(await app.invoke('plugin:window|start_dragging'), {
    err: 'no mouse button was pressed on the window',
  });
  xdo('mousemove', x0 + 700, y0 + 60);
  await sleep(100);
  xdo('mousedown', 1);
  await sleep(100);
  assert.deepEqual(await app.invoke('plugin:window|start_dragging'), { ok: null });
  for (let i = 1; i <= 10; i++) {
    xdo('mousemove', x0 + 700 + i * 10, y0 + 60 + i * 5);
    await sleep(30);
  }
  xdo('mouseup', 1);
  const moved = await waitFor(async () => {
    const [x, y] = (await app.invoke('__test__|position')).ok;
    return x === x0 + 100 && y === y0 + 50 && [x, y];
  }, { timeout: 3000, what: 'the window to follow the pointer' });
  assert.deepEqual(moved, [x0 + 100, y0 + 50]);
});

test('only the bound shortcuts act natively; the others stay with the page', { skip }, async () => {
  const xdo = (...args) => execFileSync('xdotool', args.map(String));
  const windows = async () => (await app.invoke('__test__|windows')).ok;
  await app.exec(() => {
    window.__menuActions = [];
    window.__NORVI__.listen('menu-action', (id) => window.__menuActions.push(id));
  });
  const [x, y] = (await app.invoke('__test__|position')).ok;
  xdo('mousemove', x + 700, y + 400);  // keys go to the window under the pointer here
  await sleep(200);
  xdo('key', 'ctrl+b');
  xdo('key', 'ctrl+shift+f');
  await sleep(500);
  assert.deepEqual(await app.exec(() => window.__menuActions), []);
  assert.deepEqual(await windows(), ['main']);
  xdo('key', 'ctrl+shift+n');
  await waitFor(async () => (await windows()).includes('window-2'), { what: 'New Window from its shortcut' });
  assert.deepEqual(await app.exec(() => window.__menuActions), []);
});
