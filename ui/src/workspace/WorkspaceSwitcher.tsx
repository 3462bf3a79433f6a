import { type RefObject, useEffect, useRef, useState } from 'react';
import { Clock, FolderOpen } from 'lucide-react';
import { useUiStore } from '../stores/uiStore';
import { useEscape } from '../components/useEscape';
import { listRecentWorkspaces, type RecentWorkspace } from '../lib/recentWorkspaces';
import { relativeTime } from '../lib/relativeTime';
import { openFolderFlow, switchWorkspace } from '../lib/workspaceFlow';
import { keyLabel } from '../lib/keys';
import { T } from '../lib/texts';

export function WorkspaceSwitcher({ anchor, onClose }: { anchor: RefObject<HTMLElement | null>; onClose: () => void }) {
  const workspacePath = useUiStore((s) => s.workspacePath);
  const [recent, setRecent] = useState<RecentWorkspace[]>([]);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let alive = true;
    listRecentWorkspaces().then((list) => {
      if (alive) setRecent(list.filter((r) => r.path !== workspacePath));
    });
    return () => {
      alive = false;
    };
  }, [workspacePath]);

  useEscape(onClose);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || anchor.current?.contains(t)) return;
      onClose();
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [anchor, onClose]);

  return (
    <div
      ref={ref}
      data-testid="switcher-popover"
      data-no-drag=""
      className="absolute top-full right-2 z-40 mt-1 w-[288px] rounded-md border border-border bg-panel shadow-xl"
    >
      <div className="flex items-center gap-1.5 border-b border-border px-3 py-2 text-[11px] uppercase tracking-wide text-fg-muted">
        <Clock size={12} />
        {T.recentWorkspaces}
      </div>
      <div className="max-h-[288px] overflow-y-auto py-1">
        {recent.length === 0 ? (
          <p className="px-3 py-2 text-[12px] text-fg-muted">{T.noRecentWorkspaces}</p>
        ) : (
          recent.map((r) => (
            <button
              key={r.path}
              data-testid="switcher-row"
              data-path={r.path}
              className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-hover"
              onClick={() => {
                onClose();
                void switchWorkspace(r.path);
              }}
            >
              <div className="min-w-0 flex-1">
                <div className="truncate text-[13px] text-fg">{r.name}</div>
                <div className="truncate font-mono text-[10.5px] text-fg-muted">{r.path}</div>
              </div>
              <span className="shrink-0 text-[11px] text-fg-muted">{relativeTime(r.lastOpenedAt)}</span>
            </button>
          ))
        )}
      </div>
      <button
        data-testid="switcher-open-folder"
        className="flex w-full items-center gap-2 border-t border-border px-3 py-2 text-[12.5px] text-fg hover:bg-hover"
        onClick={() => {
          onClose();
          void openFolderFlow();
        }}
      >
        <FolderOpen size={14} />
        <span className="flex-1 text-left">{T.openFolder}</span>
        <span className="text-[11px] text-fg-muted">{keyLabel('O')}</span>
      </button>
    </div>
  );
}
