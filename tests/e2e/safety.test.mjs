// Text and documents that the page did not write itself can never act: the page's content
// security policy, the main frame that only ever holds the app page, previews that load nothing
// from the network, and windows that close even when their page cannot answer.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { countingServer, sleep, startApp, waitFor } from './lib.mjs';

let app;
let server;
let scratch;
let ws;

before(async () => {
  server = await countingServer();
  scratch = mkdtempSync(join(tmpdir(), 'norvi-e2e-safety-'));
  ws = join(scratch, 'site');
  mkdirSync(ws);
  const remote = (what) => `${server.url}/${what}`;
  writeFileSync(
    join(ws, 'page.html'),
    `<!doctype html><html><head><link rel="stylesheet" href="${remote('style.css')}">` +
      `<link rel="preconnect" href="${server.url}/"><link rel="dns-prefetch" href="${server.url}/">` +
      `<link rel="prefetch" href="${remote('next.html')}"><link rel="prerender" href="${remote('later.html')}">` +
      `<style>@font-face{font-family:f;src:url(${remote('font.woff')})}body{font-family:f}</style></head>` +
      `<body><p id="shown">local text</p><img src="${remote('beacon.png')}"><iframe src="${remote('frame')}"></iframe>` +
      `<video src="${remote('clip.mp4')}" autoplay></video>` +
      // Hints a query of the document does not see, which the frame still acts on.
      `<iframe srcdoc="&lt;link rel=preconnect href=${server.url}/&gt;"></iframe>` +
      `<div><template shadowrootmode="open"><link rel="preconnect" href="${server.url}/"></template></div></body></html>`,
  );
  writeFileSync(join(ws, 'notes.md'), `# Notes\n\n![chart](${remote('chart.png')})\n`);
  // Hints that a parse and re-serialisation of the file would turn from text into real links.
  const decoy = '<link rel=preconnect href="http://127.0.0.1:1/decoy">';
  writeFileSync(
    join(ws, 'mxss.html'),
    `<!doctype html>${decoy}<form><math><mtext></form><form><mglyph><style></math><link rel=preconnect href="${server.url}/"><p>x`,
  );
  writeFileSync(
    join(ws, 'mxss2.html'),
    `<!doctype html><p>a${decoy}<svg></p><style><a id="</style><link rel=preconnect href='${server.url}/'>">` +
      `<noscript><p title="</noscript><link rel=preconnect href=${server.url}/>"></noscript>` +
      `<svg><foreignObject><link rel=preconnect href="${server.url}/"></foreignObject></svg>`,
  );
  const dataDir = join(scratch, 'data');
  mkdirSync(join(dataDir, 'com.norvi.app'), { recursive: true });
  writeFileSync(
    join(dataDir, 'com.norvi.app', 'workspaces.json'),
    JSON.stringify({ 'recent-workspaces': [{ path: ws, name: 'site', lastOpenedAt: 1000 }] }),
  );
  app = await startApp({ env: { XDG_DATA_HOME: dataDir, SHELL: '/bin/sh' } });
});

after(async () => {
  await app?.close();
  await server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const windows = async () => (await app.invoke('__test__|windows')).ok;

test('markup injected into the page cannot run script', async () => {
  await app.exec(() => {
    window.__ran = [];
    window.__blocked = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__blocked.push(e.violatedDirective));
    const host = document.createElement('div');
    host.id = 'e2e-injected';
    host.innerHTML =
      '<img src="data:," onerror="window.__ran.push(\'handler\')">' +
      '<a id="e2e-js-link" href="javascript:window.__ran.push(\'address\')" ' +
      'style="position:fixed;left:300px;top:300px;z-index:99999;font-size:40px;background:#fff">link</a>';
    document.body.append(host);
    const script = document.createElement('script');
    script.textContent = "window.__ran.push('inline script')";
    document.body.append(script);
  });
  const link = await app.cmd('POST', '/element', { using: 'css selector', value: '#e2e-js-link' });
  await app.cmd('POST', `/element/${Object.values(link)[0]}/click`, {});
  await sleep(500);
  assert.deepEqual(await app.exec(() => window.__ran), []);
  // The policy is what stopped them, not a missing event.
  assert.ok((await app.exec(() => window.__blocked)).some((d) => d.startsWith('script-src')));
  await app.exec(() => document.getElementById('e2e-injected').remove());
});

test('the main frame keeps the app page: inert documents and the origin without its slash are refused', async () => {
  const start = await app.url();
  await app.exec(() => {
    window.__marker = 'still here';
  });
  for (const target of ['about:blank', 'about:blank#x', 'app://main', 'data:text/html,<p>x</p>']) {
    await app.exec((t) => {
      location.href = t;
    }, target);
    await sleep(700);
    assert.equal(await app.url(), start, target);
    assert.equal(await app.exec(() => window.__marker), 'still here', target);
  }
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '0.19.4' });
});

test('an inert document that reaches the main frame gives way to the app page again', async () => {
  await app.exec(() => {
    location.href = 'about:srcdoc';
  });
  await waitFor(async () => /^app:\/\/main\//.test(await app.url()), { what: 'the app page' });
  await app.waitForPage();
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '0.19.4' });
});

test('previews load nothing from the network; the code editor runs under the page policy', async () => {
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="recent-row"]')), { what: 'the welcome screen' });
  await app.exec(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  await app.exec((p) => document.querySelector(`[data-testid="recent-row"][data-path="${p}"]`).click(), ws);
  await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="workspace-screen"]')), { what: 'the workspace' });
  await app.exec(() => document.querySelector('[data-testid="activity-editor"]').click());
  for (const name of ['page.html', 'notes.md', 'mxss.html', 'mxss2.html']) {
    const row = `[data-testid="tree-row"][data-path="${name}"]`;
    await waitFor(() => app.exec((s) => !!document.querySelector(s), row), { what: `the tree row of ${name}`, timeout: 15000 });
    await app.exec((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      document.querySelector(s).dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.x + 5, clientY: r.y + 5 }),
      );
    }, row);
    await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="context-menu-item-preview"]')), { what: 'the menu' });
    await app.exec(() => document.querySelector('[data-testid="context-menu-item-preview"]').click());
    await waitFor(
      () => app.exec((n) => !!document.querySelector(`[data-testid="preview-frame"][title="Preview of ${n}"]`), name),
      { what: `the preview of ${name}` },
    );
  }
  await sleep(1500);
  await app.screenshot('previews');
  assert.deepEqual(server.hits, []);
  assert.equal(server.connections, 0, 'connections opened to the host a previewed file names');

  await app.exec(() => document.querySelector('[data-testid="tree-row"][data-path="notes.md"]').click());
  await waitFor(
    () => app.exec(() => document.querySelector('[data-testid="code-editor"] .view-lines')?.textContent.includes('Notes')),
    { what: 'the file in the code editor', timeout: 20000 },
  );
  assert.deepEqual(await app.exec(() => window.__violations), []);
});

test('a window whose page is blank closes when asked', async () => {
  await app.invoke('__test__|menu', { id: 'new_window' });
  await waitFor(async () => (await windows()).includes('window-2'), { what: 'window-2' });
  assert.deepEqual(await app.invoke('__test__|blank', { label: 'window-2' }), { ok: null });
  await sleep(500);
  await app.invoke('__test__|close', { label: 'window-2' });
  await waitFor(async () => !(await windows()).includes('window-2'), { what: 'window-2 to close', timeout: 3000 });
});

test('a window whose page is stuck in a script closes a few seconds after the request', async () => {
  // Back to main by its handle: asking each window for its label would wait on the stuck page.
  const main = await app.switchToLabel('main');
  await app.invoke('__test__|menu', { id: 'new_window' });
  await waitFor(async () => (await windows()).includes('window-2'), { what: 'window-2' });
  await app.switchToLabel('window-2');
  await app.waitForPage();
  await app.exec(() => {
    setTimeout(() => {
      for (;;);
    }, 50);
  });
  await app.switchTo(main);
  await sleep(300);
  await app.invoke('__test__|close', { label: 'window-2' });
  await sleep(1000);
  assert.ok((await windows()).includes('window-2'), 'the page is given a few seconds');
  await waitFor(async () => !(await windows()).includes('window-2'), { what: 'window-2 to close', timeout: 10000 });
});
