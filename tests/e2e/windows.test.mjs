// The application menu and window events of the real application.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { readShared, startApp, waitFor } from './lib.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.close();
});

const windows = async () => (await app.invoke('__test__|windows')).ok;

// Records every payload of `event` that this window's page receives, under a shared key.
function record(event) {
  return app.exec((ev) => {
    window.__NORVI__.listen(ev, (payload) => {
      const key = `e2e:${window.__NORVI__.label}:${ev}`;
      const list = JSON.parse(localStorage.getItem(key) || '[]');
      list.push(payload);
      localStorage.setItem(key, JSON.stringify(list));
    });
  }, event);
}

test('a menu item sends menu-action to the focused window', async () => {
  await record('menu-action');
  assert.deepEqual(await app.invoke('__test__|menu', { id: 'toggle_diff_mode' }), { ok: null });
  const got = await waitFor(() => readShared(app, 'e2e:main:menu-action'), { what: 'menu-action' });
  assert.deepEqual(JSON.parse(got), ['toggle_diff_mode']);
});

test('New Window opens window-2, then window-3, with the same grants', async () => {
  await app.invoke('__test__|menu', { id: 'new_window' });
  await waitFor(async () => (await windows()).includes('window-2'), { what: 'window-2' });
  await app.switchToLabel('window-2');
  await app.waitForPage();
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '0.19.4' });
  assert.deepEqual(await app.invoke('plugin:window|set_size', {}), {
    err: 'plugin:window|set_size not allowed in window "window-2"',
  });
  assert.deepEqual(await app.invoke('plugin:window|set_title', { title: 'norvi \u2014 second' }), { ok: null });
  assert.deepEqual(await app.invoke('__test__|title'), { ok: 'norvi \u2014 second' });
  assert.deepEqual(await app.invoke('__test__|title', { label: 'main' }), { ok: 'Norvi' });
  await app.invoke('__test__|menu', { id: 'new_window' });
  await waitFor(async () => (await windows()).includes('window-3'), { what: 'window-3' });
  assert.deepEqual(await windows(), ['main', 'window-2', 'window-3']);
  // New Window sends no menu-action anywhere.
  assert.equal(await readShared(app, 'e2e:window-2:menu-action'), null);
  assert.deepEqual(JSON.parse(await readShared(app, 'e2e:main:menu-action')), ['toggle_diff_mode']);
});

test('a close request is held back and reaches the page', async () => {
  await app.switchToLabel('window-3');
  await app.waitForPage();
  await record('app://close-requested');
  // Asked from "main": the page of window-3 may well close its window once it has the request.
  await app.switchToLabel('main');
  await app.invoke('__test__|close', { label: 'window-3' });
  const got = await waitFor(() => readShared(app, 'e2e:window-3:app://close-requested'), { what: 'close-requested' });
  assert.deepEqual(JSON.parse(got), [null]);
  assert.equal(await readShared(app, 'e2e:main:app://close-requested'), null);
});

test('a window whose page has crashed still closes, and its label is used again', async () => {
  await app.switchToLabel('main');
  assert.deepEqual(await app.invoke('__test__|crash', { label: 'window-2' }), { ok: null });
  await app.invoke('__test__|close', { label: 'window-2' });
  await waitFor(async () => !(await windows()).includes('window-2'), { what: 'window-2 to close' });
  await app.invoke('__test__|menu', { id: 'new_window' });
  await waitFor(async () => (await windows()).includes('window-2'), { what: 'window-2 again' });
});

test('a page destroys its own window', async () => {
  await app.switchToLabel('window-2');
  await app.waitForPage();
  // Called after this script has returned: the window may be gone before WebDriver would
  // collect a result.
  await app.exec(() => {
    setTimeout(() => window.__NORVI__.invoke('plugin:window|destroy'), 200);
  });
  await app.switchToLabel('main');
  await waitFor(async () => !(await windows()).includes('window-2'), { what: 'window-2 destroyed' });
});

test('the menu bar shows every shortcut but binds only New Window and Full Screen', async () => {
  await app.switchToLabel('main');
  const menus = (await app.invoke('__test__|menu_items', { label: 'main' })).ok;
  const item = (text, shortcut, bound) => ({ text, shortcut, bound });
  assert.deepEqual(menus, [
    { title: 'Norvi', items: [
      item('About Norvi', '', false), null, item('Settings\u2026', 'Ctrl+,', false), null,
      item('Quit Norvi', 'Ctrl+Q', false),
    ] },
    { title: 'File', items: [
      item('New File', 'Ctrl+N', false), item('New Window', 'Shift+Ctrl+N', true),
      item('Open Folder\u2026', 'Ctrl+O', false), null, item('Save', 'Ctrl+S', false), null,
      item('Close Window', '', false),
    ] },
    { title: 'Edit', items: [
      item('Undo', 'Ctrl+Z', false), item('Redo', 'Shift+Ctrl+Z', false), null, item('Cut', 'Ctrl+X', false),
      item('Copy', 'Ctrl+C', false), item('Paste', 'Ctrl+V', false), item('Select All', 'Ctrl+A', false),
    ] },
    { title: 'View', items: [
      item('Toggle Sidebar', 'Ctrl+B', false), item('Toggle Diff Mode', '', false), null,
      item('Find in Files', 'Shift+Ctrl+F', false), null, item('Toggle Full Screen', 'F11', true),
    ] },
    { title: 'Window', items: [item('Minimize', '', false)] },
  ]);
});

test('a closed window, or one whose page loads anew, ends the terminals it started, jobs that ignore the hang-up included', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'norvi-e2e-pty-'));
  const alive = (pid) => existsSync(`/proc/${pid}`) && !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  // Each shell starts a job that ignores the hang-up and writes down its own pid.
  const startShell = async (name) => {
    const id = (await app.invoke('pty_spawn', { cwd: dir, cols: 80, rows: 24 })).ok;
    assert.ok(id, `pty_spawn in ${name}`);
    const data = `sh -c 'trap "" HUP; echo $$ > ${name}.tmp; mv ${name}.tmp ${name}.pid; exec sleep 60' &\r`;
    assert.deepEqual(await app.invoke('pty_write', { id, data }), { ok: null });
    const pidFile = join(dir, `${name}.pid`);
    await waitFor(() => existsSync(pidFile), { what: `the job of ${name}`, timeout: 15000 });
    return { id, job: Number(readFileSync(pidFile, 'utf8')) };
  };
  try {
    await app.switchToLabel('main');
    const kept = await startShell('main');
    await app.invoke('__test__|menu', { id: 'new_window' });
    await waitFor(async () => (await windows()).includes('window-2'), { what: 'window-2' });
    await app.switchToLabel('window-2');
    await app.waitForPage();
    const closed = await startShell('second');
    await app.exec(() => {
      setTimeout(() => window.__NORVI__.invoke('plugin:window|destroy'), 200);
    });
    await app.switchToLabel('main');
    await waitFor(async () => !(await windows()).includes('window-2'), { what: 'window-2 destroyed' });
    await waitFor(() => !alive(closed.job), { what: 'the closed window’s job to end', timeout: 10000 });
    assert.ok(alive(kept.job), 'the job of the open window runs on');
    assert.deepEqual(await app.invoke('pty_write', { id: closed.id, data: 'x' }), { err: 'no such pty session' });
    assert.deepEqual(await app.invoke('pty_kill', { id: kept.id }), { ok: null });
    await waitFor(() => !alive(kept.job), { what: 'the killed session’s job to end', timeout: 10000 });
    // A reload: the new page knows none of the old page's terminals, so they end with it.
    const reloaded = await startShell('reloaded');
    await app.exec(() => location.reload());
    await app.waitForPage();
    await waitFor(() => !alive(reloaded.job), { what: 'the old page’s job to end', timeout: 10000 });
    assert.deepEqual(await app.invoke('pty_write', { id: reloaded.id, data: 'x' }), { err: 'no such pty session' });
    const after = await startShell('after');
    assert.deepEqual(await app.invoke('pty_kill', { id: after.id }), { ok: null });
    await waitFor(() => !alive(after.job), { what: 'the new page’s job to end when killed', timeout: 10000 });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('closing the application ends every terminal, jobs that ignore the hang-up included', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'norvi-e2e-pty-'));
  const own = await startApp();
  try {
    await own.waitForPage();
    const id = (await own.invoke('pty_spawn', { cwd: dir, cols: 80, rows: 24 })).ok;
    assert.ok(id);
    const data = `sh -c 'trap "" HUP; echo $$ > job.tmp; mv job.tmp job.pid; exec sleep 60' &\r`;
    assert.deepEqual(await own.invoke('pty_write', { id, data }), { ok: null });
    const pidFile = join(dir, 'job.pid');
    await waitFor(() => existsSync(pidFile), { what: 'the job', timeout: 15000 });
    const job = Number(readFileSync(pidFile, 'utf8'));
    // The page destroys its window, as after a close request; the last window ends the
    // process, which waits for the hang-up a little and then kills what is left.
    await own.exec(() => {
      setTimeout(() => window.__NORVI__.invoke('plugin:window|destroy'), 200);
    });
    await waitFor(() => !existsSync(`/proc/${job}`) || /^\S+ \(.*\) Z/.test(readFileSync(`/proc/${job}/stat`, 'utf8')), {
      what: 'the job to end with the application',
      timeout: 10000,
    });
  } finally {
    await own.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('Quit waits on the window holding its question, asks it again on a second Quit, and goes on when that window goes', async () => {
  const own = await startApp();
  try {
    await own.waitForPage();
    const open = async () => (await own.invoke('__test__|windows')).ok;
    await own.invoke('__test__|menu', { id: 'new_window' });
    await waitFor(async () => (await open()).includes('window-2'), { what: 'window-2' });
    // "main" becomes a page that takes the question and never answers it.
    await own.invoke('__test__|blank');
    await waitFor(() => own.exec(() => document.title === 'blank' && !!window.__NORVI__), { what: 'the blank page' });
    await own.exec(() => {
      window.__asked = 0;
      window.__NORVI__.listen('app://quit-requested', () => window.__asked++);
    });
    const asked = () => own.exec(() => window.__asked);
    await own.invoke('plugin:app|quit');
    await waitFor(async () => (await asked()) === 1, { what: 'the question' });
    await new Promise((r) => setTimeout(r, 800));
    assert.deepEqual(await open(), ['main', 'window-2'], 'nothing closes while a window has the question');
    await own.invoke('plugin:app|quit');
    await waitFor(async () => (await asked()) === 2, { what: 'the question asked again' });
    assert.deepEqual(await open(), ['main', 'window-2']);
    // The window with the question goes by itself: the round goes on to window-2, whose clean
    // page agrees, and the application ends.
    const pids = own.processes();
    await own.exec(() => {
      setTimeout(() => window.__NORVI__.invoke('plugin:window|destroy'), 200);
    });
    await waitFor(() => pids.every((pid) => !existsSync(`/proc/${pid}`) || /^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'))), {
      what: 'the application to end',
      timeout: 10000,
    });
  } finally {
    await own.close();
  }
});
