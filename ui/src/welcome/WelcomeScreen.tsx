import { useEffect, useState } from 'react';
import { Clock, FolderOpen, X } from 'lucide-react';
import { listRecentWorkspaces, removeRecentWorkspace, type RecentWorkspace } from '../lib/recentWorkspaces';
import { relativeTime } from '../lib/relativeTime';
import { openFolderFlow, openRecentFromWelcome } from '../lib/workspaceFlow';
import { keyLabel } from '../lib/keys';
import { T } from '../lib/texts';
import { DRAG_REGION_ATTR } from '../lib/windowDrag';
import { warmEditorSoon } from '../editor/warm';
import { loadWorkspaceScreen } from '../workspace/load';

const dragRegion = { [DRAG_REGION_ATTR]: '' };

export function WelcomeScreen() {
  const [recent, setRecent] = useState<RecentWorkspace[] | null>(null);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    listRecentWorkspaces().then((list) => {
      if (alive) setRecent(list);
    });
    return () => {
      alive = false;
    };
  }, []);

  // The welcome screen is ready once its list shows (a mark the benchmarks read).
  const listed = recent !== null;
  useEffect(() => {
    if (!listed) return;
    performance.mark?.('norvi:welcome-ready');
    // The workspace screen first (a row may be picked at any moment), then the code editor,
    // whether or not this screen is still shown by then.
    loadWorkspaceScreen()
      .catch((e) => console.error('loading the workspace screen failed:', e))
      .finally(warmEditorSoon);
  }, [listed]);

  const remove = (path: string) => {
    setRecent((list) => (list ?? []).filter((r) => r.path !== path));
    void removeRecentWorkspace(path);
  };

  return (
    <div data-testid="welcome-screen" className="flex h-full w-full flex-col bg-base">
      <div className="h-10 shrink-0" {...dragRegion} />
      <div className="flex flex-1 items-start justify-center overflow-auto">
        <div className="mt-[10vh] w-[520px]">
          <div className="mb-8 flex items-center gap-3">
            <div className="flex h-11 w-11 items-center justify-center rounded-xl bg-accent/10">
              <img src="/norvi-logo.svg" alt="Norvi" width={28} height={28} />
            </div>
            <div>
              <h1 data-testid="product-name" className="text-[20px] font-semibold text-fg">{T.productName}</h1>
              <p className="text-[12.5px] text-fg-muted">{T.tagline}</p>
            </div>
          </div>

          <div className="grid grid-cols-[1fr_220px] gap-8">
            <section>
              <h2 className="mb-2 flex items-center gap-1.5 text-[11px] uppercase tracking-wide text-fg-muted">
                <Clock size={12} />
                {T.recentWorkspaces}
              </h2>
              <RecentList
                recent={recent}
                onOpen={(p) => {
                  setProblem(null);
                  void openRecentFromWelcome(p).then(setProblem);
                }}
                onRemove={remove}
              />
              {problem !== null && (
                <p data-testid="welcome-problem" role="alert" className="mt-2 text-[12px] text-yellow">
                  {problem}
                </p>
              )}
            </section>
            <section>
              <h2 className="mb-2 text-[11px] uppercase tracking-wide text-fg-muted">{T.start}</h2>
              <button
                data-testid="open-folder-button"
                className="flex w-full items-center gap-2 rounded-md bg-accent/15 px-3 py-2 text-[12.5px] text-accent hover:bg-accent/25"
                onClick={() => void openFolderFlow()}
              >
                <FolderOpen size={15} />
                <span className="flex-1 text-left">{T.openFolder}</span>
                <span className="text-[11px] opacity-70">{keyLabel('O')}</span>
              </button>
            </section>
          </div>

          <p className="mt-10 text-center text-[10.5px] text-fg-muted">{T.footer}</p>
        </div>
      </div>
    </div>
  );
}

function RecentList({
  recent,
  onOpen,
  onRemove,
}: {
  recent: RecentWorkspace[] | null;
  onOpen: (path: string) => void;
  onRemove: (path: string) => void;
}) {
  if (recent === null)
    return (
      <p data-testid="recent-loading" className="text-[12px] text-fg-muted">
        {T.loading}
      </p>
    );
  if (recent.length === 0)
    return (
      <p data-testid="recent-empty" className="text-[12px] text-fg-muted">
        {T.noRecentWorkspaces}
      </p>
    );
  return (
    <ul data-testid="recent-list" className="flex flex-col">
      {recent.map((r) => (
        <li key={r.path}>
          <div
            role="button"
            tabIndex={0}
            data-testid="recent-row"
            data-path={r.path}
            className="group flex cursor-pointer items-center gap-3 rounded-md px-2 py-1.5 hover:bg-hover"
            onClick={() => onOpen(r.path)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && e.target === e.currentTarget) onOpen(r.path);
            }}
          >
            <div className="min-w-0 flex-1">
              <div data-testid="recent-row-name" className="truncate text-[13px] text-fg">
                {r.name}
              </div>
              <div className="truncate font-mono text-[10.5px] text-fg-muted">{r.path}</div>
            </div>
            <span className="shrink-0 text-[11px] text-fg-muted">{relativeTime(r.lastOpenedAt)}</span>
            <button
              data-testid="recent-row-remove"
              title={T.removeRecent(r.name)}
              aria-label={T.removeRecent(r.name)}
              className="shrink-0 rounded p-0.5 text-fg-muted opacity-0 hover:bg-hover hover:text-fg focus:opacity-100 group-hover:opacity-100"
              onClick={(e) => {
                e.stopPropagation();
                onRemove(r.path);
              }}
            >
              <X size={13} />
            </button>
          </div>
        </li>
      ))}
    </ul>
  );
}
