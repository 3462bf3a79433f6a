// The page's picture of the workspace repository. Every git view reads it, so
// one refresh updates them all at once.
import { create } from 'zustand';
import { errorText, invoke, isDesktop, listen } from '../lib/ipc';
import { useFileStore } from './fileStore';
import { addReviewStamp } from '../git/reviewStamp';
import {
  type GitBranchInfo,
  type GitConflictEntry,
  type GitDiffSummary,
  type GitLogEntry,
  type GitMergeInProgress,
  type GitStatus,
  emptyStatus,
  emptySummary,
  neutralBranchInfo,
  noMerge,
} from '../git/types';

export const LOG_PAGE_SIZE = 50;
export const GIT_REFRESH_DELAY_MS = 400;
export const NO_WORKSPACE_OPEN = 'No workspace open';

export interface GitState {
  status: GitStatus;
  branchInfo: GitBranchInfo;
  diffSummary: GitDiffSummary;
  commits: GitLogEntry[];
  logHasMore: boolean;
  loading: boolean;
  logLoading: boolean;
  error: string | null;
  currentRoot: string | null;
  mergeInfo: GitMergeInProgress;
  conflicts: GitConflictEntry[];
  resolvedPaths: string[];
}

export interface GitActions {
  refresh(root: string): Promise<void>;
  initExternalWatch(): Promise<void>;
  loadMoreCommits(): Promise<void>;
  stageFile(path: string): Promise<void>;
  unstageFile(path: string): Promise<void>;
  discardFile(path: string): Promise<void>;
  stageAll(): Promise<void>;
  commit(message: string): Promise<string>;
  abortMerge(): Promise<void>;
}

export type GitStore = GitState & GitActions;

export function initialGitState(): GitState {
  return {
    status: emptyStatus(),
    branchInfo: neutralBranchInfo(),
    diffSummary: emptySummary(),
    commits: [],
    logHasMore: false,
    loading: false,
    logLoading: false,
    error: null,
    currentRoot: null,
    mergeInfo: noMerge(),
    conflicts: [],
    resolvedPaths: [],
  };
}

// One per page: refreshes may overlap (watcher, an operation, the Refresh
// button) and only the latest started one may write.
let refreshCounter = 0;
let watchRegistered = false;
let watchRegistering: Promise<void> | null = null;
let pendingRefresh: ReturnType<typeof setTimeout> | null = null;

/** Forgets the page-level watch state (tests start each case afresh). */
export function resetGitPageState(): void {
  refreshCounter = 0;
  watchRegistered = false;
  watchRegistering = null;
  if (pendingRefresh !== null) clearTimeout(pendingRefresh);
  pendingRefresh = null;
}

/** The previous resolved paths, then the previous conflicts that are gone now, without repeats. */
export function nextResolvedPaths(
  inProgress: boolean,
  previousResolved: string[],
  previousConflicts: GitConflictEntry[],
  conflicts: GitConflictEntry[],
): string[] {
  if (!inProgress) return [];
  const still = new Set(conflicts.map((c) => c.path));
  const out: string[] = [];
  for (const p of [...previousResolved, ...previousConflicts.map((c) => c.path).filter((p) => !still.has(p))]) {
    if (!out.includes(p)) out.push(p);
  }
  return out;
}

/** The failure of a refresh side call reads as its neutral value. */
async function orElse<T>(call: Promise<T>, fallback: () => T): Promise<T> {
  try {
    return await call;
  } catch {
    return fallback();
  }
}

export const useGitStore = create<GitStore>()((set, get) => {
  const withRoot = async (cmd: string, path: string) => {
    const root = get().currentRoot;
    if (root === null) return;
    try {
      await invoke(cmd, { root, path });
      await get().refresh(root);
    } catch (e) {
      set({ error: errorText(e) });
    }
  };

  return {
    ...initialGitState(),

    refresh: async (root) => {
      const n = ++refreshCounter;
      const current = () => n === refreshCounter;
      set({ loading: true, currentRoot: root });
      let status: GitStatus;
      try {
        status = await invoke<GitStatus>('git_status', { root });
      } catch (e) {
        if (current()) set({ error: errorText(e), loading: false });
        return;
      }
      if (!current()) return;
      if (status.notARepo) {
        set({
          status,
          branchInfo: neutralBranchInfo(),
          diffSummary: emptySummary(),
          commits: [],
          logHasMore: false,
          mergeInfo: noMerge(),
          conflicts: [],
          resolvedPaths: [],
          error: null,
          loading: false,
        });
        return;
      }
      const [branchInfo, diffSummary, commits, mergeInfo, conflicts] = await Promise.all([
        orElse(invoke<GitBranchInfo>('git_branch_info', { root }), neutralBranchInfo),
        orElse(invoke<GitDiffSummary>('git_diff_summary', { root }), emptySummary),
        orElse(invoke<GitLogEntry[]>('git_log', { root, offset: 0, limit: LOG_PAGE_SIZE }), () => []),
        orElse(invoke<GitMergeInProgress>('git_merge_in_progress', { root }), noMerge),
        orElse(invoke<GitConflictEntry[]>('git_conflicts', { root }), () => []),
      ]);
      if (!current()) return;
      const prev = get();
      set({
        status,
        branchInfo,
        diffSummary,
        commits,
        logHasMore: commits.length === LOG_PAGE_SIZE,
        mergeInfo,
        conflicts,
        resolvedPaths: nextResolvedPaths(mergeInfo.inProgress, prev.resolvedPaths, prev.conflicts, conflicts),
        error: null,
        loading: false,
      });
    },

    initExternalWatch: async () => {
      if (!isDesktop() || watchRegistered || watchRegistering) return;
      watchRegistering = (async () => {
        try {
          await listen('git://changed', () => {
            // The paths are not needed: any change under .git reloads everything.
            if (pendingRefresh !== null) clearTimeout(pendingRefresh);
            pendingRefresh = setTimeout(() => {
              pendingRefresh = null;
              const root = get().currentRoot;
              if (root !== null) void get().refresh(root);
            }, GIT_REFRESH_DELAY_MS);
          });
          watchRegistered = true;
        } catch {
          // Left unregistered: the next call tries again.
        } finally {
          watchRegistering = null;
        }
      })();
      await watchRegistering;
    },

    loadMoreCommits: async () => {
      const s = get();
      if (s.currentRoot === null || s.logLoading || !s.logHasMore) return;
      set({ logLoading: true });
      try {
        const page = await invoke<GitLogEntry[]>('git_log', {
          root: s.currentRoot,
          offset: s.commits.length,
          limit: LOG_PAGE_SIZE,
        });
        set((now) => ({ commits: [...now.commits, ...page], logHasMore: page.length === LOG_PAGE_SIZE }));
      } catch (e) {
        set({ error: errorText(e) });
      } finally {
        set({ logLoading: false });
      }
    },

    stageFile: (path) => withRoot('git_stage', path),
    unstageFile: (path) => withRoot('git_unstage', path),
    discardFile: (path) => withRoot('git_discard_file', path),

    stageAll: async () => {
      const { currentRoot: root, status } = get();
      if (root === null) return;
      // One file that cannot be staged (a nested repository, a special file) must not keep the
      // others out of the index: every file is tried, and the failures are reported together.
      const failed: string[] = [];
      for (const f of status.files) {
        if (f.unstaged === undefined) continue;
        try {
          await invoke('git_stage', { root, path: f.path });
        } catch (e) {
          failed.push(`${f.path}: ${errorText(e)}`);
        }
      }
      await get().refresh(root);
      if (failed.length > 0) {
        const count = failed.length === 1 ? '1 file' : `${failed.length} files`;
        throw new Error(`Couldn't stage ${count} (the others were staged):\n${failed.join('\n')}`);
      }
    },

    commit: async (message) => {
      const root = get().currentRoot;
      if (root === null) throw NO_WORKSPACE_OPEN;
      const prefs = useFileStore.getState();
      const text = prefs.commitStamp ? addReviewStamp(message, prefs.commitStampName) : message;
      const sha = await invoke<string>('git_commit', { root, message: text });
      await get().refresh(root);
      return sha;
    },

    abortMerge: async () => {
      const root = get().currentRoot;
      if (root === null) throw NO_WORKSPACE_OPEN;
      await invoke('git_merge_abort', { root });
      await get().refresh(root);
    },
  };
});

/** The staged files (a staged letter) and the unstaged ones (an unstaged letter), in status order. */
export function splitChanges(status: GitStatus) {
  return {
    staged: status.files.filter((f) => f.staged !== undefined),
    unstaged: status.files.filter((f) => f.unstaged !== undefined),
  };
}

/** The branch label of the chips: "detached HEAD", the branch, or "main" while the name is unknown. */
export function branchLabel(info: GitBranchInfo): string {
  if (info.detached) return 'detached HEAD';
  return info.branch ?? 'main';
}
