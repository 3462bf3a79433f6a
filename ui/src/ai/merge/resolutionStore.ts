// ResolutionStore: one record per conflicted path, in the order they were
// created. Nothing is written to disk.
import { create } from 'zustand';
import type { EvidenceItem, Proposal, QaPair, RecordKind, ResolutionRecord, TrivialKind } from './conflictText';

export interface ResolutionState {
  records: Map<string, ResolutionRecord>;
  ensure(path: string, kind: RecordKind): void;
  beginAnalysis(path: string): void;
  setProposal(path: string, p: Proposal & { evidence: EvidenceItem[]; trivial: TrivialKind | null }): void;
  setError(path: string, text: string): void;
  setDraft(path: string, text: string | null): void;
  appendQa(path: string, pair: QaPair): void;
  markAccepted(path: string, name: string): void;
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
        error: null,
      })),
    setError: (path, text) => update(path, () => ({ status: 'error', error: text })),
    setDraft: (path, text) => update(path, () => ({ editDraft: text })),
    appendQa: (path, pair) => update(path, (r) => ({ qa: [...r.qa, pair] })),
    markAccepted: (path, name) => update(path, () => ({ status: 'accepted', approvedBy: name })),
    markReviewRequested: (path) => update(path, () => ({ status: 'review-requested' })),
    reset: () => set({ records: new Map() }),
  };
});
