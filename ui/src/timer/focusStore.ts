// FocusStore: the task timer of the open workspace. Every change is applied
// in memory at once, then appended to the month's log and written as a whole
// snapshot under ".norvi" in the workspace, so other windows on the same
// workspace (which reload on the watcher's change lists) see it too.
import { create } from 'zustand';
import { invoke, isDesktop, listen, type Unlisten } from '../lib/ipc';
import {
  applyEvent,
  IDLE_AFTER_MS,
  IDLE_CHECK_MS,
  LOG_DIR,
  logAppends,
  newTaskId,
  OWN_WRITE_QUIET_MS,
  parseLogs,
  parseSnapshot,
  prune,
  RELOAD_DELAY_MS,
  SNAPSHOT_PATH,
  snapshotText,
  TICK_MS,
  type FocusEvent,
  type FocusTask,
  type PauseReason,
} from './focus';

export interface FocusState {
  loaded: boolean;
  root: string | null;
  tasks: FocusTask[];
  now: number;
  lastActivityAt: number;
  idlePendingTaskId: string | null;
}

export interface FocusActions {
  load(root: string): Promise<void>;
  unload(): void;
  createTask(title: string): string;
  startTask(id: string): void;
  pauseTask(id: string, reason?: PauseReason, at?: number): void;
  resumeTask(id: string): void;
  doneTask(id: string): void;
  resolveIdle(choice: 'resume' | 'done'): void;
  noteActivity(): void;
}

export type FocusStore = FocusState & FocusActions;

export function initialFocusState(): FocusState {
  const now = Date.now();
  return { loaded: false, root: null, tasks: [], now, lastActivityAt: now, idlePendingTaskId: null };
}

// Page-wide machinery around the store.
let tickTimer: ReturnType<typeof setInterval> | null = null;
let idleChecker: ReturnType<typeof setInterval> | null = null;
let reloadTimer: ReturnType<typeof setTimeout> | null = null;
let unsubscribe: Unlisten | null = null;
let activityInstalled = false;
let writesInProgress = 0;
let lastWriteEndedAt = 0;
// Writes run one after the other, so the log's lines keep the order of the changes.
let writeChain: Promise<void> = Promise.resolve();

/** Tests only: stops every timer and forgets the page-wide state. */
export function resetFocusPage(): void {
  if (tickTimer) clearInterval(tickTimer);
  if (idleChecker) clearInterval(idleChecker);
  if (reloadTimer) clearTimeout(reloadTimer);
  unsubscribe?.();
  tickTimer = idleChecker = reloadTimer = null;
  unsubscribe = null;
  activityInstalled = false;
  writesInProgress = 0;
  lastWriteEndedAt = 0;
  writeChain = Promise.resolve();
  if (typeof window !== 'undefined') {
    for (const type of ACTIVITY_EVENTS) window.removeEventListener(type, onActivity, true);
  }
}

/** Resolves once every write queued so far has ended. */
export function focusWritesSettled(): Promise<void> {
  return writeChain;
}

const ACTIVITY_EVENTS = ['keydown', 'mousedown', 'wheel', 'touchstart'] as const;
const onActivity = () => useFocusStore.getState().noteActivity();

const activeTask = (tasks: FocusTask[]) => tasks.find((t) => t.status === 'active');

function syncTick(): void {
  const running = activeTask(useFocusStore.getState().tasks) !== undefined;
  if (running && tickTimer === null) {
    tickTimer = setInterval(() => useFocusStore.setState({ now: Date.now() }), TICK_MS);
  } else if (!running && tickTimer !== null) {
    clearInterval(tickTimer);
    tickTimer = null;
  }
}

function checkIdle(): void {
  const s = useFocusStore.getState();
  const task = activeTask(s.tasks);
  if (!task || Date.now() - s.lastActivityAt < IDLE_AFTER_MS) return;
  useFocusStore.setState({ idlePendingTaskId: task.id });
  // Paused at the last input, so the idle stretch is not counted.
  s.pauseTask(task.id, 'idle', s.lastActivityAt);
}

function installActivityWatch(): void {
  if (activityInstalled) return;
  activityInstalled = true;
  for (const type of ACTIVITY_EVENTS) window.addEventListener(type, onActivity, { capture: true, passive: true });
  idleChecker = setInterval(checkIdle, IDLE_CHECK_MS);
}

function queueWrite(work: () => Promise<unknown>): void {
  writesInProgress += 1;
  writeChain = writeChain.then(async () => {
    try {
      await work();
    } catch (e) {
      console.error('focus persist failed:', e);
    } finally {
      writesInProgress -= 1;
      lastWriteEndedAt = Date.now();
    }
  });
}

function writeSnapshot(root: string): Promise<unknown> {
  return invoke('write_file_atomic', { root, path: SNAPSHOT_PATH, content: snapshotText(useFocusStore.getState().tasks) });
}

function persist(root: string, events: FocusEvent[]): void {
  queueWrite(async () => {
    for (const { path, content } of logAppends(events)) await invoke('append_file', { root, path, content });
    await writeSnapshot(root);
  });
}

function record(events: FocusEvent[]): void {
  const now = Date.now();
  let tasks = prune(useFocusStore.getState().tasks, now);
  for (const e of events) tasks = applyEvent(tasks, e);
  useFocusStore.setState({ tasks, now });
  syncTick();
  const root = useFocusStore.getState().root;
  if (isDesktop() && root !== null) persist(root, events);
}

/** Reads the snapshot, rebuilds it from the logs when it is damaged; empty when anything fails. */
async function readTaskFiles(root: string): Promise<void> {
  const stillCurrent = () => useFocusStore.getState().root === root;
  let tasks: FocusTask[] = [];
  let rebuilt = false;
  try {
    const text = await invoke<string>('read_file', { root, path: SNAPSHOT_PATH });
    const snapshot = parseSnapshot(text);
    if (snapshot !== null) {
      tasks = prune(snapshot, Date.now());
    } else {
      // The log folder itself, not the workspace file list: ignore rules such as "*.log" must
      // not hide it. No folder means no logs; any other failure leaves the snapshot as it is.
      const listed = await invoke<string[]>('list_dir', { root, path: LOG_DIR.replace(/\/$/, '') }).catch((e) => {
        if (String(e).includes('(os error 2)')) return [];
        throw e;
      });
      const logs = listed.filter((p) => p.startsWith(LOG_DIR) && p.endsWith('.jsonl'));
      const texts = await Promise.all(logs.map((path) => invoke<string>('read_file', { root, path })));
      for (const e of parseLogs(texts)) tasks = applyEvent(tasks, e);
      tasks = prune(tasks, Date.now());
      // An empty rebuild from existing logs is no snapshot worth writing over the damaged one.
      rebuilt = logs.length === 0 || tasks.length > 0;
    }
  } catch {
    tasks = [];
    rebuilt = false;
  }
  if (!stillCurrent()) return;
  useFocusStore.setState({ tasks, now: Date.now() });
  syncTick();
  if (rebuilt) queueWrite(() => writeSnapshot(root));
}

function onChangeList(paths: unknown): void {
  // A ".norvi" folder moved or made afresh is named alone, without the task files in it.
  const ours = (p: unknown) => typeof p === 'string' && (p === '.norvi' || p.startsWith('.norvi/focus'));
  if (!Array.isArray(paths) || !paths.some(ours)) return;
  // The store's own writes come back as change lists too.
  if (writesInProgress > 0 || Date.now() - lastWriteEndedAt < OWN_WRITE_QUIET_MS) return;
  if (reloadTimer) clearTimeout(reloadTimer);
  reloadTimer = setTimeout(() => {
    reloadTimer = null;
    const root = useFocusStore.getState().root;
    if (writesInProgress === 0 && root !== null) void readTaskFiles(root);
  }, RELOAD_DELAY_MS);
}

export const useFocusStore = create<FocusStore>()((set, get) => ({
  ...initialFocusState(),

  load: async (root) => {
    get().unload();
    set({ root, lastActivityAt: Date.now(), idlePendingTaskId: null });
    installActivityWatch();
    if (isDesktop()) {
      const u = await listen<unknown>('fs://changed', onChangeList);
      if (get().root !== root) {
        u();
        return;
      }
      unsubscribe = u;
      await readTaskFiles(root);
    }
    if (get().root === root) set({ loaded: true });
  },

  unload: () => {
    unsubscribe?.();
    unsubscribe = null;
    if (reloadTimer) clearTimeout(reloadTimer);
    reloadTimer = null;
    set({ loaded: false, root: null, tasks: [], idlePendingTaskId: null });
    syncTick();
  },

  createTask: (title) => {
    const ts = Date.now();
    const id = newTaskId(ts);
    record([{ v: 1, ts, type: 'task.create', taskId: id, title: title.trim() }]);
    return id;
  },

  startTask: (id) => startOrResume(id, 'timer.start'),

  pauseTask: (id, reason = 'manual', at = Date.now()) => {
    const s = get();
    if (activeTask(s.tasks)?.id !== id) return;
    if (reason === 'manual' && s.idlePendingTaskId === id) set({ idlePendingTaskId: null });
    record([{ v: 1, ts: at, type: 'timer.pause', taskId: id, reason }]);
  },

  resumeTask: (id) => {
    const task = get().tasks.find((t) => t.id === id);
    if (!task || task.status === 'done' || task.status === 'active') return;
    startOrResume(id, 'timer.resume');
  },

  doneTask: (id) => {
    if (get().idlePendingTaskId === id) set({ idlePendingTaskId: null });
    record([{ v: 1, ts: Date.now(), type: 'task.done', taskId: id }]);
  },

  resolveIdle: (choice) => {
    const id = get().idlePendingTaskId;
    if (id === null) return;
    set({ idlePendingTaskId: null });
    if (choice === 'resume') get().resumeTask(id);
    else get().doneTask(id);
  },

  noteActivity: () => set({ lastActivityAt: Date.now() }),
}));

function startOrResume(id: string, type: 'timer.start' | 'timer.resume'): void {
  const s = useFocusStore.getState();
  const active = activeTask(s.tasks);
  if (active?.id === id) return;
  const ts = Date.now();
  const events: FocusEvent[] = [];
  if (active) events.push({ v: 1, ts, type: 'timer.pause', taskId: active.id, reason: 'auto-switch' });
  events.push({ v: 1, ts, type, taskId: id });
  useFocusStore.setState({ idlePendingTaskId: null, lastActivityAt: ts });
  record(events);
}
