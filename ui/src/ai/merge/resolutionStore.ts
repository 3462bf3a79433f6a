// ResolutionStore: one record per conflicted path, in the order they were
// created, all of one operation. Nothing is written to disk.
import { create } from 'zustand';
import { useGitStore } from '../../stores/gitStore';
import type { GitMergeInProgress } from '../../git/types';
import { NO_MARKERS_ALLOWED, type EvidenceItem, type MarkerRule, type Proposal, type QaPair, type RecordKind, type ResolutionRecord, type TrivialKind } from './conflictText';

export interface ResolutionState {
  records: Map<string, ResolutionRecord>;
  /** The operation the records belong to (`operationKey`), null while none is in progress. */
  operation: string | null;
  /** Grows whenever the records are dropped: work started before then must not write its result. */
  generation: number;
  /** Another operation (or none) than the records' own drops them all. */
  bindOperation(key: string | null): void;
  /** Forgets these paths' records: their next analysis starts afresh. */
  drop(paths: string[]): void;
  ensure(path: string, kind: RecordKind): void;
  beginAnalysis(path: string): void;
  setProposal(path: string, p: Proposal & { evidence: EvidenceItem[]; trivial: TrivialKind | null; markerRule?: MarkerRule }): void;
  setError(path: string, text: string): void;
  setDraft(path: string, text: string | null): void;
  appendQa(path: string, pair: QaPair): void;
  markAccepted(path: string, name: string, staged?: string | null): void;
  markReviewRequested(path: string): void;
  reset(): void;
}

export const useResolutionStore = create<ResolutionState>()((set, get) => {
  const update = (path: string, change: (r: ResolutionRecord) => Partial<ResolutionRecord> | null) => {
    const r = get().records.get(path);
    if (!r) return;
    const patch = change(r);
    if (patch === null) return;
    const records = new Map(get().records);
    records.set(path, { ...r, ...patch });
    set({ records });
  };
  return {
    records: new Map(),
    operation: null,
    generation: 0,
    bindOperation: (key) => {
      if (key === get().operation) return;
      set({ operation: key, records: new Map(), generation: get().generation + 1 });
    },
    drop: (paths) => {
      const records = new Map(get().records);
      for (const p of paths) records.delete(p);
      set({ records });
    },
    ensure: (path, kind) => {
      if (get().records.has(path)) return;
      const records = new Map(get().records);
      records.set(path, { path, kind, status: 'detected', trivial: null, evidence: [], editDraft: null, error: null, qa: [] });
      set({ records });
    },
    beginAnalysis: (path) =>
      update(path, (r) => (r.status === 'detected' || r.status === 'error' ? { status: 'analyzing', error: null } : null)),
    setProposal: (path, p) =>
      update(path, () => ({
        status: 'proposed',
        story: p.story,
        proposal: p.proposal,
        confidence: p.confidence,
        reasoningPoints: p.reasoningPoints,
        evidence: p.evidence,
        trivial: p.trivial,
        markerRule: p.markerRule ?? NO_MARKERS_ALLOWED,
        error: null,
      })),
    setError: (path, text) => update(path, () => ({ status: 'error', error: text })),
    setDraft: (path, text) => update(path, () => ({ editDraft: text })),
    appendQa: (path, pair) => update(path, (r) => ({ qa: [...r.qa, pair] })),
    markAccepted: (path, name, staged = null) => update(path, () => ({ status: 'accepted', approvedBy: name, staged })),
    markReviewRequested: (path) => update(path, () => ({ status: 'review-requested' })),
    reset: () => set({ records: new Map(), generation: get().generation + 1 }),
  };
});

/**
 * What tells one operation from another: the workspace, the kind, the commit it brings in (with
 * its branch and summary for when the commit is unknown), HEAD's commit it works on (the same
 * branch merged again after a commit of one's own is another operation, with other conflicts)
 * and the run's stamp (the same merge aborted and started again, even between two refreshes, is
 * another operation: its conflicts are new).
 * Null while none is in progress.
 * Operations mostly end in the terminal, so the records follow what git reports, not the page's
 * own Finish and Abort.
 */
export function operationKey(root: string | null, merge: GitMergeInProgress): string | null {
  if (root === null || !merge.inProgress) return null;
  return JSON.stringify([root, merge.operation, merge.sourceCommit ?? null, merge.headCommit ?? null, merge.operationStamp ?? null, merge.sourceBranch, merge.sourceSummary]);
}

/**
 * The records of accepted files whose conflict is back (`git checkout -m` in the terminal, or the
 * operation restarted between two refreshes): what was accepted is no longer in the file, so the
 * record would describe a resolution that is gone.
 */
export function reconflicted(records: Map<string, ResolutionRecord>, before: string[], now: string[]): string[] {
  const was = new Set(before);
  return now.filter((p) => !was.has(p) && records.get(p)?.status === 'accepted');
}

useGitStore.subscribe((git, prev) => {
  const store = useResolutionStore.getState();
  store.bindOperation(operationKey(git.currentRoot, git.mergeInfo));
  if (git.conflicts === prev.conflicts) return;
  const back = reconflicted(store.records, prev.conflicts.map((c) => c.path), git.conflicts.map((c) => c.path));
  if (back.length > 0) store.drop(back);
});
