// The terminal activity: a strip of session tabs over one emulator per session.
import { useEffect, useRef, useState, type DragEvent } from 'react';
import { Plus, X } from 'lucide-react';
import { isDesktop } from '../lib/ipc';
import { T } from '../lib/texts';
import { useUiStore } from '../stores/uiStore';
import { useTerminalStore, type TerminalSession } from './terminalStore';
import { TerminalController } from './controller';
import { createXtermEmulator } from './emulator';
import { dropIndex } from './dropIndex';
import { TT } from './texts';

// A hidden or minimised window may get no animation frames at all; its shells
// would then wait for acknowledgements for ever, so a timer stands in.
const FRAME_FALLBACK_MS = 250;
const frameTimers = new Map<number, ReturnType<typeof setTimeout>>();

function requestFrame(cb: () => void): number {
  const run = () => {
    window.cancelAnimationFrame(handle);
    clearTimeout(frameTimers.get(handle));
    frameTimers.delete(handle);
    cb();
  };
  const handle = window.requestAnimationFrame(run);
  frameTimers.set(handle, setTimeout(run, FRAME_FALLBACK_MS));
  return handle;
}

function cancelFrame(handle: number): void {
  window.cancelAnimationFrame(handle);
  clearTimeout(frameTimers.get(handle));
  frameTimers.delete(handle);
}

// A task queued from a frame's callback runs once that frame has been drawn.
function afterPaint(cb: () => void): void {
  requestFrame(() => setTimeout(cb, 0));
}

const controllerDeps = {
  createEmulator: createXtermEmulator,
  requestFrame,
  cancelFrame,
  afterPaint,
  now: () => Date.now(),
};

export function TerminalView() {
  const sessions = useTerminalStore((s) => s.sessions);
  const activeId = useTerminalStore((s) => s.activeId);
  const fitNonce = useTerminalStore((s) => s.fitNonce);
  const workspacePath = useUiStore((s) => s.workspacePath);
  const shown = useUiStore((s) => s.activity === 'terminal');
  const desktop = isDesktop();
  const controller = useRef<TerminalController | null>(null);
  const containers = useRef(new Map<string, HTMLElement>());
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const c = new TerminalController(controllerDeps);
    controller.current = c;
    if (desktop) void c.listen();
    return () => {
      c.dispose();
      controller.current = null;
    };
  }, [desktop]);

  useEffect(() => {
    if (workspacePath !== null) controller.current?.setWorkspace(workspacePath);
  }, [workspacePath]);

  useEffect(() => {
    if (desktop) controller.current?.sync(containers.current);
  });

  useEffect(() => {
    if (shown) controller.current?.fitActive(true);
  }, [shown, activeId, sessions.length]);

  useEffect(() => {
    if (fitNonce > 0) controller.current?.fitActive();
  }, [fitNonce]);

  useEffect(() => {
    const el = body.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => controller.current?.fitActive());
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const containerRef = (id: string) => (el: HTMLDivElement | null) => {
    if (el) containers.current.set(id, el);
    else containers.current.delete(id);
  };

  return (
    <div data-testid="terminal-view" className="flex h-full w-full flex-col bg-base">
      <SessionStrip sessions={sessions} activeId={activeId} onRenamed={(id) => controller.current?.markTitleSet(id)} />
      <div ref={body} className="relative min-h-0 flex-1">
        {!desktop ? (
          <Centered>{T.terminalDesktopOnly}</Centered>
        ) : sessions.length === 0 ? (
          <Centered>
            <div className="flex flex-col items-center gap-2">
              <span>{TT.noSessions}</span>
              <button
                data-testid="terminal-empty-new"
                className="rounded border border-border px-3 py-1 text-[12px] text-fg hover:bg-hover"
                onClick={() => useTerminalStore.getState().addSession()}
              >
                {TT.newButton}
              </button>
            </div>
          </Centered>
        ) : (
          sessions.map((s) => (
            <div
              key={s.id}
              ref={containerRef(s.id)}
              data-testid="terminal-body"
              data-session={s.id}
              className={`absolute inset-0 m-1.5 ${s.id === activeId ? '' : 'invisible'}`}
            />
          ))
        )}
      </div>
    </div>
  );
}

function Centered({ children }: { children: React.ReactNode }) {
  return <div className="flex h-full w-full items-center justify-center text-[12px] text-fg-muted">{children}</div>;
}

interface DropMark {
  index: number;
  after: boolean;
}

function SessionStrip({
  sessions,
  activeId,
  onRenamed,
}: {
  sessions: TerminalSession[];
  activeId: string | null;
  onRenamed: (id: string) => void;
}) {
  const [dragId, setDragId] = useState<string | null>(null);
  const [mark, setMark] = useState<DropMark | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const store = useTerminalStore.getState;

  const onDragOver = (e: DragEvent<HTMLDivElement>, index: number) => {
    if (dragId === null) return;
    e.preventDefault();
    const box = e.currentTarget.getBoundingClientRect();
    setMark({ index, after: e.clientX > box.left + box.width / 2 });
  };
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    if (dragId !== null && mark !== null) {
      const from = sessions.findIndex((s) => s.id === dragId);
      store().moveSession(dragId, dropIndex(from, mark.index, mark.after));
    }
    setDragId(null);
    setMark(null);
  };

  return (
    <div
      data-testid="terminal-strip"
      className="flex h-7 shrink-0 items-stretch overflow-x-auto overflow-y-hidden border-b border-border bg-panel"
    >
      {sessions.map((s, i) => (
        <div
          key={s.id}
          data-testid="terminal-tab"
          data-active={s.id === activeId}
          draggable={renaming !== s.id}
          onDragStart={() => setDragId(s.id)}
          onDragEnd={() => {
            setDragId(null);
            setMark(null);
          }}
          onDragOver={(e) => onDragOver(e, i)}
          onDrop={onDrop}
          onClick={() => store().setActiveId(s.id)}
          className={`relative flex shrink-0 cursor-default items-center gap-1.5 border-r border-border px-2.5 text-[12px] ${
            s.id === activeId ? 'bg-base text-fg' : 'text-fg-muted hover:text-fg'
          }`}
        >
          {mark?.index === i && (
            <span className={`absolute top-0 bottom-0 w-0.5 bg-accent ${mark.after ? 'right-0' : 'left-0'}`} />
          )}
          <span
            data-testid="terminal-status"
            className={`h-1.5 w-1.5 shrink-0 rounded-full ${
              s.status === 'running' ? 'bg-accent' : s.status === 'exited' ? 'bg-danger' : 'bg-fg-muted'
            }`}
          />
          {renaming === s.id ? (
            <RenameField
              title={s.title}
              onDone={(title) => {
                setRenaming(null);
                if (title === null) return;
                store().setTitle(s.id, title);
                onRenamed(s.id);
              }}
            />
          ) : (
            <span title={TT.renameHint} onDoubleClick={() => setRenaming(s.id)} className="whitespace-nowrap">
              {s.title}
            </span>
          )}
          <button
            data-testid="terminal-tab-close"
            title={TT.closeTerminal}
            aria-label={TT.closeTerminal}
            className="rounded p-0.5 text-fg-muted hover:bg-hover hover:text-fg"
            onClick={(e) => {
              e.stopPropagation();
              store().removeSession(s.id);
            }}
          >
            <X size={11} />
          </button>
        </div>
      ))}
      <button
        data-testid="terminal-new"
        title={TT.newTitle()}
        aria-label={TT.newTitle()}
        className="shrink-0 px-2 text-fg-muted hover:bg-hover hover:text-fg"
        onClick={() => store().addSession()}
      >
        <Plus size={13} />
      </button>
    </div>
  );
}

/** Enter or leaving the field keeps the trimmed text (an empty one changes nothing); Escape cancels. */
function RenameField({ title, onDone }: { title: string; onDone: (title: string | null) => void }) {
  const [text, setText] = useState(title);
  const finished = useRef(false);
  const finish = (value: string | null) => {
    if (finished.current) return;
    finished.current = true;
    const trimmed = value?.trim() ?? '';
    onDone(trimmed === '' ? null : trimmed);
  };
  return (
    <input
      data-testid="terminal-rename"
      autoFocus
      value={text}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(text);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={() => finish(text)}
      className="w-24 rounded border border-border bg-base px-1 text-[12px] text-fg outline-none"
    />
  );
}
