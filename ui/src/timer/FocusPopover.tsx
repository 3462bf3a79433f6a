// The "Focus tasks" popover under the title bar's button, and the task
// timer's buttons in the status bar and the title bar.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Check, Hourglass, Pause, Play, Plus, Timer } from 'lucide-react';
import { useUiStore } from '../stores/uiStore';
import { useEscape } from '../components/useEscape';
import { T } from '../lib/texts';
import { useFocusStore } from './focusStore';
import { formatDuration, sortTasks, trackedMs, type FocusTask } from './focus';
import { FT } from './texts';

/** Elements that open and close the popover themselves; a press on them is not "outside". */
export const FOCUS_TOGGLE_ATTR = 'data-focus-toggle';
const toggleAttr = { [FOCUS_TOGGLE_ATTR]: '' };

export function FocusPopover() {
  const open = useUiStore((s) => s.focusPopoverOpen);
  return open ? <FocusPopoverBody /> : null;
}

function FocusPopoverBody() {
  const tasks = useFocusStore((s) => s.tasks);
  const now = useFocusStore((s) => s.now);
  const idleId = useFocusStore((s) => s.idlePendingTaskId);
  const [title, setTitle] = useState('');
  const box = useRef<HTMLDivElement>(null);
  const titleInput = useRef<HTMLInputElement>(null);
  const close = () => useUiStore.getState().setFocusPopover(false);
  useEscape(close);

  // Opened to name a task: what is typed next goes into its box.
  useEffect(() => titleInput.current?.focus(), []);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Element | null;
      if (!target || box.current?.contains(target)) return;
      if (target.closest?.(`[${FOCUS_TOGGLE_ATTR}], [data-testid="focus-tasks-button"]`)) return;
      useUiStore.getState().setFocusPopover(false);
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, []);

  const idleTask = idleId === null ? undefined : tasks.find((t) => t.id === idleId);
  const store = useFocusStore.getState;
  const create = () => {
    const text = title.trim();
    if (text === '') return;
    const id = store().createTask(text);
    setTitle('');
    store().startTask(id);
  };

  return (
    <div
      ref={box}
      data-testid="focus-popover"
      data-no-drag=""
      aria-label={T.focusTasks}
      className="absolute top-full right-2 z-40 mt-1 max-h-[70vh] w-[320px] overflow-y-auto rounded-lg border border-border bg-panel p-3 shadow-2xl"
    >
      {idleTask && (
        <div data-testid="focus-idle" className="mb-3 rounded border border-yellow/60 p-2.5 text-[12px]">
          <div className="flex items-center gap-1.5 text-yellow">
            <Hourglass size={13} />
            <span>{FT.idleHeading(idleTask.title)}</span>
          </div>
          <div className="mt-1 text-[11.5px] text-fg-muted">{FT.idleNote(trackedMs(idleTask, now) > 0)}</div>
          <div className="mt-2 flex gap-2">
            <button
              data-testid="focus-idle-resume"
              className="flex items-center rounded bg-accent px-2 py-1 text-[11.5px] text-black"
              onClick={() => store().resolveIdle('resume')}
            >
              <Play size={11} />
              {FT.resumeIdle}
            </button>
            <button
              data-testid="focus-idle-finish"
              className="rounded border border-border px-2 py-1 text-[11.5px] text-fg hover:bg-hover"
              onClick={() => store().resolveIdle('done')}
            >
              {FT.finishIt}
            </button>
          </div>
        </div>
      )}
      <div className="mb-3 flex gap-1.5">
        <input
          ref={titleInput}
          data-testid="focus-new-title"
          value={title}
          placeholder={FT.placeholder}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') create();
          }}
          className="min-w-0 flex-1 rounded border border-border bg-base px-2 py-1 text-[12.5px] text-fg outline-none focus:border-accent"
        />
        <button
          data-testid="focus-create"
          title={FT.createAndStart}
          aria-label={FT.createAndStart}
          disabled={title.trim() === ''}
          onClick={create}
          className="rounded bg-accent px-2 text-black disabled:opacity-40"
        >
          <Plus size={14} />
        </button>
      </div>
      {tasks.length === 0 ? (
        <div data-testid="focus-empty" className="py-2 text-center text-[12px] text-fg-muted">
          {FT.empty}
        </div>
      ) : (
        <div className="flex flex-col gap-1.5">
          {sortTasks(tasks).map((t) => (
            <TaskRow key={t.id} task={t} now={now} />
          ))}
        </div>
      )}
    </div>
  );
}

function TaskRow({ task, now }: { task: FocusTask; now: number }) {
  const store = useFocusStore.getState;
  const done = task.status === 'done';
  const suffix = done ? (task.completedAt !== undefined ? FT.doneSuffix : '') : task.status === 'paused' ? FT.pausedSuffix : '';
  const small = 'flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] text-fg-muted hover:bg-hover hover:text-fg';
  return (
    <div data-testid="focus-task" data-status={task.status} className="flex items-center gap-2 rounded border border-border bg-base px-2 py-1.5">
      {done ? (
        <Check size={12} className="shrink-0 text-accent" />
      ) : (
        <span
          className={`h-1.5 w-1.5 shrink-0 rounded-full ${task.status === 'active' ? 'animate-pulse bg-accent' : 'bg-fg-muted'}`}
        />
      )}
      <div className="min-w-0 flex-1">
        <div className={`truncate text-[12.5px] ${done ? 'text-fg-muted line-through' : 'text-fg'}`}>{task.title}</div>
        <div data-testid="focus-task-time" className="text-[10.5px] text-fg-muted tabular-nums">
          {formatDuration(trackedMs(task, now))}
          {suffix}
        </div>
      </div>
      {!done && (
        <div className="flex shrink-0 items-center">
          {task.status === 'active' ? (
            <button data-testid="focus-pause" className={small} onClick={() => store().pauseTask(task.id, 'manual')}>
              <Pause size={11} />
              {FT.pause}
            </button>
          ) : task.segments.length > 0 ? (
            <button data-testid="focus-resume" className={small} onClick={() => store().resumeTask(task.id)}>
              <Play size={11} />
              {FT.resume}
            </button>
          ) : (
            <button data-testid="focus-start" className={small} onClick={() => store().startTask(task.id)}>
              <Play size={11} />
              {FT.start}
            </button>
          )}
          <button data-testid="focus-done" className={small} onClick={() => store().doneTask(task.id)}>
            <Check size={11} />
            {FT.markDone}
          </button>
        </div>
      )}
    </div>
  );
}

/** The running task's time text beside the title bar's "Focus tasks" glyph. */
export function FocusButtonTime() {
  const text = useFocusStore((s) => {
    const active = s.tasks.find((t) => t.status === 'active');
    return active ? formatDuration(trackedMs(active, s.now)) : null;
  });
  return text === null ? null : (
    <span data-testid="focus-button-time" className="ml-1 text-[11px] text-accent tabular-nums">
      {text}
    </span>
  );
}

/** The status bar's buttons for the running task and the task paused for idleness. */
export function FocusStatusButtons() {
  const active = useFocusStore((s) => s.tasks.find((t) => t.status === 'active') ?? null);
  const now = useFocusStore((s) => s.now);
  const idle = useFocusStore((s) => (s.idlePendingTaskId === null ? null : (s.tasks.find((t) => t.id === s.idlePendingTaskId) ?? null)));
  return (
    <>
      {active && (
        <StatusButton testId="focus-status-active" tooltip={FT.activeTooltip} tone="text-accent" icon={<Timer size={12} />} title={active.title}>
          <span className="tabular-nums">
            {FT.timeSeparator}
            {formatDuration(trackedMs(active, now))}
          </span>
        </StatusButton>
      )}
      {idle && (
        <StatusButton testId="focus-status-idle" tooltip={FT.idleTooltip} tone="text-yellow" icon={<Hourglass size={12} />} title={idle.title}>
          <span>{FT.idleSuffix}</span>
        </StatusButton>
      )}
    </>
  );
}

function StatusButton(props: { testId: string; tooltip: string; tone: string; icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <button
      {...toggleAttr}
      data-testid={props.testId}
      title={props.tooltip}
      className={`flex items-center gap-1 ${props.tone}`}
      onClick={() => useUiStore.getState().toggleFocusPopover()}
    >
      {props.icon}
      <span className="max-w-[200px] truncate">{props.title}</span>
      {props.children}
    </button>
  );
}
