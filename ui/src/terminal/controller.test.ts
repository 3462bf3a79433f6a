import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ACK_EVERY, EMULATOR_AHEAD, TerminalController, SHIFT_ENTER, WRITE_PIECE, type Emulator } from './controller';
import { initialTerminalState, resetSessionCounter, useTerminalStore } from './terminalStore';
import { commandTitle, trackLine } from './lineTracker';
import { dropIndex } from './dropIndex';
import { installFakeBridge } from '../testing/fakeBridge';

class FakeEmulator implements Emulator {
  cols = 100;
  rows = 30;
  written: string[] = [];
  // Write callbacks not yet run, as the real emulator runs them once it has processed the data.
  processing: Array<() => void> = [];
  disposed = false;
  opened = false;
  focused = 0;
  dataHandler: (d: string) => void = () => {};
  keyHandler: (e: KeyboardEvent) => boolean = () => true;
  open() {
    this.opened = true;
  }
  write(d: string, done?: () => void) {
    this.written.push(d);
    if (done) this.processing.push(done);
  }
  process() {
    this.processing.splice(0).forEach((f) => f());
  }
  /** Processes one write, the oldest. */
  processOne() {
    this.processing.shift()?.();
  }
  /** Processes until nothing is left, including what the callbacks hand over. */
  drain() {
    while (this.processing.length > 0) this.process();
  }
  /** Code units handed over and not yet processed. */
  get ahead() {
    return this.written.slice(this.written.length - this.processing.length).reduce((n, w) => n + w.length, 0);
  }
  clear() {}
  fit() {}
  focus() {
    this.focused += 1;
  }
  onData(h: (d: string) => void) {
    this.dataHandler = h;
  }
  onKey(h: (e: KeyboardEvent) => boolean) {
    this.keyHandler = h;
  }
  dispose() {
    this.disposed = true;
  }
  selected = '';
  pasted: string[] = [];
  selection() {
    return this.selected;
  }
  paste(text: string) {
    this.pasted.push(text);
  }
}

let calls: Array<[string, Record<string, unknown>]>;
let handlers: Map<string, (p: unknown) => void>;
let emulators: FakeEmulator[];
let frames: Array<() => void>;
// The steps that wait for a drawn frame: run at once unless a test holds them.
let paints: Array<() => void> | null;
let clock: number;
let spawnCount: number;
let spawnResult: (() => unknown) | null;
let clipboard: string;
let c: TerminalController;
const el = () => document.createElement('div');

// Its emulators, frames and paints are the test's own: each step runs when the test says.
function newController(): TerminalController {
  return new TerminalController({
    createEmulator: () => {
      const e = new FakeEmulator();
      emulators.push(e);
      return e;
    },
    requestFrame: (cb) => frames.push(cb),
    cancelFrame: (h) => {
      frames[h - 1] = () => {};
    },
    afterPaint: (cb) => (paints ? paints.push(cb) : cb()),
    now: () => clock,
  });
}

beforeEach(async () => {
  resetSessionCounter();
  useTerminalStore.setState(initialTerminalState());
  calls = [];
  emulators = [];
  frames = [];
  paints = null;
  clock = 10_000;
  spawnCount = 0;
  spawnResult = null;
  clipboard = '';
  handlers = installFakeBridge((cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'pty_spawn') {
      if (spawnResult) return spawnResult();
      return `pty-1-${spawnCount++}`;
    }
    if (cmd === 'plugin:clipboard-manager|read_text') return clipboard;
    return null;
  });
  c = newController();
  await c.listen();
});

afterEach(() => {
  c.dispose();
  delete window.__NORVI__;
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const runFrames = () => frames.splice(0).forEach((f) => f());
const output = (id: string, data: string) => handlers.get('pty://output')!({ id, data });
const exit = (id: string, code = 0) => handlers.get('pty://exit')!({ id, code });
const containersFor = () => new Map(useTerminalStore.getState().sessions.map((s) => [s.id, el()]));
const started = (cmd: string) => calls.filter(([c2]) => c2 === cmd);

async function openWorkspace(root = '/w') {
  c.setWorkspace(root);
  c.sync(containersFor());
  await settle();
}

describe('terminal controller', () => {
  it('the first workspace gets one session whose shell starts in its folder', async () => {
    await openWorkspace();
    const [session] = useTerminalStore.getState().sessions;
    expect(session).toMatchObject({ title: 'Terminal 1', status: 'running' });
    expect(started('pty_spawn')).toEqual([['pty_spawn', { cwd: '/w', cols: 100, rows: 30 }]]);
  });

  it('writes gathered output once per animation frame and ignores other windows’ ids', async () => {
    await openWorkspace();
    output('pty-1-0', 'a');
    output('pty-1-0', 'b');
    output('pty-9-9', 'not ours');
    expect(frames).toHaveLength(1);
    expect(emulators[0].written).toEqual([]);
    runFrames();
    expect(emulators[0].written).toEqual(['ab']);
    output('pty-1-0', 'c');
    runFrames();
    expect(emulators[0].written).toEqual(['ab', 'c']);
  });

  it('acknowledges output only once the emulator has processed it, in UTF-16 code units', async () => {
    await openWorkspace();
    output('pty-1-0', 'ab');
    output('pty-1-0', 'é😀');
    output('pty-9-9', 'not ours');
    expect(started('pty_ack')).toEqual([]);
    runFrames();
    expect(started('pty_ack')).toEqual([]);
    emulators[0].process();
    expect(started('pty_ack')).toEqual([['pty_ack', { id: 'pty-1-0', written: 5 }]]);
  });

  it('holds everything it has not acknowledged, and acknowledges at most a batch behind the emulator', async () => {
    await openWorkspace();
    const term = emulators[0];
    const acked = () => started('pty_ack').reduce((n, [, a]) => n + (a.written as number), 0);
    const processed = () => term.written.slice(0, term.written.length - term.processing.length).reduce((n, w) => n + w.length, 0);
    let received = 0;
    const receive = (text: string) => {
      output('pty-1-0', text);
      received += text.length;
    };
    for (let i = 0; i < 3; i++) receive(String(i).repeat(300_000));
    runFrames();
    expect(acked()).toBe(0);
    while (term.processing.length > 0) {
      term.processOne();
      expect(acked()).toBeLessThanOrEqual(processed());
      expect(processed() - acked()).toBeLessThan(ACK_EVERY);
      if (term.processing.length === 1 && received % 2 === 0) receive('odd');
    }
    expect(acked()).toBe(received);
    expect(started('pty_ack').every(([, a]) => (a.written as number) > 0)).toBe(true);
  });

  it('writes a large frame in pieces and acknowledges them in batches', async () => {
    await openWorkspace();
    // A surrogate pair straddling the first piece boundary.
    const total = 2_300_000;
    const text = 'x'.repeat(WRITE_PIECE - 1) + '😀' + 'y'.repeat(total - WRITE_PIECE - 1);
    output('pty-1-0', text);
    runFrames();
    emulators[0].drain();
    const pieces = emulators[0].written;
    expect(pieces.join('')).toBe(text);
    expect(pieces[0]).toBe('x'.repeat(WRITE_PIECE - 1));
    expect(Math.max(...pieces.map((p) => p.length))).toBeLessThanOrEqual(WRITE_PIECE);
    const acks = started('pty_ack').map(([, a]) => a.written as number);
    expect(acks.reduce((a, b) => a + b, 0)).toBe(total);
    expect(acks.length).toBeLessThan(pieces.length);
    expect(Math.max(...acks.slice(0, -1))).toBeGreaterThanOrEqual(ACK_EVERY);
  });

  it('hands the emulator only a little ahead, refilling (without waiting for a frame) and acknowledging as each piece is processed', async () => {
    await openWorkspace();
    const text = 'z'.repeat(10 * WRITE_PIECE + 123);
    output('pty-1-0', text);
    runFrames();
    const term = emulators[0];
    expect(term.ahead).toBeLessThanOrEqual(EMULATOR_AHEAD);
    expect(term.ahead).toBeGreaterThan(0);
    output('pty-1-0', 'tail');
    let acked = 0;
    let steps = 0;
    while (term.processing.length > 0) {
      term.processOne();
      steps += 1;
      expect(term.ahead).toBeLessThanOrEqual(EMULATOR_AHEAD);
      const now = started('pty_ack').reduce((n, [, a]) => n + (a.written as number), 0);
      // Acknowledged as it goes, never more than one batch behind what was processed.
      const processed = term.written.slice(0, steps).reduce((n, w) => n + w.length, 0);
      expect(processed - now).toBeLessThan(ACK_EVERY);
      acked = now;
    }
    expect(term.written.join('')).toBe(text + 'tail');
    expect(acked).toBe(text.length + 4);
  });

  it('an interrupt drops nothing: output of a program that finished before it is drawn, then the prompt', async () => {
    await openWorkspace();
    const term = emulators[0];
    const flood = Array.from({ length: 300_000 }, (_, i) => `${i + 1}\r\n`).join('');
    output('pty-1-0', flood.slice(0, 1_000_000));
    output('pty-1-0', flood.slice(1_000_000) + 'DONE\r\n$ ');
    runFrames();
    term.processOne();
    term.dataHandler('\x03');
    expect(started('pty_write').at(-1)).toEqual(['pty_write', { id: 'pty-1-0', data: '\x03' }]);
    output('pty-1-0', '^C\r\n$ ');
    runFrames();
    term.drain();
    expect(term.written.join('')).toBe(flood + 'DONE\r\n$ ^C\r\n$ ');
    expect(started('pty_ack').reduce((n, [, a]) => n + (a.written as number), 0)).toBe(flood.length + 'DONE\r\n$ ^C\r\n$ '.length);
  });

  it('output written when a session closes is not acknowledged for the killed shell', async () => {
    await openWorkspace();
    output('pty-1-0', 'x'.repeat(100_000));
    output('pty-1-0', 'last words');
    const acks = started('pty_ack').length;
    useTerminalStore.getState().removeSession(useTerminalStore.getState().sessions[0].id);
    c.sync(containersFor());
    expect(emulators[0].written.join('')).toBe('x'.repeat(100_000) + 'last words');
    emulators[0].drain();
    expect(started('pty_kill')).toHaveLength(1);
    expect(started('pty_ack')).toHaveLength(acks);
  });

  it('output that overtakes the spawn reply is kept for its session', async () => {
    let answer: (v: string) => void = () => {};
    spawnResult = () => new Promise<string>((r) => (answer = r));
    c.setWorkspace('/w');
    c.sync(containersFor());
    await settle();
    output('pty-7-0', '$ ');
    answer('pty-7-0');
    await settle();
    runFrames();
    expect(emulators[0].written).toEqual(['$ ']);
  });

  it('every exit marks the session exited and shows its status, even one at once or before the spawn answers', async () => {
    await openWorkspace();
    const id = useTerminalStore.getState().sessions[0].id;
    output('pty-1-0', 'bye');
    exit('pty-1-0', 2);
    expect(useTerminalStore.getState().sessions[0]).toMatchObject({ id, status: 'exited' });
    expect(emulators[0].written).toEqual(['bye', '\r\n\x1b[90m[process exited] (exit status 2)\x1b[0m\r\n']);
    exit('pty-1-0', 2); // shown once
    expect(emulators[0].written).toHaveLength(2);

    // A shell that fails at once can end before its spawn is even answered.
    let answer: (v: string) => void = () => {};
    spawnResult = () => new Promise<string>((r) => (answer = r));
    useTerminalStore.getState().addSession();
    c.sync(containersFor());
    await settle();
    output('pty-7-0', 'zsh: no such file');
    exit('pty-7-0', -9);
    answer('pty-7-0');
    await settle();
    expect(useTerminalStore.getState().sessions[1].status).toBe('exited');
    expect(emulators[1].written).toEqual(['zsh: no such file', '\r\n\x1b[90m[process exited] (signal 9)\x1b[0m\r\n']);
  });

  it('output after the shell exited (from jobs it left running) comes under the exit note, marked once as not the shell’s', async () => {
    const exitNote = '\r\n\x1b[90m[process exited] (exit status 4)\x1b[0m\r\n';
    const lateNote = '\x1b[90m[output after the shell exited]\x1b[0m\r\n';
    await openWorkspace();
    output('pty-1-0', 'bye');
    exit('pty-1-0', 4);
    output('pty-1-0', 'late 1');
    output('pty-1-0', 'late 2');
    runFrames();
    expect(emulators[0].written).toEqual(['bye', exitNote, lateNote, 'late 1late 2']);
    // Taken like any output: acknowledged once drawn, so the back end keeps sending it; the
    // page's own notes are no output of the terminal's.
    emulators[0].drain();
    const acked = started('pty_ack').reduce((n, [, a]) => n + (a.written as number), 0);
    expect(acked).toBe('bye'.length + 'late 1late 2'.length);
    output('pty-1-0', 'late 3');
    runFrames();
    expect(emulators[0].written.slice(4)).toEqual(['late 3']);

    // All of it before the spawn is answered: still in the order it came.
    let answer: (v: string) => void = () => {};
    spawnResult = () => new Promise<string>((r) => (answer = r));
    useTerminalStore.getState().addSession();
    c.sync(containersFor());
    await settle();
    output('pty-7-0', 'bye');
    exit('pty-7-0', 4);
    output('pty-7-0', 'late');
    answer('pty-7-0');
    await settle();
    runFrames();
    expect(emulators[1].written).toEqual(['bye', exitNote, lateNote, 'late']);
  });

  it('a failed spawn shows the error in red and the session as exited', async () => {
    spawnResult = () => {
      throw 'spawn shell: No such file or directory (os error 2)';
    };
    await openWorkspace();
    expect(useTerminalStore.getState().sessions[0].status).toBe('exited');
    expect(emulators[0].written).toEqual([
      '\r\n\x1b[31m[failed to spawn shell: spawn shell: No such file or directory (os error 2)]\x1b[0m\r\n',
    ]);
  });

  it('closing a session writes its pending output, kills its shell and drops its id', async () => {
    await openWorkspace();
    output('pty-1-0', 'late');
    useTerminalStore.getState().removeSession(useTerminalStore.getState().sessions[0].id);
    c.sync(new Map());
    expect(emulators[0].written).toEqual(['late']);
    expect(emulators[0].disposed).toBe(true);
    expect(started('pty_kill')).toEqual([['pty_kill', { id: 'pty-1-0' }]]);
    output('pty-1-0', 'more');
    expect(frames.filter(Boolean)).toHaveLength(1);
  });

  it('a session closed before its spawn answers kills the new shell', async () => {
    let answer: (v: string) => void = () => {};
    spawnResult = () => new Promise<string>((r) => (answer = r));
    c.setWorkspace('/w');
    c.sync(containersFor());
    useTerminalStore.getState().removeSession(useTerminalStore.getState().sessions[0].id);
    c.sync(new Map());
    answer('pty-5-0');
    await settle();
    expect(started('pty_kill')).toEqual([['pty_kill', { id: 'pty-5-0' }]]);
  });

  it('another workspace kills the old shells and starts one fresh session', async () => {
    await openWorkspace('/a');
    useTerminalStore.getState().addSession();
    c.sync(containersFor());
    await settle();
    await openWorkspace('/b');
    expect(started('pty_kill').map(([, a]) => a.id)).toEqual(['pty-1-0', 'pty-1-1']);
    expect(useTerminalStore.getState().sessions.map((s) => s.title)).toEqual(['Terminal 3']);
    expect(started('pty_spawn').at(-1)?.[1].cwd).toBe('/b');
  });

  it('the first typed command becomes the title; a user title is kept', async () => {
    await openWorkspace();
    useTerminalStore.getState().addSession();
    c.sync(containersFor());
    await settle();
    emulators[0].dataHandler('git   log  --oneline\r');
    expect(started('pty_write')[0]).toEqual(['pty_write', { id: 'pty-1-0', data: 'git   log  --oneline\r' }]);
    expect(useTerminalStore.getState().sessions[0].title).toBe('git log --oneline');
    const second = useTerminalStore.getState().sessions[1].id;
    c.markTitleSet(second);
    emulators[1].dataHandler('ls\r');
    expect(useTerminalStore.getState().sessions[1].title).toBe('Terminal 2');
  });

  it('Shift+Enter goes to the shell as an extended key', async () => {
    await openWorkspace();
    const down = new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, cancelable: true });
    expect(emulators[0].keyHandler(down)).toBe(false);
    expect(emulators[0].keyHandler(new KeyboardEvent('keypress', { key: 'Enter', shiftKey: true }))).toBe(false);
    expect(emulators[0].keyHandler(new KeyboardEvent('keydown', { key: 'Enter' }))).toBe(true);
    expect(started('pty_write')).toEqual([['pty_write', { id: 'pty-1-0', data: SHIFT_ENTER }]]);
  });

  it('Ctrl+Shift+C copies the selection and Ctrl+Shift+V pastes; Ctrl+C stays with the shell', async () => {
    await openWorkspace();
    const term = emulators[0];
    const press = (key: string, shiftKey: boolean) =>
      term.keyHandler(new KeyboardEvent('keydown', { key, ctrlKey: true, shiftKey, cancelable: true }));
    expect(press('c', false)).toBe(true);
    term.selected = 'ls -la';
    expect(press('C', true)).toBe(false);
    expect(started('plugin:clipboard-manager|write_text')).toEqual([['plugin:clipboard-manager|write_text', { text: 'ls -la' }]]);
    clipboard = 'echo pasted';
    expect(press('V', true)).toBe(false);
    await settle();
    expect(term.pasted).toEqual(['echo pasted']);
  });

  it('makes the emulator, opens it and starts its shell one drawn frame apart; the shell’s first output all shows, in order', async () => {
    paints = [];
    let answer: (v: string) => void = () => {};
    spawnResult = () => new Promise<string>((r) => (answer = r));
    c.setWorkspace('/w');
    c.sync(containersFor());
    c.sync(containersFor()); // a second render while the first steps wait makes nothing twice
    c.fitActive(true);
    const step = () => paints!.splice(0).forEach((f) => f());
    expect(emulators).toHaveLength(0);
    step();
    expect(emulators).toHaveLength(1);
    expect(emulators[0].opened).toBe(false);
    step();
    expect(emulators[0].opened).toBe(true);
    expect(started('pty_spawn')).toEqual([]);
    step();
    expect(paints).toEqual([]);
    expect(emulators).toHaveLength(1);
    expect(started('pty_spawn')).toEqual([['pty_spawn', { cwd: '/w', cols: 100, rows: 30 }]]);
    expect(emulators[0].focused).toBe(1);
    // The shell writes and exits before its spawn is answered.
    output('pty-5-0', 'one ');
    output('pty-5-0', 'two ');
    exit('pty-5-0', 0);
    answer('pty-5-0');
    await settle();
    output('pty-5-0', 'late');
    runFrames();
    expect(emulators[0].written.join('')).toBe(
      'one two \r\n\x1b[90m[process exited] (exit status 0)\x1b[0m\r\n\x1b[90m[output after the shell exited]\x1b[0m\r\nlate',
    );
  });

  it('a terminal made late takes the keyboard only from nobody, and only while it shows', () => {
    const cases: Array<[string, (box: HTMLElement) => void, number]> = [
      ['nothing else focused', () => {}, 1],
      ['an editor clicked meanwhile', () => {
        const input = document.createElement('input');
        document.body.appendChild(input);
        input.focus();
      }, 0],
      ['the terminal hidden meanwhile', (box) => (box.style.visibility = 'hidden'), 0],
    ];
    for (const [what, meanwhile, focused] of cases) {
      useTerminalStore.setState(initialTerminalState());
      c.dispose();
      paints = [];
      emulators = [];
      c = newController();
      c.setWorkspace('/w');
      const box = el();
      document.body.appendChild(box);
      c.sync(new Map([[useTerminalStore.getState().sessions[0].id, box]]));
      c.fitActive(true);
      meanwhile(box);
      while (paints.length > 0) paints.splice(0).forEach((f) => f());
      expect(emulators[0].focused, what).toBe(focused);
      (document.activeElement as HTMLElement | null)?.blur?.();
      document.body.replaceChildren();
    }
  });

  it.each([0, 1, 2])('a session gone after %i of its opening steps leaves nothing behind and starts no shell', async (done) => {
    const ends: Array<[string, () => void]> = [
      ['its tab closed', () => {
        useTerminalStore.getState().removeSession(useTerminalStore.getState().sessions[0].id);
        c.sync(new Map());
      }],
      ['another workspace', () => c.setWorkspace('/other')],
      ['the view removed', () => c.dispose()],
    ];
    for (const [what, end] of ends) {
      useTerminalStore.setState(initialTerminalState());
      emulators = [];
      calls = [];
      paints = [];
      c.dispose();
      c = newController();
      c.setWorkspace('/w');
      const sessionId = useTerminalStore.getState().sessions[0].id;
      c.sync(containersFor());
      for (let i = 0; i < done; i++) paints.splice(0).forEach((f) => f());
      expect(() => end()).not.toThrow();
      while (paints.length > 0) expect(() => paints!.splice(0).forEach((f) => f()), what).not.toThrow();
      await settle();
      expect(started('pty_spawn').filter(([, a]) => a.cwd === '/w'), what).toEqual([]);
      expect(emulators.every((e) => e.disposed), what).toBe(true);
      expect(c.hasEntry(sessionId), what).toBe(false);
      // Another workspace opens its own fresh session all the same.
      if (what === 'another workspace') {
        c.sync(containersFor());
        while (paints.length > 0) paints.splice(0).forEach((f) => f());
        expect(started('pty_spawn').map(([, a]) => a.cwd), what).toEqual(['/other']);
        expect(emulators.filter((e) => !e.disposed), what).toHaveLength(1);
      }
    }
  });

  it('removal of the view kills only its own shells and stops listening', async () => {
    await openWorkspace();
    c.dispose();
    expect(started('pty_kill')).toEqual([['pty_kill', { id: 'pty-1-0' }]]);
    expect(handlers.has('pty://output')).toBe(false);
  });
});

describe('session list', () => {
  it('closing the active session activates the one before it, or the new first', () => {
    const s = useTerminalStore.getState();
    const [a, b, c2] = [s.addSession(), s.addSession(), s.addSession()];
    s.setActiveId(b);
    s.removeSession(b);
    expect(useTerminalStore.getState().activeId).toBe(a);
    s.removeSession(a);
    expect(useTerminalStore.getState().activeId).toBe(c2);
    s.removeSession(c2);
    expect(useTerminalStore.getState().activeId).toBeNull();
  });

  it('a dragged tab lands where the line was', () => {
    const s = useTerminalStore.getState();
    const ids = [s.addSession(), s.addSession(), s.addSession()];
    // first tab dropped on the right half of the last: it goes last
    s.moveSession(ids[0], dropIndex(0, 2, true));
    expect(useTerminalStore.getState().sessions.map((x) => x.id)).toEqual([ids[1], ids[2], ids[0]]);
    // last tab dropped on the left half of the first
    s.moveSession(ids[0], dropIndex(2, 0, false));
    expect(useTerminalStore.getState().sessions.map((x) => x.id)).toEqual(ids);
    s.moveSession(ids[1], 99);
    expect(useTerminalStore.getState().sessions.map((x) => x.id)).toEqual([ids[0], ids[2], ids[1]]);
  });
});

describe('line tracker', () => {
  it.each([
    ['plain command', ['ls -la\r'], 'ls -la'],
    ['typed in pieces with backspace', ['gti', '\x7f\x7f', 'it status', '\r'], 'git status'],
    ['arrow-key editing is not followed', ['ls', '\x1b[D', '\r'], 'ls'],
    ['Ctrl+C empties the line', ['rm -rf x\x03', 'pwd\r'], 'pwd'],
    ['an empty line is no command', ['   \r'], null],
  ])('%s', (_name, chunks, expected) => {
    let line = '';
    let command: string | null = null;
    for (const chunk of chunks as string[]) {
      const r = trackLine(chunk, line);
      line = r.line;
      command = r.command ?? command;
    }
    expect(command).toBe(expected);
  });

  it('titles longer than 24 characters are cut to 23 and an ellipsis', () => {
    expect(commandTitle('x'.repeat(30))).toBe(`${'x'.repeat(23)}\u2026`);
    expect(commandTitle('y'.repeat(24))).toBe('y'.repeat(24));
  });
});
