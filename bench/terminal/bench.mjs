// Terminal figures of the real application under Xvfb, with the page's terminal view as the
// consumer: responsiveness and memory while `yes` floods a terminal, how fast Ctrl+C shows,
// `seq 1 3000000` in the view against the same output read from a pty by a plain reader
// (a plain loop), and the rate at which output reaches the page. Prints one line per figure.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { sleep, startApp, waitFor } from '../../tests/e2e/lib.mjs';

const FLOOD_SECONDS = Number(process.env.TERMINAL_FLOOD_SECONDS || 60);
const PROMPT = 'BENCH> ';

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const latency = (times) => {
  const s = [...times].sort((a, b) => a - b);
  return `p50 ${percentile(s, 50).toFixed(1)} ms  p99 ${percentile(s, 99).toFixed(1)} ms  max ${s[s.length - 1].toFixed(1)} ms  (n=${s.length})`;
};

function rssKiB(pid) {
  try {
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
}

function webProcess(app) {
  return app.processes().find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
}

// Seconds that `command` takes when its output goes to a pty that a plain loop reads and
// drops, as the reference for the view.
const PLAIN_READER = `
import os, subprocess, sys, time
master, slave = os.openpty()
start = time.monotonic()
child = subprocess.Popen(['/bin/sh', '-c', sys.argv[1]], stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
os.close(slave)
while True:
    try:
        if not os.read(master, 65536):
            break
    except OSError:
        break
child.wait()
print(time.monotonic() - start)
`;
function plainPtySeconds(command) {
  return Number(execFileSync('python3', ['-c', PLAIN_READER, command], { encoding: 'utf8' }).trim());
}

// Runs async `fn` in the page without holding a WebDriver request open while it runs (a slow
// figure under load outlasts the request's time limit): started, then its result polled for.
async function pageTask(app, fn, ...args) {
  const script = `window.__benchTask = null;
    Promise.resolve((${fn}).apply(null, arguments)).then(
      (v) => (window.__benchTask = { ok: v === undefined ? null : v }),
      (e) => (window.__benchTask = { err: String(e && e.message !== undefined ? e.message : e) }));`;
  await app.cmd('POST', '/execute/sync', { script, args });
  const r = await waitFor(() => app.exec(() => window.__benchTask), { what: 'a page task', timeout: 600000, interval: 200 });
  if ('err' in r) throw new Error(`page script failed: ${r.err}`);
  return r.ok;
}

// Page helpers: the shell's back-end id (from its first output), its bytes received, the
// text of the shown terminal's last non-empty row, and a writer into the shell.
const INSTALL = () => {
  const b = window.__NORVI__;
  const bench = (window.__bench = { id: null, received: 0 });
  b.listen('pty://output', (p) => {
    if (!bench.id) bench.id = p.id;
    if (p.id === bench.id) bench.received += p.data.length;
  });
  bench.lastLine = () => {
    const rows = [...document.querySelectorAll('[data-testid="terminal-body"]:not(.invisible) .xterm-rows > div')]
      .map((d) => d.textContent.trimEnd())
      .filter((t) => t !== '');
    return rows.length ? rows[rows.length - 1] : '';
  };
  bench.write = (data) => b.invoke('pty_write', { id: bench.id, data });
  // Resolves with the time, from `since`, at which `done()` first holds on a frame.
  bench.until = (done, since, limit = 600000) =>
    new Promise((resolve, reject) => {
      const tick = () => {
        if (done()) return resolve(performance.now() - since);
        if (performance.now() - since > limit) return reject(new Error('timed out'));
        requestAnimationFrame(tick);
      };
      tick();
    });
};

async function main() {
  const scratch = mkdtempSync(join(tmpdir(), 'norvi-bench-term-'));
  const ws = join(scratch, 'ws');
  mkdirSync(ws);
  const dataDir = join(scratch, 'data');
  mkdirSync(join(dataDir, 'com.norvi.app'), { recursive: true });
  writeFileSync(
    join(dataDir, 'com.norvi.app', 'workspaces.json'),
    JSON.stringify({ 'recent-workspaces': [{ path: ws, name: 'ws', lastOpenedAt: 1000 }] }),
  );
  // dash takes its prompt from the file named by ENV, not from the environment.
  const rc = join(scratch, 'shrc');
  writeFileSync(rc, `PS1='${PROMPT}'\n`);
  const app = await startApp({ env: { XDG_DATA_HOME: dataDir, SHELL: '/bin/sh', ENV: rc } });
  try {
    await app.waitForPage();
    await app.exec(INSTALL);
    await waitFor(() => app.exec((p) => !!document.querySelector(`[data-testid="recent-row"][data-path="${p}"]`), ws), {
      what: 'the recent workspace',
    });
    await app.exec((p) => document.querySelector(`[data-testid="recent-row"][data-path="${p}"]`).click(), ws);
    await waitFor(() => app.exec(() => !!document.querySelector('[data-testid="activity-terminal"]')), {
      what: 'the workspace screen',
    });
    await app.exec(() => document.querySelector('[data-testid="activity-terminal"]').click());
    await waitFor(() => app.exec((p) => window.__bench.id !== null && window.__bench.lastLine().startsWith(p.trim()), PROMPT), {
      what: 'the prompt',
      timeout: 20000,
    }).catch(async (e) => {
      console.error(await app.exec(() => [window.__bench.id, window.__bench.lastLine(), document.body.innerText.slice(0, 500)]));
      throw e;
    });
    const atPrompt = () => window.__bench.lastLine().trim() === 'BENCH>';

    // seq: in the view, against a plain pty reader, alternating, medians of 3.
    const SEQ = 'seq 1 3000000';
    const view = [];
    const plain = [];
    let seqBytes = 0;
    for (let round = 0; round < 3; round++) {
      plain.push(plainPtySeconds(SEQ));
      const r = await pageTask(app, async (cmd) => {
        const bench = window.__bench;
        const before = bench.received;
        // The marker is computed by the shell, so the echoed command line cannot match it.
        const t0 = performance.now();
        await bench.write(`${cmd}; echo SEQ$((40+2))\r`);
        const ms = await bench.until(() => document.querySelector('[data-testid="terminal-body"]:not(.invisible) .xterm-rows').textContent.includes('SEQ42'), t0);
        return { ms, bytes: bench.received - before };
      }, SEQ);
      view.push(r.ms / 1000);
      seqBytes = r.bytes;
      await waitFor(() => app.exec(atPrompt), { what: 'the prompt after seq' });
      await app.execAsync(() => window.__bench.write('clear\r'));
      await sleep(300);
    }
    const seqView = median(view);
    const seqPlain = median(plain);
    console.log(
      `seq 1 3000000 in the view: ${(seqView * 1000).toFixed(0)} ms; into a pty read by a plain loop: ${(seqPlain * 1000).toFixed(0)} ms; ` +
        `ratio ${(seqView / seqPlain).toFixed(2)} (target <= 2; medians of 3)`,
    );
    console.log(`throughput into the view during seq: ${(seqBytes / seqView / 1048576).toFixed(1)} MiB/s (the emulator's pace; the 35 MiB/s target applies to a page that keeps up, below)`);

    // A long stream of plain lines: how fast output reaches the page and is written. The lines
    // come from a file, so that the program writing them is never the slower side.
    const STREAM = 64 << 20;
    const linesFile = join(scratch, 'lines.txt');
    writeFileSync(linesFile, `${'a'.repeat(99)}\n`.repeat(STREAM / 100));
    const streamCommand = `cat '${linesFile}'`;
    const stream = await pageTask(app, async (command) => {
      const bench = window.__bench;
      const before = bench.received;
      const t0 = performance.now();
      await bench.write(`${command}; echo STREAM$((40+2))\r`);
      const ms = await bench.until(() => document.querySelector('[data-testid="terminal-body"]:not(.invisible) .xterm-rows').textContent.includes('STREAM42'), t0);
      return { ms, bytes: bench.received - before };
    }, streamCommand);
    const streamPlain = plainPtySeconds(streamCommand);
    console.log(
      `64 MiB of 100-column lines in the view: ${(stream.bytes / (stream.ms / 1000) / 1048576).toFixed(1)} MiB/s ` +
        `(into a pty read by a plain loop: ${(stream.bytes / streamPlain / 1048576).toFixed(1)} MiB/s)`,
    );
    await waitFor(() => app.exec(atPrompt), { what: 'the prompt after the stream' });

    // The same stream to a page-side consumer that acknowledges each event as it arrives and
    // draws nothing: the transport through the real bridge and the page, without the emulator.
    const bare = await pageTask(app, async ({ command, cwd }) => {
      const b = window.__NORVI__;
      let id = null;
      let received = 0;
      let tail = '';
      let prompt;
      let done;
      const prompted = new Promise((r) => (prompt = r));
      const finished = new Promise((r) => (done = r));
      const unlisten = await b.listen('pty://output', (p) => {
        if (id === null || p.id !== id) return;
        received += p.data.length;
        if (p.data.length > 0) b.invoke('pty_ack', { id, written: p.data.length }).catch(() => {});
        tail = (tail + p.data).slice(-64);
        if (tail.includes('BENCH>')) prompt();
        if (tail.includes('BARE42')) done();
      });
      id = await b.invoke('pty_spawn', { cwd, cols: 100, rows: 30 });
      await b.invoke('pty_write', { id, data: 'stty -echo\r' });
      await prompted;
      const before = received;
      const t0 = performance.now();
      await b.invoke('pty_write', { id, data: `${command}; echo BARE$((40+2))\r` });
      await finished;
      const ms = performance.now() - t0;
      unlisten();
      await b.invoke('pty_kill', { id });
      return { ms, bytes: received - before };
    }, { command: streamCommand, cwd: ws });
    console.log(
      `64 MiB of 100-column lines to a page consumer that acknowledges without drawing: ` +
        `${(bare.bytes / (bare.ms / 1000) / 1048576).toFixed(1)} MiB/s (target >= 35 when the page keeps up)`,
    );

    // The flood: memory of the web process, and round trips timed in the page and from here.
    const web = webProcess(app);
    await app.execAsync(() => window.__bench.write('clear\r'));
    await sleep(1000);
    const rssBefore = rssKiB(web);
    await app.exec(() => {
      const bench = window.__bench;
      bench.probe = [];
      bench.probing = true;
      (async () => {
        while (bench.probing) {
          const t0 = performance.now();
          await window.__NORVI__.invoke('pty_resize', { id: 'no-such-session', cols: 1, rows: 1 }).catch(() => {});
          bench.probe.push(performance.now() - t0);
          await new Promise((r) => setTimeout(r, 50));
        }
      })();
    });
    await app.execAsync(() => window.__bench.write('yes\r'));
    const outside = [];
    const rssTrace = [];
    let rssMax = rssBefore;
    const end = Date.now() + FLOOD_SECONDS * 1000;
    while (Date.now() < end) {
      const t0 = performance.now();
      await app.exec(() => 1);
      outside.push(performance.now() - t0);
      const rss = rssKiB(web);
      rssMax = Math.max(rssMax, rss);
      if (outside.length % 25 === 1) rssTrace.push(Math.round(rss / 1024));
      await sleep(200);
    }
    const flooding = await app.exec(() => window.__bench.lastLine());
    // Ctrl+C as a key press, timed in the page until the prompt is the last line.
    await app.exec(() => {
      const bench = window.__bench;
      bench.stopped = null;
      const check = () => {
        if (window.__bench.lastLine().trim() === 'BENCH>') bench.stopped = Date.now();
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    const pressed = Date.now();
    await app.cmd('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: '\uE009' },
            { type: 'keyDown', value: 'c' },
            { type: 'keyUp', value: 'c' },
            { type: 'keyUp', value: '\uE009' },
          ],
        },
      ],
    });
    const stoppedAt = await waitFor(() => app.exec(() => window.__bench.stopped), { what: 'the flood to stop', timeout: 30000 });
    const inside = await app.exec(() => {
      window.__bench.probing = false;
      return window.__bench.probe;
    });
    console.log(`during ${FLOOD_SECONDS} s of yes (last line "${flooding}"):`);
    console.log(`  bridge round trip timed in the page: ${latency(inside)} (target p99 <= 100 ms)`);
    console.log(`  script round trip from the driver:   ${latency(outside)}`);
    console.log(`  web process RSS ${(rssBefore / 1024).toFixed(0)} MiB before, at most ${(rssMax / 1024).toFixed(0)} MiB: grew ${((rssMax - rssBefore) / 1024).toFixed(0)} MiB (target <= 150); MiB every ~5 s: ${rssTrace.join(' ')}`);
    console.log(`Ctrl+C to the prompt on screen: ${stoppedAt - pressed} ms (target <= 300)`);
  } finally {
    await app.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await main();
