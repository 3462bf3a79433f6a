import { useEffect, useState } from 'react';
import { AlertTriangle, Loader2, RotateCcw, X } from 'lucide-react';
import { errorText } from '../../lib/ipc';
import { useGitStore } from '../../stores/gitStore';
import { useUiStore } from '../../stores/uiStore';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { abortMergeAndRecords, bannerProgress, bannerTitle } from './finish';

export const B = {
  badge: 'Conflict Mode',
  resolve: 'Resolve with Norvi',
  review: 'Review Conflicts',
  abort: 'Abort',
  abortTitle: 'Give up on this merge and put everything back the way it was',
  confirmTitle: 'Abort Merge',
  confirmMessage: (operation: string | null) =>
    `Give up and put everything back the way it was before this ${operation ?? 'operation'} started? Conflict fixes you've already made will be thrown away.`,
  confirmOk: "Abort \u2014 I'm sure",
  cancel: 'Cancel',
};

/** The strip shown while git reports an operation in progress. */
export function MergeBanner() {
  const mergeInfo = useGitStore((s) => s.mergeInfo);
  const branchInfo = useGitStore((s) => s.branchInfo);
  const conflicts = useGitStore((s) => s.conflicts);
  const resolved = useGitStore((s) => s.resolvedPaths);
  const [asking, setAsking] = useState(false);
  const [aborting, setAborting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A failed abort belongs to its operation: a new one (or none) starts without it.
  const operationKey = mergeInfo.inProgress ? `${mergeInfo.operation}\n${mergeInfo.sourceBranch}\n${mergeInfo.sourceSummary}` : '';
  useEffect(() => setError(null), [operationKey]);

  if (!mergeInfo.inProgress) return null;
  // Only a merge can be aborted from here; the others are continued or aborted in a terminal.
  const canAbort = mergeInfo.operation === 'merge';
  const title = bannerTitle(mergeInfo, branchInfo);

  const abort = async () => {
    setAsking(false);
    setAborting(true);
    try {
      await abortMergeAndRecords();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAborting(false);
    }
  };

  const reviewConflicts = () => {
    const ui = useUiStore.getState();
    if (ui.activity !== 'review') ui.setActivity('review');
    else if (!ui.sidebarVisible) ui.toggleSidebar();
  };

  return (
    <div data-testid="merge-banner" className="shrink-0 border-b border-danger/40 bg-danger/10 text-[12px]">
      <div className="flex h-9 items-center gap-2 px-3">
        <AlertTriangle size={14} className="shrink-0 text-danger" />
        <span className="min-w-0 truncate text-fg" title={title}>
          {title}
        </span>
        <span className="shrink-0 rounded bg-danger/20 px-1.5 py-0.5 text-[10.5px] font-medium text-danger">{B.badge}</span>
        <span className="shrink-0 text-fg-muted" data-testid="merge-progress">
          {bannerProgress(conflicts.length, resolved.length)}
        </span>
        <div className="flex-1" />
        {conflicts.length > 0 ? (
          <button className="shrink-0 rounded bg-accent px-2.5 py-1 text-white hover:bg-accent/90" onClick={() => useUiStore.getState().openResolution(conflicts[0].path)}>
            {B.resolve}
          </button>
        ) : (
          <button className="shrink-0 rounded border border-border px-2.5 py-1 text-fg hover:bg-hover" onClick={reviewConflicts}>
            {B.review}
          </button>
        )}
        {canAbort && (
          <button
            data-testid="merge-abort"
            title={B.abortTitle}
            disabled={aborting}
            className="flex shrink-0 items-center gap-1 rounded bg-danger px-2.5 py-1 text-white hover:bg-danger/90 disabled:opacity-60"
            onClick={() => setAsking(true)}
          >
            {aborting ? <Loader2 size={12} className="animate-spin" /> : <RotateCcw size={12} />}
            {B.abort}
          </button>
        )}
      </div>
      {error !== null && (
        <div className="flex items-start gap-2 border-t border-danger/30 px-3 py-1.5 text-danger" data-testid="merge-abort-error">
          <span className="flex-1 whitespace-pre-wrap">{error}</span>
          <button aria-label="Close" onClick={() => setError(null)}>
            <X size={12} />
          </button>
        </div>
      )}
      {asking && (
        <ConfirmDialog
          title={B.confirmTitle}
          message={B.confirmMessage(mergeInfo.operation)}
          confirmLabel={B.confirmOk}
          cancelLabel={B.cancel}
          danger
          onCancel={() => setAsking(false)}
          onConfirm={() => void abort()}
        />
      )}
    </div>
  );
}
