import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyEvent, formatDuration, logPathFor, newTaskId, parseLogs, prune, snapshotText, type FocusTask } from './focus';
import { focusWritesSettled, initialFocusState, resetFocusPage, useFocusStore } from './focusStore';
import { installFakeBridge } from '../testing/fakeBridge';

let files: Map<string, string>;
let calls: Array<[string, Record<string, unknown>]>;
let handlers: Map<string, (p: unknown) => void>;

const DAY = 86_400_000;
// Local time, so month names follow the machine's zone as the log does.
const T0 = new Date(2026, 5, 10, 9, 0, 0).getTime();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(T0);
  resetFocusPage();
  useFocusStore.setState(initialFocusState());
  files = new Map();
  calls = [];
  handlers = installFakeBridge((cmd, args) => {
    calls.push([cmd, args]);
    const path = String(args.path);
    switch (cmd) {
      case 'read_file':
        if (!files.has(path)) throw `No such file or directory (os error 2)`;
        return files.get(path);
      case 'write_file_atomic':
        files.set(path, String(args.content));
        return null;
      case 'append_file':
        files.set(path, (files.get(path) ?? '') + String(args.content));
        return null;
      case 'list_files': {
        // Like the real walk, the list obeys a ".gitignore" line "*.log".
        const ignoresLogs = (files.get('.gitignore') ?? '').split('\n').includes('*.log');
        return [...files.keys()].filter((p) => !(ignoresLogs && /\.log(\/|$)/.test(p))).sort();
      }
      case 'list_dir': {
        const inside = [...files.keys()].filter((p) => p.startsWith(`${path}/`) && !p.slice(path.length + 1).includes('/'));
        if (inside.length === 0) throw 'No such file or directory (os error 2)';
        return inside.sort();
      }
      default:
        return null;
    }
  });
});

afterEach(async () => {
  await focusWritesSettled();
  resetFocusPage();
  vi.useRealTimers();
  delete window.__NORVI__;
});

const store = () => useFocusStore.getState();
const logLines = (path: string) => (files.get(path) ?? '').split('\n').filter(Boolean).map((l) => JSON.parse(l));
const snapshot = () => JSON.parse(files.get('.norvi/focus.json')!);

describe('task timer records', () => {
  it('formats durations', () => {
    expect(formatDuration(3_725_000)).toBe('1h 02m');
    expect(formatDuration(65_000)).toBe('1m 05s');
    expect(formatDuration(9_999)).toBe('9s');
    expect(formatDuration(-5)).toBe('0s');
  });

  it('names month files by the local year and two-digit month', () => {
    expect(logPathFor(new Date(2025, 11, 31, 23, 59).getTime())).toBe('.norvi/focus.log/2025-12.jsonl');
    expect(logPathFor(new Date(2026, 0, 1, 0, 1).getTime())).toBe('.norvi/focus.log/2026-01.jsonl');
  });

  it('task ids are t_, the time in base 36 and five base-36 characters', () => {
    expect(newTaskId(T0, () => 0.999)).toBe(`t_${T0.toString(36)}zzzzz`);
    expect(newTaskId(T0)).toMatch(new RegExp(`^t_${T0.toString(36)}[0-9a-z]{5}$`));
  });

  it('the snapshot is indented by two spaces and ends with one line feed', () => {
    expect(snapshotText([])).toBe('{\n  "v": 1,\n  "tasks": []\n}\n');
  });

  it('starting one task closes the other’s open segment; done is never restarted', () => {
    let tasks: FocusTask[] = [];
    tasks = applyEvent(tasks, { v: 1, ts: 0, type: 'task.create', taskId: 'a', title: 'A' });
    tasks = applyEvent(tasks, { v: 1, ts: 0, type: 'task.create', taskId: 'a', title: 'again' });
    tasks = applyEvent(tasks, { v: 1, ts: 0, type: 'task.create', taskId: 'b', title: 'B' });
    tasks = applyEvent(tasks, { v: 1, ts: 10, type: 'timer.start', taskId: 'a' });
    tasks = applyEvent(tasks, { v: 1, ts: 30, type: 'timer.start', taskId: 'b' });
    expect(tasks.map((t) => [t.title, t.status, t.segments])).toEqual([
      ['A', 'paused', [{ start: 10, end: 30 }]],
      ['B', 'active', [{ start: 30, end: null }]],
    ]);
    tasks = applyEvent(tasks, { v: 1, ts: 40, type: 'task.done', taskId: 'b' });
    tasks = applyEvent(tasks, { v: 1, ts: 50, type: 'timer.resume', taskId: 'b' });
    expect(tasks[1]).toMatchObject({ status: 'done', completedAt: 40, segments: [{ start: 30, end: 40 }] });
    expect(applyEvent(tasks, { v: 1, ts: 60, type: 'something.else', taskId: 'a' })).toBe(tasks);
  });

  it('prunes done tasks after 90 days only', () => {
    const done = (id: string, daysAgo: number): FocusTask => ({
      id,
      title: id,
      status: 'done',
      segments: [],
      createdAt: 0,
      completedAt: T0 - daysAgo * DAY,
    });
    expect(prune([done('old', 91), done('recent', 89)], T0).map((t) => t.id)).toEqual(['recent']);
  });

  it('log parsing skips damaged lines and keeps the order of equal times', () => {
    const events = parseLogs([
      '{"v":1,"ts":5,"type":"timer.start","taskId":"b"}\nnot json\n  \n{"ts":"1","type":"x","taskId":"a"}\n',
      '{"v":1,"ts":5,"type":"timer.pause","taskId":"c"}\n{"v":1,"ts":1,"type":"task.create","taskId":"a","title":"A"}',
    ]);
    expect(events.map((e) => [e.ts, e.taskId])).toEqual([
      [1, 'a'],
      [5, 'b'],
      [5, 'c'],
    ]);
  });
});

describe('FocusStore', () => {
  it('create and start write the log lines and the snapshot', async () => {
    await store().load('/w');
    const id = store().createTask('  write docs ');
    await focusWritesSettled();
    const log = '.norvi/focus.log/2026-06.jsonl';
    expect(logLines(log)).toEqual([{ v: 1, ts: T0, type: 'task.create', taskId: id, title: 'write docs' }]);
    expect(snapshot().tasks).toEqual([{ id, title: 'write docs', status: 'paused', segments: [], createdAt: T0 }]);
    vi.advanceTimersByTime(1_000);
    store().startTask(id);
    await focusWritesSettled();
    expect(logLines(log)[1]).toEqual({ v: 1, ts: T0 + 1_000, type: 'timer.start', taskId: id });
    expect(snapshot().tasks[0]).toMatchObject({ status: 'active', segments: [{ start: T0 + 1_000, end: null }] });
  });

  it('starting B while A runs pauses A for the switch at the same time stamp', async () => {
    await store().load('/w');
    const a = store().createTask('A');
    const b = store().createTask('B');
    store().startTask(a);
    vi.advanceTimersByTime(5_000);
    store().startTask(b);
    await focusWritesSettled();
    const lines = logLines('.norvi/focus.log/2026-06.jsonl').slice(-2);
    expect(lines).toEqual([
      { v: 1, ts: T0 + 5_000, type: 'timer.pause', taskId: a, reason: 'auto-switch' },
      { v: 1, ts: T0 + 5_000, type: 'timer.start', taskId: b },
    ]);
  });

  it('ticks only while a task runs', async () => {
    await store().load('/w');
    const id = store().createTask('A');
    vi.advanceTimersByTime(3_000);
    expect(store().now).toBe(T0);
    store().startTask(id);
    vi.advanceTimersByTime(3_000);
    expect(store().now).toBe(T0 + 6_000);
    store().pauseTask(id);
    vi.advanceTimersByTime(3_000);
    expect(store().now).toBe(T0 + 6_000);
  });

  it('five idle minutes pause the task at the last input, and the user decides later', async () => {
    await store().load('/w');
    const id = store().createTask('A');
    store().startTask(id);
    vi.advanceTimersByTime(60_000);
    window.dispatchEvent(new KeyboardEvent('keydown'));
    const lastInput = T0 + 60_000;
    vi.advanceTimersByTime(300_000 + 10_000);
    expect(store().idlePendingTaskId).toBe(id);
    expect(store().tasks[0]).toMatchObject({ status: 'paused', segments: [{ start: T0, end: lastInput }] });
    // New input alone does not resume it.
    window.dispatchEvent(new MouseEvent('mousedown'));
    vi.advanceTimersByTime(20_000);
    expect(store().tasks[0].status).toBe('paused');
    store().resolveIdle('resume');
    expect(store().idlePendingTaskId).toBeNull();
    expect(store().tasks[0].status).toBe('active');
  });

  it('events of late December and early January land in two month files', async () => {
    vi.setSystemTime(new Date(2026, 11, 31, 23, 59, 30));
    await store().load('/w');
    const id = store().createTask('A');
    store().startTask(id);
    vi.advanceTimersByTime(60_000);
    store().pauseTask(id);
    await focusWritesSettled();
    expect(logLines('.norvi/focus.log/2026-12.jsonl').map((e) => e.type)).toEqual(['task.create', 'timer.start']);
    expect(logLines('.norvi/focus.log/2027-01.jsonl').map((e) => e.type)).toEqual(['timer.pause']);
  });

  it('a snapshot of another version is rebuilt from the logs and written again', async () => {
    files.set('.norvi/focus.json', '{"v":2,"tasks":[]}');
    files.set('.norvi/focus.log/2026-05.jsonl', '{"v":1,"ts":1,"type":"task.create","taskId":"a","title":"A"}\n');
    files.set(
      '.norvi/focus.log/2026-06.jsonl',
      '{"v":1,"ts":3,"type":"task.done","taskId":"a"}\n{"v":1,"ts":2,"type":"timer.start","taskId":"a"}\n',
    );
    vi.setSystemTime(50);
    await store().load('/w');
    await focusWritesSettled();
    expect(store().tasks).toEqual([
      { id: 'a', title: 'A', status: 'done', segments: [{ start: 2, end: 3 }], createdAt: 1, completedAt: 3 },
    ]);
    expect(snapshot()).toEqual({ v: 1, tasks: store().tasks });
  });

  it('the logs are found whatever .gitignore says; an empty rebuild never replaces the snapshot', async () => {
    files.set('.gitignore', '*.log\n');
    files.set('.norvi/focus.json', 'damaged{');
    files.set('.norvi/focus.log/2026-05.jsonl', '{"v":1,"ts":1,"type":"task.create","taskId":"a","title":"A"}\n');
    vi.setSystemTime(50);
    await store().load('/w');
    await focusWritesSettled();
    expect(store().tasks.map((t) => t.title)).toEqual(['A']);
    expect(snapshot().tasks.map((t: { title: string }) => t.title)).toEqual(['A']);

    // Logs that give no task (here: unreadable lines) leave the damaged snapshot for a person to mend.
    files.set('.norvi/focus.json', 'damaged{');
    files.set('.norvi/focus.log/2026-05.jsonl', 'not json\n');
    await store().load('/w');
    await focusWritesSettled();
    expect(files.get('.norvi/focus.json')).toBe('damaged{');
  });

  it('no snapshot means no tasks and nothing written', async () => {
    files.set('.norvi/focus.log/2026-06.jsonl', '{"v":1,"ts":1,"type":"task.create","taskId":"a","title":"A"}\n');
    await store().load('/w');
    await focusWritesSettled();
    expect(store()).toMatchObject({ loaded: true, tasks: [] });
    expect(calls.filter(([c]) => c === 'write_file_atomic')).toHaveLength(0);
  });

  it('a failed write is logged and the change stays in memory', async () => {
    await store().load('/w');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    installFakeBridge(() => {
      throw 'disk full';
    });
    store().createTask('A');
    await focusWritesSettled();
    expect(error).toHaveBeenCalledWith('focus persist failed:', 'disk full');
    expect(store().tasks).toHaveLength(1);
  });

  it('reloads 300 ms after another window’s change, never for its own writes', async () => {
    await store().load('/w');
    const changed = handlers.get('fs://changed')!;
    store().createTask('mine');
    changed(['.norvi/focus.json']);
    await focusWritesSettled();
    changed(['.norvi/focus.json']);
    vi.advanceTimersByTime(1_000);
    expect(calls.filter(([c, a]) => c === 'read_file' && a.path === '.norvi/focus.json')).toHaveLength(1);

    files.set('.norvi/focus.json', snapshotText([{ id: 'x', title: 'theirs', status: 'paused', segments: [], createdAt: 1 }]));
    changed(['src/a.ts', '.norvi/focus.log/2026-06.jsonl']);
    vi.advanceTimersByTime(299);
    expect(store().tasks.map((t) => t.title)).toEqual(['mine']);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(store().tasks.map((t) => t.title)).toEqual(['theirs']));

    // The folder swapped as a whole (a checkout, a sync tool) is named alone.
    files.set('.norvi/focus.json', snapshotText([{ id: 'y', title: 'swapped in', status: 'paused', segments: [], createdAt: 2 }]));
    changed(['.norvi', '.norvi.tmp']);
    await vi.advanceTimersByTimeAsync(300);
    await vi.waitFor(() => expect(store().tasks.map((t) => t.title)).toEqual(['swapped in']));
  });

  it('unload forgets the workspace’s tasks', async () => {
    await store().load('/w');
    store().createTask('A');
    store().unload();
    expect(store()).toMatchObject({ loaded: false, root: null, tasks: [] });
    expect(handlers.has('fs://changed')).toBe(false);
  });
});
