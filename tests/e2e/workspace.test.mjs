// The everyday loop through the real window: pick a recent workspace, look at a change, stage
// it, commit it with the review stamp, and use a terminal; plus the zoom keys and their setting.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { initRepo, runGit, startApp, waitFor } from './lib.mjs';

let app;
let scratch;
let ws;
let dataDir;
const storeFile = (name) => join(dataDir, 'com.norvi.app', name);

const git = (...args) => runGit(ws, scratch, ...args);

// Presses keys through W3C actions: `keys` is a list of key values pressed in order and
// released in reverse ('\uE009' is Control).
function chord(...keys) {
  const actions = [...keys.map((k) => ({ type: 'keyDown', value: k })), ...keys.reverse().map((k) => ({ type: 'keyUp', value: k }))];
  return app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

function type(text) {
  const actions = [...text].flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]);
  return app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

const present = (selector) => app.exec((s) => !!document.querySelector(s), selector);
const click = (selector) => app.exec((s) => document.querySelector(s).click(), selector);

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'norvi-e2e-ws-'));
  ws = join(scratch, 'demo-project');
  mkdirSync(ws);
  initRepo(ws, scratch);
  writeFileSync(join(ws, 'notes.txt'), 'first line\nsecond line\n');
  writeFileSync(join(ws, 'config.toml'), 'name = "demo" # shown in the title\n');
  writeFileSync(join(ws, 'other.ts'), 'export function add(a: number, b: number) {\n  return a + b;\n}\n');
  writeFileSync(join(ws, 'main.ts'), "import { add } from './other';\nimport { h } from 'some-package';\nexport const x = add(1, h);\nconst broken = (;\n");
  writeFileSync(join(ws, 'max.ts'), 'export const most = Math.max(1, 2);\n');
  mkdirSync(join(ws, 'gen'));
  writeFileSync(join(ws, 'gen', 'out.ts'), 'export const v = "OLD";\n');
  git('add', '.');
  git('commit', '-q', '-m', 'Initial commit');

  dataDir = join(scratch, 'data');
  mkdirSync(join(dataDir, 'com.norvi.app'), { recursive: true });
  const older = join(scratch, 'older-project');
  mkdirSync(older);
  writeFileSync(
    storeFile('workspaces.json'),
    JSON.stringify({
      'recent-workspaces': [
        { path: older, name: 'older-project', lastOpenedAt: 1000 },
        { path: ws, name: 'demo-project', lastOpenedAt: 500 },
      ],
    }),
  );
  app = await startApp({ env: { XDG_DATA_HOME: dataDir, SHELL: '/bin/sh' } });
});

after(async () => {
  await app?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the welcome screen lists the stored recent workspaces', async () => {
  const names = await waitFor(
    async () => {
      const rows = await app.exec(() =>
        [...document.querySelectorAll('[data-testid="recent-row-name"]')].map((e) => e.textContent),
      );
      return rows.length === 2 ? rows : null;
    },
    { what: 'two recent rows' },
  );
  assert.deepEqual(names, ['older-project', 'demo-project']);
  await app.screenshot('welcome');
});

test('opening a recent workspace titles the window and moves it to the front of the list', async () => {
  await app.exec((p) => document.querySelector(`[data-testid="recent-row"][data-path="${p}"]`).click(), ws);
  await waitFor(() => present('[data-testid="workspace-screen"]'), { what: 'the workspace screen' });
  await waitFor(async () => (await app.invoke('__test__|title')).ok === `norvi \u2014 ${basename(ws)}`, {
    what: 'the window title',
  });
  const stored = await waitFor(
    () => {
      const list = JSON.parse(readFileSync(storeFile('workspaces.json'), 'utf8'))['recent-workspaces'];
      return list[0].path === ws ? list : null;
    },
    { what: 'workspaces.json to be rewritten' },
  );
  assert.equal(stored.length, 2);
  assert.ok(stored[0].lastOpenedAt > 1000, 'the opened workspace carries a new time');
  await app.screenshot('workspace');
});

test('a change on disk can be reviewed, staged and committed with the review stamp', async () => {
  writeFileSync(join(ws, 'notes.txt'), 'first line\nsecond line, edited\n');
  // Showing the review panel refreshes the git view.
  await click('[data-testid="activity-review"]');
  await waitFor(
    () => app.exec(() => [...document.querySelectorAll('[data-testid="change-row"]')].some((r) => r.textContent.includes('notes.txt'))),
    { what: 'the change row', timeout: 15000 },
  );
  await app.screenshot('review');
  await click('[data-testid="stage-all"]');
  await waitFor(() => git('diff', '--cached', '--name-only').trim() === 'notes.txt', { what: 'the file to be staged' });

  const box = await app.cmd('POST', '/element', { using: 'css selector', value: '[data-testid="commit-message"]' });
  await app.cmd('POST', `/element/${Object.values(box)[0]}/value`, { text: 'Edit the second line' });
  await waitFor(() => app.exec(() => !document.querySelector('[data-testid="commit-button"]').disabled), {
    what: 'the commit button',
  });
  await click('[data-testid="commit-button"]');
  await waitFor(() => git('log', '-1', '--format=%s').trim() === 'Edit the second line', { what: 'the commit' });
  const message = git('log', '-1', '--format=%B');
  assert.match(message, /\n\nNorvi-Reviewed: \d{1,2} [A-Z][a-z]{2} \d{4}, \d{2}:\d{2}\n/);
  assert.equal(git('status', '--porcelain'), '');
  await waitFor(() => app.exec(() => document.querySelectorAll('[data-testid="change-row"]').length === 0), {
    what: 'the change list to empty',
  });
});

test('a terminal runs the login shell in the workspace', async () => {
  await click('[data-testid="activity-terminal"]');
  await waitFor(() => present('.xterm-helper-textarea'), { what: 'the terminal', timeout: 15000 });
  await app.exec(() => document.querySelector('.xterm-helper-textarea').focus());
  await type('echo "$PWD:$((6*7))"\uE007');
  await waitFor(
    () => app.exec((expected) => document.querySelector('.xterm-rows').textContent.includes(expected), `${ws}:42`),
    { what: 'the shell output', timeout: 15000 },
  );
  await app.screenshot('terminal');
});

test('Ctrl+C stops a flooding program and what it writes after the interrupt all shows', async () => {
  // The terminal from the test before. The marker is computed by the trap, so the echoed
  // command line cannot match it; the output before the interrupt may be dropped, never after.
  const rows = () => app.exec(() => document.querySelector('.xterm-rows').textContent);
  await app.exec(() => document.querySelector('.xterm-helper-textarea').focus());
  await type(`sh -c 'trap "echo; echo TRAP\\$((40+2)); exit" INT; while :; do echo flood; done'\uE007`);
  await waitFor(async () => (await rows()).split('flood').length > 4, { what: 'the flood', timeout: 15000 });
  await chord('\uE009', 'c');
  await waitFor(async () => (await rows()).includes('TRAP42'), { what: 'the trap output', timeout: 15000 });
  await type('echo "after:$((6*7))"\uE007');
  await waitFor(async () => (await rows()).includes('after:42'), { what: 'the shell again', timeout: 15000 });
});

test('Ctrl+C after a program has finished drops none of its output', async () => {
  // The page as the consumer: seq's output and the line after it are all drawn, although the
  // interrupt comes a moment after the shell has run both (the marker file says when).
  const rows = () => app.exec(() => document.querySelector('.xterm-rows').textContent);
  const marker = join(scratch, 'seq-finished');
  await app.exec(() => document.querySelector('.xterm-helper-textarea').focus());
  await type(`seq 1 300000; echo "D""ONE"; touch '${marker}'\uE007`);
  await waitFor(() => existsSync(marker), { what: 'the command to finish', timeout: 30000 });
  await new Promise((r) => setTimeout(r, 100));
  await chord('\uE009', 'c');
  await waitFor(async () => /300000\s*DONE/.test(await rows()), { what: 'the end of the output', timeout: 15000 }).catch(async (e) => {
    throw new Error(`${e.message}; rows: ${JSON.stringify((await rows()).slice(-400))}`);
  });
});

test('a shell that exits while its job holds the terminal shows the exit at once, and the job\'s later output under a note', async () => {
  // The terminal from the tests before; its shell ends here.
  const rows = () => app.exec(() => document.querySelector('.xterm-rows').textContent);
  await app.exec(() => document.querySelector('.xterm-helper-textarea').focus());
  await type(`(sleep 4; echo "LA""TE") & exit 4\uE007`);
  await waitFor(async () => (await rows()).includes('[process exited] (exit status 4)'), { what: 'the exit', timeout: 15000 });
  assert.ok(!(await rows()).includes('LATE'), 'the exit came before the job ended');
  await waitFor(async () => (await rows()).includes('LATE'), { what: 'the job\'s output', timeout: 15000 });
  const text = await rows();
  const exitAt = text.indexOf('[process exited] (exit status 4)');
  const noteAt = text.indexOf('[output after the shell exited]');
  assert.ok(exitAt >= 0 && noteAt > exitAt && text.indexOf('LATE') > noteAt, JSON.stringify(text.slice(-300)));
});

test('a file opened from the tree is edited in the code editor and saved with Ctrl+S', async () => {
  await click('[data-testid="activity-editor"]');
  await waitFor(() => present('[data-testid="tree-row"][data-path="notes.txt"]'), { what: 'the tree row', timeout: 15000 });
  await click('[data-testid="tree-row"][data-path="notes.txt"]');
  await waitFor(() => present('[data-testid="code-editor"] .monaco-editor textarea'), { what: 'the editor', timeout: 20000 });
  await waitFor(
    () => app.exec(() => document.querySelector('[data-testid="code-editor"] .view-lines').textContent.replace(/\u00a0/g, ' ').includes('first line')),
    { what: 'the file text in the editor' },
  );
  await app.exec(() => document.querySelector('[data-testid="code-editor"] .monaco-editor textarea').focus());
  await type('Saved from the editor. ');
  await waitFor(() => present('[data-testid="tab"][data-dirty="true"]'), { what: 'the tab to show unsaved edits' });
  await chord('\uE009', 's');
  await waitFor(() => readFileSync(join(ws, 'notes.txt'), 'utf8').startsWith('Saved from the editor. first line\n'), {
    what: 'the file on disk',
  });
  await waitFor(() => app.exec(() => !document.querySelector('[data-testid="tab"][data-dirty="true"]')), {
    what: 'the tab to be clean',
  });
  await app.screenshot('editor');
});

test('a file whose folder a generator swaps for a new one shows the new text, and a save keeps it', async () => {
  const editorText = () =>
    app.exec(() => document.querySelector('[data-testid="code-editor"] .view-lines').textContent.replace(/\u00a0/g, ' '));
  await waitFor(() => present('[data-testid="tree-row"][data-path="gen"]'), { what: 'the gen row', timeout: 15000 });
  if (!(await present('[data-testid="tree-row"][data-path="gen/out.ts"]'))) await click('[data-testid="tree-row"][data-path="gen"]');
  await waitFor(() => present('[data-testid="tree-row"][data-path="gen/out.ts"]'), { what: 'the gen/out.ts row' });
  await click('[data-testid="tree-row"][data-path="gen/out.ts"]');
  await waitFor(async () => (await editorText()).includes('"OLD"'), { what: 'the old text in the editor', timeout: 20000 });
  mkdirSync(join(ws, 'gen.new'));
  writeFileSync(join(ws, 'gen.new', 'out.ts'), 'export const v = "GENERATED";\n');
  renameSync(join(ws, 'gen'), join(ws, 'gen.old'));
  renameSync(join(ws, 'gen.new'), join(ws, 'gen'));
  await waitFor(async () => (await editorText()).includes('"GENERATED"'), { what: 'the generated text in the tab', timeout: 5000 });
  await app.exec(() => document.querySelector('[data-testid="code-editor"] .monaco-editor textarea').focus());
  await type('// kept ');
  await chord('\uE009', 's');
  await waitFor(() => readFileSync(join(ws, 'gen', 'out.ts'), 'utf8').includes('// kept'), { what: 'the save' });
  const saved = readFileSync(join(ws, 'gen', 'out.ts'), 'utf8');
  assert.ok(saved.includes('"GENERATED"') && !saved.includes('"OLD"'), `the stale text was saved over the generated file: ${saved}`);
  assert.equal(readFileSync(join(ws, 'gen.old', 'out.ts'), 'utf8'), 'export const v = "OLD";\n');
});

test('a TOML file is coloured in the code editor', async () => {
  // The editor view is still showing from the test before.
  await waitFor(() => present('[data-testid="tree-row"][data-path="config.toml"]'), { what: 'the tree row', timeout: 15000 });
  await click('[data-testid="tree-row"][data-path="config.toml"]');
  // The line's tokens once it shows: a key, a string and a comment each get their own class.
  const classes = () =>
    app.exec(() => {
      const line = [...document.querySelectorAll('[data-testid="code-editor"] .view-line')].find((l) =>
        l.textContent.replace(/\u00a0/g, ' ').startsWith('name = "demo"'),
      );
      return line ? [...new Set([...line.querySelectorAll('span[class^="mtk"]')].map((s) => s.className))] : [];
    });
  await waitFor(async () => (await classes()).length >= 3, { what: 'distinct token colours on the TOML line', timeout: 20000 }).catch(
    async (e) => {
      throw new Error(`${e.message}; classes seen: ${JSON.stringify(await classes())}`);
    },
  );
});

test('a TypeScript file shows its syntax error and no error for imports the editor cannot see', async () => {
  await click('[data-testid="tree-row"][data-path="main.ts"]');
  // All kinds of the file's diagnostics are set together, so the first marks are all of them.
  const marks = () => app.exec(() => document.querySelectorAll('[data-testid="code-editor"] .squiggly-error').length);
  await waitFor(async () => (await marks()) > 0, { what: 'the syntax error marked', timeout: 30000 });
  assert.equal(await marks(), 1);
});

test('hovering a name shows its type from the standard library', async () => {
  await click('[data-testid="tree-row"][data-path="max.ts"]');
  const spot = await waitFor(
    () =>
      app.exec(() => {
        const token = [...document.querySelectorAll('[data-testid="code-editor"] .view-line span span')].find((s) => s.textContent === 'max');
        if (!token) return null;
        const r = token.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }),
    { what: 'the name in the editor', timeout: 30000 },
  );
  await app.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x: spot.x, y: spot.y, origin: 'viewport', duration: 0 }] }],
  });
  const hover = () => app.exec(() => [...document.querySelectorAll('.monaco-hover')].map((h) => h.textContent).join('\n'));
  await waitFor(async () => /Math\.max\(\.\.\.values: number\[\]\): number/.test(await hover()), { what: 'the hover with the signature', timeout: 30000 }).catch(
    async (e) => {
      throw new Error(`${e.message}; hover text: ${JSON.stringify(await hover())}`);
    },
  );
});

test('the zoom keys change the page zoom and store it', async () => {
  await click('[data-testid="activity-review"]');
  await app.exec(() => document.activeElement && document.activeElement.blur());
  await chord('\uE009', '=');
  const zoom = await waitFor(
    () => {
      try {
        return JSON.parse(readFileSync(storeFile('ui-prefs.json'), 'utf8')).uiZoom;
      } catch {
        return null;
      }
    },
    { what: 'ui-prefs.json' },
  );
  assert.equal(zoom, 110);
  await chord('\uE009', '0');
  await waitFor(() => JSON.parse(readFileSync(storeFile('ui-prefs.json'), 'utf8')).uiZoom === 100, {
    what: 'the zoom reset',
  });
});
