// The task timer's records and the pure rules over them: the reducer that
// applies one event to the task list, pruning, the log's month files and the
// time text. The store (focusStore.ts) adds time, persistence and listeners.

export type TaskStatus = 'active' | 'paused' | 'done';
export type EventType = 'task.create' | 'timer.start' | 'timer.resume' | 'timer.pause' | 'task.done';
export type PauseReason = 'auto-switch' | 'manual' | 'idle';

export interface Segment {
  start: number;
  end: number | null;
}

export interface FocusTask {
  id: string;
  title: string;
  status: TaskStatus;
  segments: Segment[];
  createdAt: number;
  completedAt?: number;
}

export interface FocusEvent {
  v: 1;
  ts: number;
  type: EventType | string;
  taskId: string;
  title?: string;
  reason?: PauseReason;
}

export interface FocusSnapshot {
  v: 1;
  tasks: FocusTask[];
}

export const SNAPSHOT_PATH = '.norvi/focus.json';
export const LOG_DIR = '.norvi/focus.log/';
export const TICK_MS = 1_000;
export const IDLE_AFTER_MS = 300_000;
export const IDLE_CHECK_MS = 10_000;
export const OWN_WRITE_QUIET_MS = 500;
export const RELOAD_DELAY_MS = 300;
export const DONE_KEEP_MS = 7_776_000_000; // 90 days

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** "t_" + the time in base 36 + 5 random base-36 characters. */
export function newTaskId(now: number, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += BASE36[Math.floor(random() * 36) % 36];
  return `t_${now.toString(36)}${tail}`;
}

/** The sum of the segments' lengths, an open one counted up to `now`, none below 0. */
export function trackedMs(task: FocusTask, now: number): number {
  let total = 0;
  for (const s of task.segments) total += Math.max(0, (s.end ?? now) - s.start);
  return total;
}

const closeOpen = (task: FocusTask, ts: number): Segment[] =>
  task.segments.map((s) => (s.end === null ? { start: s.start, end: Math.max(ts, s.start) } : s));

const hasOpen = (task: FocusTask) => task.segments.some((s) => s.end === null);

/** The task list after one event. */
export function applyEvent(tasks: FocusTask[], e: FocusEvent): FocusTask[] {
  switch (e.type) {
    case 'task.create':
      if (tasks.some((t) => t.id === e.taskId)) return tasks;
      return [...tasks, { id: e.taskId, title: e.title ?? '', status: 'paused', segments: [], createdAt: e.ts }];
    case 'timer.start':
    case 'timer.resume':
      return tasks.map((t) => {
        if (t.id !== e.taskId) {
          return hasOpen(t) ? { ...t, segments: closeOpen(t, e.ts), status: 'paused' } : t;
        }
        if (t.status === 'done') return t;
        const last = t.segments[t.segments.length - 1];
        if (last && last.end === null) return { ...t, status: 'active' };
        return { ...t, status: 'active', segments: [...t.segments, { start: e.ts, end: null }] };
      });
    case 'timer.pause':
      return tasks.map((t) => (t.id === e.taskId ? { ...t, segments: closeOpen(t, e.ts), status: 'paused' } : t));
    case 'task.done':
      return tasks.map((t) =>
        t.id === e.taskId ? { ...t, segments: closeOpen(t, e.ts), status: 'done', completedAt: e.ts } : t,
      );
    default:
      return tasks;
  }
}

/** Drops done tasks completed more than 90 days before `now`. */
export function prune(tasks: FocusTask[], now: number): FocusTask[] {
  return tasks.filter((t) => !(t.status === 'done' && typeof t.completedAt === 'number' && now - t.completedAt > DONE_KEEP_MS));
}

/** The log file of an event's local month: ".norvi/focus.log/2026-01.jsonl". */
export function logPathFor(ts: number): string {
  const d = new Date(ts);
  return `${LOG_DIR}${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}.jsonl`;
}

/** The events grouped by their month file, each group as the lines to append, in order. */
export function logAppends(events: FocusEvent[]): Array<{ path: string; content: string }> {
  const groups = new Map<string, string>();
  for (const e of events) {
    const path = logPathFor(e.ts);
    groups.set(path, (groups.get(path) ?? '') + JSON.stringify(e) + '\n');
  }
  return [...groups].map(([path, content]) => ({ path, content }));
}

/** The snapshot file's text: indented by 2 spaces, one line feed at the end. */
export function snapshotText(tasks: FocusTask[]): string {
  const snapshot: FocusSnapshot = { v: 1, tasks };
  return JSON.stringify(snapshot, null, 2) + '\n';
}

/** The tasks of a snapshot text, or null when it is not a version-1 snapshot. */
export function parseSnapshot(text: string): FocusTask[] | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const record = parsed as Record<string, unknown>;
  if (record.v !== 1 || !Array.isArray(record.tasks)) return null;
  // A task the reducer cannot walk would break every later change: such a
  // snapshot counts as damaged, like one that does not parse.
  return record.tasks.every(isTaskShape) ? (record.tasks as FocusTask[]) : null;
}

function isTaskShape(t: unknown): boolean {
  if (t === null || typeof t !== 'object') return false;
  const r = t as Record<string, unknown>;
  return (
    typeof r.id === 'string' &&
    typeof r.status === 'string' &&
    typeof r.createdAt === 'number' &&
    Array.isArray(r.segments) &&
    r.segments.every((s) => s !== null && typeof s === 'object' && typeof (s as Segment).start === 'number')
  );
}

/** The valid events of the log texts, in time order (equal times keep their order). */
export function parseLogs(texts: string[]): FocusEvent[] {
  const events: FocusEvent[] = [];
  for (const text of texts) {
    for (const raw of text.split('\n')) {
      const line = raw.trim();
      if (line === '') continue;
      let e: unknown;
      try {
        e = JSON.parse(line);
      } catch {
        continue;
      }
      if (e === null || typeof e !== 'object' || Array.isArray(e)) continue;
      const r = e as Record<string, unknown>;
      if (typeof r.type !== 'string' || typeof r.taskId !== 'string' || typeof r.ts !== 'number') continue;
      events.push(r as unknown as FocusEvent);
    }
  }
  // Array.prototype.sort is stable.
  return events.sort((a, b) => a.ts - b.ts);
}

/** "1h 02m", "1m 05s" or "9s". */
export function formatDuration(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const two = (n: number) => String(n).padStart(2, '0');
  if (h > 0) return `${h}h ${two(m)}m`;
  if (m > 0) return `${m}m ${two(s % 60)}s`;
  return `${s}s`;
}

const STATUS_ORDER: Record<TaskStatus, number> = { active: 0, paused: 1, done: 2 };

/** Active first, then paused, then done; newest first within each. */
export function sortTasks(tasks: FocusTask[]): FocusTask[] {
  return [...tasks].sort(
    (a, b) => (STATUS_ORDER[a.status] ?? 3) - (STATUS_ORDER[b.status] ?? 3) || b.createdAt - a.createdAt,
  );
}
