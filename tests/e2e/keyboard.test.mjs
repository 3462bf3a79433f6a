// Keys as the user presses them (real X key events through xdotool, not WebDriver's synthetic
// ones): tab cycling with the combinations WebKitGTK reports without text, tree keys that act
// only in the tree, dialogs that own the keyboard, autosave while typing on, and Quit; also the
// page's size and colour scheme inside the real window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { hasCommand, sleep, startApp, waitFor } from './lib.mjs';

const have = hasCommand;
const skip = have('xdotool') ? false : 'needs xdotool';

let app;
let scratch;
let ws;
const xdo = (...args) => execFileSync('xdotool', args.map(String));
const present = (selector) => app.exec((s) => !!document.querySelector(s), selector);
const click = (selector) => app.exec((s) => document.querySelector(s).click(), selector);
const activeTab = () => app.exec(() => document.querySelector('[data-testid="tab"][data-active="true"]')?.dataset.key ?? null);
const editorText = () =>
  app.exec(() => document.querySelector('[data-testid="code-editor"] .view-lines')?.textContent.replace(/\u00a0/g, ' ') ?? '');
const dialogTitle = () => app.exec(() => document.querySelector('[role="dialog"]')?.getAttribute('aria-label') ?? null);

// A real click on the first shown element of `selector` (X events go to the window under the
// pointer here), in the middle of its part inside the page: the text layer of a long file is
// as tall as the whole file, and its middle lies below the window.
async function pointAt(selector) {
  const [wx, wy] = (await app.invoke('__test__|position')).ok;
  const r = await app.exec((s) => {
    const shown = [...document.querySelectorAll(s)].find((e) => e.getClientRects().length > 0);
    const b = shown.getBoundingClientRect();
    const left = Math.max(b.left, 0);
    const top = Math.max(b.top, 0);
    const right = Math.min(b.right, window.innerWidth);
    const bottom = Math.min(b.bottom, window.innerHeight);
    return [(left + right) / 2, (top + bottom) / 2, window.outerHeight - window.innerHeight];
  }, selector);
  xdo('mousemove', Math.round(wx + r[0]), Math.round(wy + r[2] + r[1]));
  await sleep(100);
  xdo('click', 1);
  await sleep(150);
}

async function openFile(path) {
  await waitFor(() => present(`[data-testid="tree-row"][data-path="${path}"]`), { what: `the tree row of ${path}`, timeout: 15000 });
  await pointAt(`[data-testid="tree-row"][data-path="${path}"]`);
  await waitFor(async () => (await activeTab())?.includes(path), { what: `the tab of ${path}` });
  await waitFor(async () => (await editorText()).length > 0, { what: 'the editor text', timeout: 20000 });
}

// Counts the keys (modifiers aside) the page receives from now on; `keysSeen(n)` waits until it
// has had n of them. X events can reach the page after a WebDriver call made later.
async function countKeys() {
  await app.exec(() => {
    window.__keysSeen = 0;
    if (!window.__keysCounted) {
      window.__keysCounted = true;
      window.addEventListener('keydown', (e) => {
        if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) window.__keysSeen++;
      }, true);
    }
  });
}
const keysSeen = (n) => waitFor(() => app.exec((k) => window.__keysSeen >= k, n), { what: `${n} keys to reach the page` });

const inEditor = () => app.exec(() => !!document.activeElement?.closest('[data-testid="code-editor"]'));

async function focusEditor() {
  await pointAt('[data-testid="code-editor"] .view-lines');
}

before(async () => {
  if (skip) return;
  scratch = mkdtempSync(join(tmpdir(), 'norvi-e2e-keys-'));
  ws = join(scratch, 'keys-project');
  mkdirSync(ws);
  writeFileSync(join(ws, 'a.txt'), 'alpha\n');
  writeFileSync(join(ws, 'b.txt'), 'beta\n');
  writeFileSync(join(ws, 'c.txt'), 'gamma\n');
  const data = join(scratch, 'data');
  mkdirSync(join(data, 'com.norvi.app'), { recursive: true });
  writeFileSync(join(data, 'com.norvi.app', 'workspaces.json'),
    JSON.stringify({ 'recent-workspaces': [{ path: ws, name: 'keys-project', lastOpenedAt: 1000 }] }));
  writeFileSync(join(data, 'com.norvi.app', 'ui-prefs.json'), JSON.stringify({ autoSave: true }));
  app = await startApp({ env: { XDG_DATA_HOME: data, SHELL: '/bin/sh' } });
  await waitFor(() => present(`[data-testid="recent-row"]`), { what: 'the recent row' });
  await click('[data-testid="recent-row"]');
  await waitFor(() => present('[data-testid="workspace-screen"]'), { what: 'the workspace screen' });
  await click('[data-testid="activity-editor"]');
});

after(async () => {
  await app?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the page gets the configured 1440 × 900 below the menu bar, and native controls draw dark', { skip }, async () => {
  assert.deepEqual(await app.exec(() => [window.innerWidth, window.innerHeight]), [1440, 900]);
  assert.equal(await app.exec(() => getComputedStyle(document.documentElement).colorScheme), 'dark');
  // The menu bar as the screen shows it is dark too (a light one reads above 200).
  const shade = (await app.invoke('__test__|menu_bar_look', { png: join(scratch, 'menu-bar.png') })).ok;
  assert.ok(shade < 100, `menu bar brightness ${shade}`);
});

test('keys typed while the session\'s first new tab is being made all land in it', { skip }, async () => {
  // The first editor of the session takes a while to make; keys typed meanwhile wait for it.
  xdo('key', 'ctrl+t');
  await sleep(300);
  xdo('type', '--delay', '60', 'commit here');
  await waitFor(async () => (await editorText()).includes('commit here'), { what: 'every key in the new tab', timeout: 20000 });
  await sleep(500);
  assert.equal((await editorText()).trim(), 'commit here');
});

test('real Ctrl+Tab and Ctrl+Shift+Tab cycle the tabs', { skip }, async () => {
  await openFile('a.txt');
  await openFile('b.txt');
  assert.match(await activeTab(), /b\.txt/);
  await focusEditor();
  xdo('key', 'ctrl+shift+Tab');
  await waitFor(async () => /a\.txt/.test(await activeTab()), { what: 'Ctrl+Shift+Tab to go back', timeout: 3000 });
  xdo('key', 'ctrl+Tab');
  await waitFor(async () => /b\.txt/.test(await activeTab()), { what: 'Ctrl+Tab to go on', timeout: 3000 });
});

test('tree keys act only while the tree has the focus', { skip }, async () => {
  await pointAt('[data-testid="tree-row"][data-path="c.txt"]');
  await click('[data-testid="activity-history"]');
  await sleep(200);
  await countKeys();
  xdo('key', 'ctrl+d');
  xdo('key', 'Delete');
  await keysSeen(2);
  await sleep(800);
  assert.deepEqual(readdirSync(ws).sort(), ['a.txt', 'b.txt', 'c.txt']);
  await click('[data-testid="activity-editor"]');
  await sleep(300);
  assert.equal(await dialogTitle(), null, 'no deletion question turns up later');
  // In the tree the same key asks.
  await pointAt('[data-testid="tree-row"][data-path="c.txt"]');
  xdo('key', 'Delete');
  await waitFor(() => present('[data-testid="confirm-dialog"]'), { what: 'the deletion question', timeout: 3000 });
  xdo('key', 'Escape');
  await waitFor(async () => !(await present('[data-testid="confirm-dialog"]')), { what: 'Escape to cancel' });
  assert.ok(readdirSync(ws).includes('c.txt'));
});

test('a dialog owns the keyboard: typed keys stay out of the editor, Enter answers it', { skip }, async () => {
  await openFile('a.txt');
  await focusEditor();
  xdo('key', 'ctrl+End');
  xdo('type', 'X');
  xdo('key', 'ctrl+w');
  await waitFor(async () => (await dialogTitle()) === 'Close Tab', { what: 'the Close Tab question', timeout: 3000 });
  await countKeys();
  xdo('type', 'qq');
  xdo('key', 'Tab');
  xdo('key', 'Tab');
  xdo('key', 'Tab');
  await keysSeen(5);
  await sleep(300);
  assert.ok(!(await editorText()).includes('qq'), 'keys typed at the dialog reach the editor');
  assert.equal(await app.exec(() => document.querySelector('[role="dialog"]').contains(document.activeElement)), true);
  // Back on the default button ("Save & Close"): Enter saves and closes.
  await app.exec(() => document.querySelector('[data-testid="confirm-ok"]').focus());
  xdo('key', 'Return');
  await waitFor(() => readFileSync(join(ws, 'a.txt'), 'utf8') === 'alpha\nX', { what: 'Save & Close to write the file', timeout: 3000 });
  await waitFor(async () => !(await present('[data-testid="tab"][data-key*="a.txt"]')), { what: 'the tab to close' });
});

test('Escape closes Settings and leaves the search panel as it was', { skip }, async () => {
  await click('[data-testid="panel-mode-search"]');
  await waitFor(() => present('[data-testid="search-query"]'), { what: 'the search panel' });
  await pointAt('[data-testid="search-query"]');
  xdo('key', 'ctrl+comma');
  await waitFor(() => present('[data-testid="settings-dialog"]'), { what: 'Settings', timeout: 3000 });
  xdo('key', 'Escape');
  await waitFor(async () => !(await present('[data-testid="settings-dialog"]')), { what: 'Settings to close' });
  await sleep(200);
  assert.equal(await present('[data-testid="search-panel"]'), true);
  await click('[data-testid="panel-mode-files"]');
});

test('autosave while typing on never takes its own save for an outside change', { skip }, async () => {
  await openFile('b.txt');
  await focusEditor();
  xdo('key', 'ctrl+End');
  // Each key comes just after the autosave of the one before, while the watcher's report of that
  // save is still on its way.
  for (const ch of ['1', '2', '3', '4']) {
    xdo('type', ch);
    await sleep(1150);
  }
  await waitFor(() => readFileSync(join(ws, 'b.txt'), 'utf8') === 'beta\n1234', { what: 'every key saved', timeout: 5000 });
  assert.equal(await present('[data-testid="conflict-bar"]'), false);
  assert.equal(await dialogTitle(), null);
});

const longText = (change = (i) => `line ${i}`) => Array.from({ length: 300 }, (_, i) => change(i + 1)).join('\n') + '\n';

test('an outside rewrite keeps the cursor on its line, and taking it back is one undo', { skip }, async () => {
  writeFileSync(join(ws, 'long.txt'), longText());
  await openFile('long.txt');
  await focusEditor();
  await waitFor(inEditor, { what: 'the click to give the editor the keyboard', timeout: 3000 });
  xdo('key', 'ctrl+Home');
  xdo('key', '--delay', '8', '--repeat', '199', 'Down');
  const cursor = () => app.exec(() => document.querySelector('[data-testid="status-cursor"]')?.textContent ?? '');
  await waitFor(async () => /\b200\b/.test(await cursor()), { what: 'the cursor on line 200', timeout: 10000 });
  await sleep(300);
  // Lines above the cursor change, one goes: the cursor's line moves up by one with its text.
  const theirs = longText((i) => (i === 1 ? 'FIRST' : i === 198 ? 'changed 198' : `line ${i}`)).replace('line 5\n', '');
  writeFileSync(join(ws, 'long.txt'), theirs);
  await waitFor(async () => (await editorText()).includes('changed 198'), { what: 'the outside change shown', timeout: 5000 });
  assert.match(await cursor(), /\b199\b/);
  assert.equal(await present('[data-testid="tab"][data-active="true"][data-dirty="true"]'), false, 'the reload is no edit');
  xdo('type', 'X');
  const lines = theirs.split('\n');
  lines[198] = 'Xline 200';
  await waitFor(() => readFileSync(join(ws, 'long.txt'), 'utf8') === lines.join('\n'), { what: 'the key saved on line 200', timeout: 5000 });
  // The key, then the reload: the file as it was before the outside change, written by autosave.
  xdo('key', 'ctrl+z');
  xdo('key', 'ctrl+z');
  await waitFor(() => readFileSync(join(ws, 'long.txt'), 'utf8') === longText(), { what: 'the reload undone and saved', timeout: 5000 });
  assert.match(await cursor(), /\b200\b/);
});

test('an outside rewrite that also turns CRLF into LF keeps the cursor, and one undo takes it back', { skip }, async () => {
  const crlf = longText().replace(/\n/g, '\r\n');
  writeFileSync(join(ws, 'crlf.txt'), crlf);
  await openFile('crlf.txt');
  await focusEditor();
  await waitFor(inEditor, { what: 'the click to give the editor the keyboard', timeout: 3000 });
  xdo('key', 'ctrl+Home');
  xdo('key', '--delay', '8', '--repeat', '49', 'Down');
  const cursor = () => app.exec(() => document.querySelector('[data-testid="status-cursor"]')?.textContent ?? '');
  await waitFor(async () => /\b50\b/.test(await cursor()), { what: 'the cursor on line 50', timeout: 10000 });
  await sleep(300);
  const theirs = longText((i) => (i === 48 ? 'changed 48' : `line ${i}`));
  writeFileSync(join(ws, 'crlf.txt'), theirs);
  await waitFor(async () => (await editorText()).includes('changed 48'), { what: 'the outside change shown', timeout: 5000 });
  assert.match(await cursor(), /\b50\b/);
  xdo('type', 'Z');
  const lines = theirs.split('\n');
  lines[49] = 'Zline 50';
  await waitFor(() => readFileSync(join(ws, 'crlf.txt'), 'utf8') === lines.join('\n'), { what: 'the key saved on line 50', timeout: 5000 });
  xdo('key', 'ctrl+z');
  xdo('key', 'ctrl+z');
  await waitFor(() => readFileSync(join(ws, 'crlf.txt'), 'utf8') === crlf, { what: 'the reload undone, CRLF again', timeout: 5000 });
});

test('what is opened takes the keyboard: a new tab, a file picked in Quick open', { skip }, async () => {
  await openFile('b.txt');
  await focusEditor();
  xdo('key', 'ctrl+t');
  await waitFor(async () => (await activeTab())?.startsWith('untitled:'), { what: 'the new tab', timeout: 3000 });
  await waitFor(inEditor, { what: 'the new tab to take the keyboard', timeout: 3000 });
  xdo('type', 'typed');
  await waitFor(async () => (await editorText()).includes('typed'), { what: 'the keys in the new tab', timeout: 3000 });
  xdo('key', 'ctrl+p');
  await waitFor(() => present('[data-testid="quick-open-input"]'), { what: 'Quick open', timeout: 3000 });
  await sleep(300);
  xdo('type', 'a.txt');
  await sleep(300);
  xdo('key', 'Return');
  await waitFor(async () => (await activeTab())?.includes('a.txt'), { what: 'the picked file', timeout: 3000 });
  await waitFor(inEditor, { what: 'the picked file to take the keyboard', timeout: 3000 });
  const before = readFileSync(join(ws, 'a.txt'), 'utf8');
  xdo('type', 'Q');
  await waitFor(() => {
    const text = readFileSync(join(ws, 'a.txt'), 'utf8');
    if (text.length === before.length + 1 && text.includes('Q')) return true;
    throw new Error(JSON.stringify(text));
  }, { what: 'the key in the picked file, saved', timeout: 5000 });
});

test('a tab switched to by Ctrl+Tab takes the keyboard, and each tab keeps its cursor', { skip }, async () => {
  writeFileSync(join(ws, 'switch-long.txt'), longText());
  writeFileSync(join(ws, 'switch-short.txt'), 'short\n');
  await openFile('switch-short.txt');
  await openFile('switch-long.txt');
  await focusEditor();
  await waitFor(inEditor, { what: 'the click to give the editor the keyboard', timeout: 3000 });
  xdo('key', 'ctrl+Home');
  xdo('key', '--delay', '8', '--repeat', '149', 'Down');
  xdo('key', 'End');
  const cursor = () => app.exec(() => document.querySelector('[data-testid="status-cursor"]')?.textContent ?? '');
  await waitFor(async () => /\b150\b.*\b9\b/.test(await cursor()), { what: 'the cursor at the end of line 150', timeout: 10000 });
  xdo('key', 'ctrl+shift+Tab');
  await waitFor(async () => (await activeTab())?.includes('switch-short.txt'), { what: 'Ctrl+Shift+Tab to the short file', timeout: 3000 });
  await waitFor(inEditor, { what: 'the switched-to editor to take the keyboard', timeout: 3000 });
  xdo('type', 'K');
  await waitFor(() => readFileSync(join(ws, 'switch-short.txt'), 'utf8') === 'Kshort\n', { what: 'the key in the short file', timeout: 5000 });
  xdo('key', 'ctrl+Tab');
  await waitFor(async () => (await activeTab())?.includes('switch-long.txt'), { what: 'Ctrl+Tab back to the long file', timeout: 3000 });
  await waitFor(inEditor, { what: 'the long file\'s editor to take the keyboard', timeout: 3000 });
  await waitFor(async () => /\b150\b.*\b9\b/.test(await cursor()), { what: 'the cursor back at the end of line 150', timeout: 3000 });
  xdo('type', 'Y');
  const lines = longText().split('\n');
  lines[149] += 'Y';
  await waitFor(() => readFileSync(join(ws, 'switch-long.txt'), 'utf8') === lines.join('\n'), { what: 'the key saved at the end of line 150', timeout: 5000 });
});

test('Paste from the editor context menu pastes the desktop clipboard', { skip }, async () => {
  await openFile('a.txt');
  assert.deepEqual(await app.invoke('plugin:clipboard-manager|write_text', { text: 'PASTED' }), { ok: null });
  await focusEditor();
  xdo('key', 'ctrl+Home');
  xdo('click', 3);
  const item = await waitFor(() => app.exec(() => {
    const roots = [document, ...[...document.querySelectorAll('*')].filter((e) => e.shadowRoot).map((e) => e.shadowRoot)];
    for (const root of roots) {
      const label = [...root.querySelectorAll('.action-label')].find((e) => e.textContent.trim() === 'Paste');
      if (label) {
        const b = label.getBoundingClientRect();
        return [b.left + b.width / 2, b.top + b.height / 2, window.outerHeight - window.innerHeight];
      }
    }
    return null;
  }), { what: 'the context menu', timeout: 3000 });
  const [wx, wy] = (await app.invoke('__test__|position')).ok;
  xdo('mousemove', Math.round(wx + item[0]), Math.round(wy + item[2] + item[1]));
  await sleep(150);
  xdo('click', 1);
  await waitFor(async () => (await editorText()).includes('PASTED'), { what: 'the pasted text', timeout: 3000 });
  xdo('key', 'ctrl+z');
});

test('Edit menu in the code editor: Select All takes the whole text, Undo and Redo are the editor\'s', { skip }, async () => {
  writeFileSync(join(ws, 'all.txt'), 'one\ntwo\nthree\n');
  await openFile('all.txt');
  await focusEditor();
  await waitFor(inEditor, { what: 'the editor to have the keyboard', timeout: 3000 });
  xdo('key', 'ctrl+End');
  assert.deepEqual(await app.invoke('__test__|menu', { id: 'select_all' }), { ok: null });
  await sleep(500);
  xdo('type', 'Z');
  await waitFor(() => readFileSync(join(ws, 'all.txt'), 'utf8') === 'Z', { what: 'the whole text replaced and saved', timeout: 5000 });
  await app.invoke('__test__|menu', { id: 'undo' });
  await waitFor(() => {
    const text = readFileSync(join(ws, 'all.txt'), 'utf8');
    if (text === 'one\ntwo\nthree\n') return true;
    throw new Error(JSON.stringify(text));
  }, { what: 'Undo from the menu, saved', timeout: 5000 });
  await app.invoke('__test__|menu', { id: 'redo' });
  await waitFor(() => readFileSync(join(ws, 'all.txt'), 'utf8') === 'Z', { what: 'Redo from the menu, saved', timeout: 5000 });
});

test('Ctrl+Q in a focused terminal goes to the shell', { skip }, async () => {
  await click('[data-testid="activity-terminal"]');
  await waitFor(() => present('.xterm-helper-textarea'), { what: 'the terminal', timeout: 15000 });
  await pointAt('.xterm-screen');
  // The shell shows what it gets: ^Q reaches cat once the terminal's flow control is off.
  xdo('type', 'stty -ixon; cat -v');
  xdo('key', 'Return');
  await sleep(500);
  xdo('key', 'ctrl+q');
  xdo('key', 'Return');
  await waitFor(() => app.exec(() => document.querySelector('.xterm-rows').textContent.includes('^Q')), {
    what: 'the shell to receive ^Q',
    timeout: 5000,
  });
  xdo('key', 'ctrl+c');
  await sleep(500);
  assert.deepEqual((await app.invoke('__test__|windows')).ok, ['main']);
  assert.equal(await dialogTitle(), null);
});

test('Quit asks every window before it closes any: Cancel keeps both windows and their terminals; edits made after agreeing are asked about', { skip }, async () => {
  await click('[data-testid="activity-editor"]');
  // Autosave off, so the edits stay unsaved however long the questions take on a busy machine.
  await app.exec(() => document.querySelector('[data-testid="status-bar"]').click());
  xdo('key', 'ctrl+comma');
  await waitFor(() => present('[data-testid="settings-autosave"]'), { what: 'the autosave switch', timeout: 3000 });
  await click('[data-testid="settings-autosave"]');
  await waitFor(() => app.exec(() => document.querySelector('[data-testid="settings-autosave"]').getAttribute('aria-checked') === 'false'), { what: 'autosave off' });
  xdo('key', 'Escape');
  await waitFor(async () => !(await present('[data-testid="settings-dialog"]')), { what: 'Settings to close' });
  await openFile('c.txt');
  await focusEditor();
  xdo('type', 'unsaved ');
  await waitFor(() => present('[data-testid="tab"][data-active="true"][data-dirty="true"]'), { what: 'the edit' });
  // A second window, clean, with a terminal job of its own that ignores the hang-up.
  xdo('key', 'ctrl+shift+n');
  const windows = async () => (await app.invoke('__test__|windows')).ok;
  await waitFor(async () => (await windows()).includes('window-2'), { what: 'window-2', timeout: 5000 });
  await app.switchToLabel('window-2');
  await app.waitForPage();
  const id = (await app.invoke('pty_spawn', { cwd: scratch, cols: 80, rows: 24 })).ok;
  assert.ok(id, 'a terminal in window-2');
  const data = `sh -c 'trap "" HUP; echo $$ > job.tmp; mv job.tmp job.pid; exec sleep 60' &\r`;
  assert.deepEqual(await app.invoke('pty_write', { id, data }), { ok: null });
  const pidFile = join(scratch, 'job.pid');
  await waitFor(() => existsSync(pidFile), { what: 'the job of window-2', timeout: 15000 });
  const job = Number(readFileSync(pidFile, 'utf8'));
  const alive = (pid) => existsSync(`/proc/${pid}`) && !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  // Ctrl+Q in the clean window (on top, under the pointer): the other window asks first, and
  // the clean one is still there while it does.
  await app.exec(() => document.body.focus());
  xdo('key', 'ctrl+q');
  await app.switchToLabel('main');
  await waitFor(async () => (await dialogTitle()) === 'Unsaved Changes', { what: 'the question in the window with the edit', timeout: 5000 });
  assert.deepEqual(await windows(), ['main', 'window-2']);
  await waitFor(() => app.exec(() => document.querySelector('[role="dialog"]').contains(document.activeElement)), { what: 'the question to have the keyboard' });
  xdo('key', 'Escape');
  await waitFor(async () => (await dialogTitle()) === null, { what: 'Cancel' });
  await sleep(800);
  assert.deepEqual(await windows(), ['main', 'window-2'], 'Cancel keeps every window');
  assert.ok(alive(job), 'the clean window\'s terminal job runs on');
  assert.equal(await present('[data-testid="tab"][data-active="true"][data-dirty="true"]'), true);
  // Ctrl+Q from the window with the edit asks again; the question owns the keyboard.
  await focusEditor();
  xdo('key', 'ctrl+q');
  await waitFor(async () => (await dialogTitle()) === 'Unsaved Changes', { what: 'the close guard from Ctrl+Q', timeout: 3000 });
  xdo('key', 'Escape');
  await waitFor(async () => (await dialogTitle()) === null, { what: 'Cancel' });
  // Both windows with edits. The Quit item: main agrees (Close Without Saving) while window-2
  // still asks; what is typed in main meanwhile is asked about again before anything closes.
  const aBefore = readFileSync(join(ws, 'a.txt'), 'utf8');
  await app.switchToLabel('window-2');
  await app.exec((p) => document.querySelector(`[data-testid="recent-row"][data-path="${p}"]`).click(), ws);
  await waitFor(() => present('[data-testid="workspace-screen"]'), { what: 'the workspace in window-2' });
  await click('[data-testid="activity-editor"]');
  // Same titles: the windows are told apart by their order of creation.
  const [mainId, secondId] = execFileSync('xdotool', ['search', '--name', 'keys-project']).toString().trim().split('\n').map(Number).sort((a, b) => a - b);
  // No window manager here: raising a window does not give it the keys.
  const raise = (id) => {
    xdo('windowraise', id);
    xdo('windowfocus', id);
  };
  raise(secondId);
  await openFile('a.txt');
  await focusEditor();
  xdo('type', 'N');
  await waitFor(() => present('[data-testid="tab"][data-active="true"][data-dirty="true"]'), { what: 'the edit in window-2' });
  await app.invoke('__test__|menu', { id: 'std:4' });
  await app.switchToLabel('main');
  await waitFor(async () => (await dialogTitle()) === 'Unsaved Changes', { what: 'the question in main', timeout: 5000 });
  await click('[data-testid="confirm-secondary"]');
  await app.switchToLabel('window-2');
  await waitFor(async () => (await dialogTitle()) === 'Unsaved Changes', { what: 'the question in window-2', timeout: 5000 });
  await app.switchToLabel('main');
  raise(mainId);
  await focusEditor();
  xdo('type', 'LATER');
  await waitFor(async () => (await editorText()).includes('LATER'), { what: 'main edited again' });
  await app.switchToLabel('window-2');
  await click('[data-testid="confirm-secondary"]');
  await app.switchToLabel('main');
  await waitFor(async () => (await dialogTitle()) === 'Unsaved Changes', { what: 'main asked again', timeout: 5000 });
  assert.deepEqual(await windows(), ['main', 'window-2'], 'nothing closes while an edit is unasked');
  const pids = app.processes();
  await app.exec(() => setTimeout(() => document.querySelector('[data-testid="confirm-secondary"]').click(), 100));
  await waitFor(() => pids.every((pid) => {
    try {
      return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] === 'Z';
    } catch {
      return true;
    }
  }), { what: 'the application to end', timeout: 10000 });
  assert.equal(readFileSync(join(ws, 'c.txt'), 'utf8'), 'gamma\n', 'Close Without Saving writes nothing');
  assert.equal(readFileSync(join(ws, 'a.txt'), 'utf8'), aBefore);
  await waitFor(() => !alive(job), { what: 'the job to end with the application', timeout: 10000 });
});
