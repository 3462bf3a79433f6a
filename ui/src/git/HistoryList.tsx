import { type MouseEvent, memo, useCallback, useEffect, useRef, useState } from 'react';
import { Copy, GitCompare, GitCommitHorizontal, RefreshCw, X } from 'lucide-react';
import { LOG_PAGE_SIZE, useGitStore } from '../stores/gitStore';
import { useUiStore } from '../stores/uiStore';
import { ContextMenu, type ContextMenuItem } from '../components/ContextMenu';
import { scrollingAncestor, useVisibleRows } from '../components/visibleRows';
import { writeClipboard } from '../editor/clipboard';
import { MIDDLE_DOT } from '../lib/texts';
import type { GitLogEntry } from './types';
import { shortSha } from './types';
import { commitAge, dateTime } from './historyTime';
import { LineCounts } from './LineCounts';
import { G } from './texts';

// How close the end marker may come to the visible area before the next page loads.
const LOAD_MARGIN_PX = 120;
// Rows read ahead of the end once the end comes near: more than a page, so while the user keeps
// scrolling towards the end each page is asked for as soon as the one before it arrives.
export const READ_AHEAD_ROWS = 2 * LOG_PAGE_SIZE;
// Every row has this height, so the list can place any row without measuring the others.
export const HISTORY_ROW_PX = 44;

/** The items of a commit row's menu, by whether a compare base is chosen and whether it is this commit. */
export function historyMenuItems(
  commit: GitLogEntry,
  base: string | null,
  ops: { open(): void; copy(): void; compare(from: string): void; setBase(sha: string | null): void },
): ContextMenuItem[] {
  const items: ContextMenuItem[] = [
    { id: 'open-commit', label: G.openCommit, icon: <GitCommitHorizontal size={13} />, action: ops.open },
    { id: 'copy-sha', label: G.copySha, icon: <Copy size={13} />, action: ops.copy },
  ];
  if (base !== null && base !== commit.sha)
    items.push({ id: 'compare', label: G.compareWith(shortSha(base), commit.shortSha), icon: <GitCompare size={13} />, action: () => ops.compare(base) });
  else if (base === commit.sha)
    items.push({ id: 'clear-compare', label: G.clearCompareSelection, icon: <X size={13} />, action: () => ops.setBase(null) });
  else items.push({ id: 'select-compare', label: G.selectForCompare, icon: <GitCompare size={13} />, action: () => ops.setBase(commit.sha) });
  return items;
}

/** The history activity's commit list. */
export function HistoryList() {
  const root = useUiStore((s) => s.workspacePath);
  const base = useUiStore((s) => s.historyCompareBase);
  const commits = useGitStore((s) => s.commits);
  const logHasMore = useGitStore((s) => s.logHasMore);
  const logLoading = useGitStore((s) => s.logLoading);
  const loading = useGitStore((s) => s.loading);
  const error = useGitStore((s) => s.error);
  const notARepo = useGitStore((s) => s.status.notARepo);
  const [menu, setMenu] = useState<{ x: number; y: number; items: ContextMenuItem[] } | null>(null);
  const marker = useRef<HTMLDivElement>(null);
  const rowsBox = useRef<HTMLDivElement>(null);
  // Only the rows in view are drawn: thousands of loaded commits cost what a screenful costs.
  // Near the end the next pages are asked for at once, not a frame later when the end marker's
  // observer would report it.
  const { first, end } = useVisibleRows(rowsBox, commits.length, HISTORY_ROW_PX, {
    onScroll: (scroller) => {
      if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - LOAD_MARGIN_PX)
        void useGitStore.getState().loadMoreCommits(READ_AHEAD_ROWS);
    },
    remount: `${error !== null} ${base !== null}`,
  });

  useEffect(() => {
    if (root !== null) void useGitStore.getState().refresh(root);
  }, [root]);

  useEffect(() => {
    const el = marker.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) void useGitStore.getState().loadMoreCommits(READ_AHEAD_ROWS);
      },
      // The margin counts from the edge of the list's own scrolling box, not the window's.
      { root: scrollingAncestor(el), rootMargin: `${LOAD_MARGIN_PX}px` },
    );
    observer.observe(el);
    return () => observer.disconnect();
    // A new observer per list length: one that already sees the marker reports it again.
  }, [commits.length, logHasMore]);

  const ui = useUiStore.getState;
  // Stable handlers: a loaded row is not drawn again when a page is appended.
  const openCommit = useCallback((sha: string) => useUiStore.getState().openCommit(sha), []);
  const openMenu = useCallback((e: MouseEvent, c: GitLogEntry) => {
    e.preventDefault();
    const u = useUiStore.getState();
    setMenu({
      x: e.clientX,
      y: e.clientY,
      items: historyMenuItems(c, u.historyCompareBase, {
        open: () => u.openCommit(c.sha),
        copy: () => void writeClipboard(c.sha),
        compare: (from) => u.openCompare(from, c.sha),
        setBase: (sha) => u.setHistoryCompareBase(sha),
      }),
    });
  }, []);

  let content;
  if (notARepo) content = <Muted text={G.notARepo} />;
  else if (commits.length === 0 && !loading) content = <Muted text={error !== null ? G.failedHistory(error) : G.noCommits} />;
  else
    content = (
      <>
        {error !== null && <div data-testid="history-refresh-error" className="px-3 py-1 text-[11px] text-danger">{G.refreshFailed(error)}</div>}
        <div ref={rowsBox} data-testid="history-rows" className="relative" style={{ height: commits.length * HISTORY_ROW_PX }}>
          {commits.slice(first, end).map((c, i) => (
            <CommitRow key={c.sha} commit={c} top={(first + i) * HISTORY_ROW_PX} isBase={c.sha === base} onOpen={openCommit} onMenu={openMenu} />
          ))}
        </div>
        <div ref={marker} data-testid="history-end-marker" className="h-px" />
        {logLoading && <Muted text={G.loadingMore} />}
        {!logHasMore && commits.length > 0 && !logLoading && <Muted text={G.endOfHistory} />}
      </>
    );

  return (
    <div data-testid="history-list" className="flex flex-col text-[12px]">
      <div className="flex items-center justify-between border-b border-border px-3 py-1.5 text-[11px] text-fg-muted">
        <span>{G.commitCount(commits.length)}</span>
        <button
          title={G.refresh}
          aria-label={G.refresh}
          className="rounded p-1 hover:bg-hover hover:text-fg"
          onClick={() => root !== null && void useGitStore.getState().refresh(root)}
        >
          <RefreshCw size={12} className={loading ? 'animate-spin' : ''} />
        </button>
      </div>
      {base !== null && (
        <div data-testid="compare-base-strip" className="flex items-center gap-1 bg-accent/15 px-3 py-1 text-[11px] text-accent">
          <span className="flex-1 font-mono">
            {G.base}
            {shortSha(base)}
          </span>
          <button title={G.clearCompare} aria-label={G.clearCompare} className="rounded p-0.5 hover:bg-hover" onClick={() => ui().setHistoryCompareBase(null)}>
            <X size={11} />
          </button>
        </div>
      )}
      {content}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
    </div>
  );
}

function Muted({ text }: { text: string }) {
  return <div className="px-3 py-2 text-center text-[11.5px] text-fg-muted">{text}</div>;
}

interface CommitRowProps {
  commit: GitLogEntry;
  top: number;
  isBase: boolean;
  onOpen: (sha: string) => void;
  onMenu: (e: MouseEvent, c: GitLogEntry) => void;
}

const CommitRow = memo(function CommitRow({ commit: c, top, isBase, onOpen, onMenu }: CommitRowProps) {
  const summary = c.summary === '' ? G.noMessage : c.summary;
  const title = `${summary}\n${c.author} ${MIDDLE_DOT} ${dateTime(c.time)}\n${c.sha}`;
  return (
    <button
      data-testid="commit-row"
      title={title}
      style={{ top, height: HISTORY_ROW_PX }}
      className={`absolute left-0 block w-full overflow-hidden border-b border-border px-3 py-1.5 text-left hover:bg-hover ${isBase ? 'bg-accent/10' : ''}`}
      onClick={() => onOpen(c.sha)}
      onContextMenu={(e) => onMenu(e, c)}
    >
      <div className="flex items-center gap-1.5">
        <span className="min-w-0 flex-1 truncate text-fg">{summary}</span>
        {c.isMerge && <span className="shrink-0 rounded bg-hover px-1 text-[9.5px] text-fg-muted">{G.merge}</span>}
      </div>
      <div className="flex items-center gap-1.5 text-[10.5px] text-fg-muted">
        <span className="min-w-0 flex-1 truncate">
          {c.author} {MIDDLE_DOT} {commitAge(c.time)}
        </span>
        {/* A merge's tab lists no files (it has no single diff): its row shows no counts either. */}
        {!c.isMerge && (c.additions > 0 || c.deletions > 0 || c.countsUnknown === true) && (
          <LineCounts additions={c.additions} deletions={c.deletions} unknown={c.countsUnknown === true} />
        )}
        <span className="shrink-0 font-mono">{c.shortSha}</span>
      </div>
    </button>
  );
});
