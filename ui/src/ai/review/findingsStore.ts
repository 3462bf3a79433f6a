// FindingsStore: the findings of the current Auto Review run and the run's
// state. A run writes only while its number is current, so answers of a
// cancelled or superseded run are dropped.
import { create } from 'zustand';
import type { Finding } from './findings';
import type { ReviewCoverage } from './diffChunks';

export interface StoredFinding extends Finding {
  id: string;
  done: boolean;
}

export interface FindingsState {
  findings: StoredFinding[];
  running: boolean;
  phase: string | null;
  error: string | null;
  session: number;
  /** What the current (or last) run left out of a cut staged diff; null when it reads all of it. */
  coverage: ReviewCoverage | null;
  begin(coverage?: ReviewCoverage | null): number;
  setPhase(phase: string): void;
  isCurrent(run: number): boolean;
  addFindings(run: number, findings: Finding[]): void;
  replaceFindings(run: number, findings: Finding[]): void;
  finish(run: number, error: string | null): void;
  cancel(): void;
  toggleDone(id: string): void;
}

let idCounter = 0;

function stored(findings: Finding[]): StoredFinding[] {
  return findings.map((f) => ({ ...f, id: `finding-${Date.now()}-${++idCounter}`, done: false }));
}

export const useFindingsStore = create<FindingsState>()((set, get) => ({
  findings: [],
  running: false,
  phase: null,
  error: null,
  session: 0,
  coverage: null,
  begin: (coverage = null) => {
    const session = get().session + 1;
    set({ session, findings: [], running: true, phase: null, error: null, coverage });
    return session;
  },
  setPhase: (phase) => set({ phase }),
  isCurrent: (run) => run === get().session,
  addFindings: (run, findings) => {
    if (!get().isCurrent(run) || findings.length === 0) return;
    set((s) => ({ findings: [...s.findings, ...stored(findings)] }));
  },
  replaceFindings: (run, findings) => {
    if (!get().isCurrent(run)) return;
    set({ findings: stored(findings) });
  },
  finish: (run, error) => {
    if (!get().isCurrent(run)) return;
    set({ running: false, phase: null, error });
  },
  cancel: () => set((s) => ({ running: false, phase: null, error: null, session: s.session + 1 })),
  toggleDone: (id) => set((s) => ({ findings: s.findings.map((f) => (f.id === id ? { ...f, done: !f.done } : f)) })),
}));
