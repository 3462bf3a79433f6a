import { useState } from 'react';
import { GitBranch } from 'lucide-react';
import { branchLabel, useGitStore } from '../stores/gitStore';
import { GitPopover } from './GitPopover';
import { G } from './texts';

/** The branch label, or null for a folder that is no repository (or before the first refresh). */
function useBranchLabel(): string | null {
  return useGitStore((s) => (s.currentRoot === null || s.status.notARepo ? null : branchLabel(s.branchInfo)));
}

/** The status bar's text: the label, "*" when anything changed, and the upstream counts. */
function useBranchText(): string | null {
  const label = useBranchLabel();
  const suffix = useGitStore((s) => `${s.status.files.length > 0 ? '*' : ''}${G.aheadBehind(s.branchInfo.ahead, s.branchInfo.behind)}`);
  return label === null ? null : label + suffix;
}

/** The title bar's chip; absent for a folder that is no repository. */
export function BranchChip() {
  const text = useBranchLabel();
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
