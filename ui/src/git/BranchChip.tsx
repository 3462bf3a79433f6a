import { useState } from 'react';
import { GitBranch } from 'lucide-react';
import { branchLabel, useGitStore } from '../stores/gitStore';
import { GitPopover } from './GitPopover';
import { G } from './texts';

/** The branch label with "*" for changed files and the upstream counts, as the status bar shows it. */
function useBranchText(): string | null {
  return useGitStore((s) => {
    if (s.currentRoot === null || s.status.notARepo) return null;
    const dirty = s.status.files.length > 0 ? '*' : '';
    return `${branchLabel(s.branchInfo)}${dirty}${G.aheadBehind(s.branchInfo.ahead, s.branchInfo.behind)}`;
  });
}

/** The title bar's chip; absent for a folder that is no repository. */
export function BranchChip() {
  const text = useBranchText();
  if (text === null) return null;
  return (
    <span data-testid="title-branch-chip" className="flex items-center gap-1 rounded bg-hover px-1.5 py-0.5 text-[11px]">
      <GitBranch size={11} />
      {text}
    </span>
  );
}

/** The status bar's branch button, which opens the git popover. */
export function BranchButton() {
  const text = useBranchText();
  const [open, setOpen] = useState(false);
  if (text === null) return null;
  return (
    <>
      <button
        data-testid="status-branch"
        title={G.branchChipTitle}
        className="flex items-center gap-1 hover:text-fg"
        onClick={() => setOpen((v) => !v)}
      >
        <GitBranch size={12} />
        {text}
      </button>
      {open && <GitPopover onClose={() => setOpen(false)} />}
    </>
  );
}
