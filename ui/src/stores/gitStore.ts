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
// Read ahead, a call may ask for up to this many commits (the most `git_log` answers in one
// call): a call costs about the same at any offset and its fixed part outweighs its diffs, so
// fewer, larger calls reach the end sooner.
export const LOG_PAGE_MAX = 200;
// An ask for rows ahead within this time of the last page listed (or while pages are still being
// read) comes from a user who keeps going towards the end: it reads twice as far ahead as the
// one before, up to LOG_AHEAD_MAX_SCALE times the rows asked for.
export const LOG_KEEP_MS = 1000;
export const LOG_AHEAD_MAX_SCALE = 16;
// Pages read ahead go into the list together, at most once per this many ms: each update of the
// list costs the page a render, and several pages often arrive within one. The flush is a timer,
// never a frame callback, which a hidden view does not run.
export const LOG_FLUSH_MS = 80;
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
  /** Stage All's progress while it runs. */
  stageProgress: StageProgress | null;
  /** The commit message box's text per workspace, kept while the panel is not shown. */
  commitMessages: Record<string, string>;
}

export interface StageProgress {
  done: number;
  total: number;
}

export interface GitActions {
  refresh(root: string): Promise<void>;
  initExternalWatch(): Promise<void>;
  /**
   * Reads history pages one after another until at least `ahead` more commits are loaded than
   * now, or history ends. 1 (the default) reads one page. Rows asked for ahead of the end (more
   * than 1) count further each time the user keeps going towards the end (LOG_KEEP_MS).
   */
  loadMoreCommits(ahead?: number): Promise<void>;
  stageFile(path: string): Promise<void>;
  unstageFile(path: string): Promise<void>;
  discardFile(path: string): Promise<void>;
  stageAll(): Promise<void>;
  commit(message: string): Promise<string>;
  abortMerge(): Promise<void>;
  setCommitMessage(root: string, message: string): void;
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
    stageProgress: null,
    commitMessages: {},
  };
}

// One per page: refreshes may overlap (watcher, an operation, the Refresh
// button) and only the latest started one may write.
let refreshCounter = 0;
let watchRegistered = false;
let watchRegistering: Promise<void> | null = null;
let pendingRefresh: ReturnType<typeof setTimeout> | null = null;
// When the page last wrote the index itself and refreshed after it (0: not since the watcher's
// last report). The watcher's report of that write alone is no news.
let ownIndexWriteAt = 0;
// The index the latest status read was taken from, once it has answered: a report of an index
// write is the echo of the page's own only while the index on disk is still that one.
let statusIndex: Promise<string | undefined> = Promise.resolve(undefined);
// History pages are read by one chain of requests at a time, each asked for as soon as the one
// before it arrives. A refresh (of this workspace or another) starts a new list: answers asked
// for the old one are dropped, and its chain stops.
let logList = 0;
let logChain: Promise<void> | null = null;
// How many commits the list wants loaded; the chain reads on until it has them.
let logWanted = 0;
// Rows asked for while a refresh ran (0: none), asked for again on its first page.
let logAskedInRefresh = 0;
let logAheadScale = 1;
let logListedAt = -Infinity;

/** Forgets the page-level watch state (tests start each case afresh). */
export function resetGitPageState(): void {
  refreshCounter = 0;
  logList++;
  logChain = null;
  logWanted = 0;
  logAskedInRefresh = 0;
  logAheadScale = 1;
  logListedAt = -Infinity;
  watchRegistered = false;
  watchRegistering = null;
  ownIndexWriteAt = 0;
  statusIndex = Promise.resolve(undefined);
  if (pendingRefresh !== null) clearTimeout(pendingRefresh);
  pendingRefresh = null;
}

/** Which operation is in progress: a different one (or none) starts its resolved list afresh. */
export function sameOperation(a: GitMergeInProgress, b: GitMergeInProgress): boolean {
  return (
    a.inProgress &&
    b.inProgress &&
    a.operation === b.operation &&
    a.sourceBranch === b.sourceBranch &&
    a.sourceSummary === b.sourceSummary &&
    (a.sourceCommit ?? null) === (b.sourceCommit ?? null) &&
    (a.headCommit ?? null) === (b.headCommit ?? null) &&
    (a.operationStamp ?? null) === (b.operationStamp ?? null)
  );
}

/**
 * The previous resolved paths, then the previous conflicts that are gone now, without repeats.
 * Paths of another operation (one ended and the next began between two refreshes) are dropped.
 */
export function nextResolvedPaths(
  previous: GitMergeInProgress,
  merge: GitMergeInProgress,
  previousResolved: string[],
  previousConflicts: GitConflictEntry[],
  conflicts: GitConflictEntry[],
): string[] {
  if (!merge.inProgress) return [];
  if (!sameOperation(previous, merge)) {
    previousResolved = [];
    previousConflicts = [];
  }
  const still = new Set(conflicts.map((c) => c.path));
  const out: string[] = [];
  for (const p of [...previousResolved, ...previousConflicts.map((c) => c.path).filter((p) => !still.has(p))]) {
    if (!out.includes(p)) out.push(p);
  }
  return out;
}

/** How long after the page's own index write the watcher's report of it may still come. */
export const OWN_WRITE_ECHO_MS = 3000;

/**
 * Whether a "git://changed" report holds only what a stage leaves behind: the index, its lock
 * file, and new loose objects (a staged file's content is written as one, through a temporary
 * file in the objects folder or in the object's own). An object alone changes nothing the review
 * shows; a ref, HEAD or anything else does.
 */
export function onlyIndexChanged(paths: unknown): boolean {
  if (!Array.isArray(paths) || paths.length === 0) return false;
  return paths.every(
    (p) =>
      typeof p === 'string' &&
      (/(^|\/)index(\.lock)?$/.test(p) || /(^|\/)objects\/([0-9a-f]{2}(\/[^/]+)?|tmp_object_[^/]+)$/.test(p)),
  );
}

/** A "git://changed" report: the paths written under .git and the index as it is now ('' unknown). */
export function gitReport(payload: unknown): { paths: unknown; index: string } {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return { paths: payload, index: '' };
  const { paths, index } = payload as { paths?: unknown; index?: unknown };
  return { paths, index: typeof index === 'string' ? index : '' };
}

/** The page wrote the index itself and refreshes after it: its own report is dropped once. */
export function noteOwnIndexWrite(): void {
  ownIndexWriteAt = Date.now();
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
      noteOwnIndexWrite();
      await get().refresh(root);
    } catch (e) {
      set({ error: errorText(e) });
    }
  };

  type LogRead = { page: GitLogEntry[]; error: string | null };
  const readLog = (root: string, offset: number, limit: number): Promise<LogRead> =>
    invoke<GitLogEntry[]>('git_log', { root, offset, limit }).then(
      (page) => ({ page, error: null }),
      (e: unknown) => ({ page: [], error: errorText(e) }),
    );

  // A page as large as the rows still wanted, within [LOG_PAGE_SIZE, LOG_PAGE_MAX].
  const pageLimit = (offset: number) => Math.min(LOG_PAGE_MAX, Math.max(LOG_PAGE_SIZE, logWanted - offset));

  // One request at a time, in order. The next page is asked for before the one that arrived
  // is put in the list, so the reads follow one another with no wait for the list to be drawn in
  // between. Pages that arrive within LOG_FLUSH_MS of the last update wait for a timer and go
  // into the list together; the last page of the chain (its end, an error) goes in at once.
  const readLogPages = async (root: string, list: number) => {
    let offset = get().commits.length;
    // The rows in the list, and the pages read since that wait to go into it.
    let listed = offset;
    let waiting: GitLogEntry[][] = [];
    let flushTimer: ReturnType<typeof setTimeout> | null = null;
    let flushedAt = -Infinity;
    // Puts the waiting pages into the list, unless a refresh has replaced it (or anything else has
    // changed it) since: then they are dropped.
    const flush = (last: Partial<GitState>) => {
      if (flushTimer !== null) clearTimeout(flushTimer);
      flushTimer = null;
      if (list !== logList) return;
      const now = get();
      if (now.commits.length !== listed) {
        logChain = null;
        set({ logLoading: false });
        return;
      }
      const rows = waiting.length === 0 ? null : now.commits.concat(...waiting);
      waiting = [];
      if (rows !== null) {
        listed = rows.length;
        logListedAt = flushedAt = Date.now();
      }
      set(rows === null ? last : { commits: rows, ...last });
    };
    let limit = pageLimit(offset);
    let next: Promise<LogRead> | null = readLog(root, offset, limit);
    set({ logLoading: true });
    while (next !== null) {
      const { page, error }: LogRead = await next;
      // Asked for a list that a refresh has replaced since: the refresh has let go of this chain.
      if (list !== logList) {
        if (flushTimer !== null) clearTimeout(flushTimer);
        return;
      }
      if (error !== null || get().commits.length !== listed) {
        logChain = null;
        // The pages read before the failure still go into the list.
        flush(error !== null ? { error, logLoading: false } : { logLoading: false });
        return;
      }
      const hasMore: boolean = page.length === limit;
      offset += page.length;
      limit = pageLimit(offset);
      next = hasMore && offset < logWanted ? readLog(root, offset, limit) : null;
      waiting.push(page);
      if (next === null) {
        logChain = null;
        flush({ logHasMore: hasMore, logLoading: false });
      } else if (Date.now() - flushedAt >= LOG_FLUSH_MS) {
        flush({ logHasMore: true, logLoading: true });
      } else {
        flushTimer ??= setTimeout(() => flush({ logHasMore: true, logLoading: true }), flushedAt + LOG_FLUSH_MS - Date.now());
      }
    }
  };

  return {
    ...initialGitState(),

    refresh: async (root) => {
      const n = ++refreshCounter;
      const current = () => n === refreshCounter;
      logList++;
      logChain = null;
      logWanted = 0;
      logAheadScale = 1;
      if (get().currentRoot !== root) logAskedInRefresh = 0;
      set({ loading: true, currentRoot: root, logLoading: false });
      let status: GitStatus;
      try {
        const asked = invoke<GitStatus>('git_status', { root });
        statusIndex = asked.then(
          (s) => s.indexStamp,
          () => undefined,
        );
        status = await asked;
      } catch (e) {
        if (current()) {
          logAskedInRefresh = 0;
          set({ error: errorText(e), loading: false });
        }
        return;
      }
      if (!current()) return;
      // The rows move as soon as the status is known; the counts and the rest fill in after.
      if (!status.notARepo) set({ status });
      if (status.notARepo) {
        logAskedInRefresh = 0;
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
        resolvedPaths: nextResolvedPaths(prev.mergeInfo, mergeInfo, prev.resolvedPaths, prev.conflicts, conflicts),
        error: null,
        loading: false,
      });
      // Read on after the refresh has ended: what waits for the refresh does not wait for it.
      const asked = logAskedInRefresh;
      logAskedInRefresh = 0;
      if (asked > 0) void get().loadMoreCommits(asked);
    },

    initExternalWatch: async () => {
      if (!isDesktop() || watchRegistered || watchRegistering) return;
      watchRegistering = (async () => {
        try {
          await listen('git://changed', async (report) => {
            // Any change under .git reloads everything, except the report of the page's own
            // index write, whose refresh has run already: only the index (and new objects)
            // changed, and the index is still the one that refresh read. Another program's
            // write in the same breath (a `git add` in the terminal) leaves another index.
            const own = ownIndexWriteAt !== 0 && Date.now() - ownIndexWriteAt <= OWN_WRITE_ECHO_MS;
            ownIndexWriteAt = 0;
            const { paths, index } = gitReport(report);
            if (own && onlyIndexChanged(paths) && pendingRefresh === null && index !== '') {
              const seen = await statusIndex;
              if (seen === index) return;
            }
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

    loadMoreCommits: (ahead = 1) => {
      const s = get();
      // While a refresh runs, the list loaded so far is about to be replaced by its first page.
      if (s.loading && s.currentRoot !== null) logAskedInRefresh = Math.max(logAskedInRefresh, ahead);
      if (s.currentRoot === null || s.loading || !s.logHasMore) return logChain ?? Promise.resolve();
      if (ahead > 1) {
        const keepsGoing = logChain !== null || Date.now() - logListedAt < LOG_KEEP_MS;
        logAheadScale = keepsGoing ? Math.min(2 * logAheadScale, LOG_AHEAD_MAX_SCALE) : 1;
        ahead *= logAheadScale;
      }
      logWanted = Math.max(logWanted, s.commits.length + ahead);
      logChain ??= readLogPages(s.currentRoot, logList);
      return logChain;
    },

    stageFile: (path) => withRoot('git_stage', path),
    unstageFile: (path) => withRoot('git_unstage', path),
    discardFile: (path) => withRoot('git_discard_file', path),

    stageAll: async () => {
      const { currentRoot: root, status, conflicts, stageProgress } = get();
      if (root === null || stageProgress !== null) return;
      // Conflicted files are marked resolved one by one, never in bulk.
      const conflicted = new Set(conflicts.map((c) => c.path));
      const paths = status.files.filter((f) => f.unstaged !== undefined && !conflicted.has(f.path)).map((f) => f.path);
      set({ stageProgress: { done: 0, total: paths.length } });
      let failed: StageFailure[];
      try {
        failed = await stageAllPaths(root, paths, (done) => set({ stageProgress: { done, total: paths.length } }));
      } finally {
        set({ stageProgress: null });
        noteOwnIndexWrite();
        // A workspace opened meanwhile keeps the list: refreshing this root would make it current
        // again, and the next commit would go to the wrong repository.
        if (get().currentRoot === root) await get().refresh(root);
      }
      // One file that cannot be staged (a nested repository, a special file) never keeps the
      // others out of the index: every file is tried, and the failures are reported together.
      if (failed.length > 0) throw new Error(stageFailureText(failed));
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
      // Nothing of the aborted operation may reach the next one's banner or audit block.
      set({ resolvedPaths: [] });
      await get().refresh(root);
    },

    setCommitMessage: (root, message) => set((s) => ({ commitMessages: { ...s.commitMessages, [root]: message } })),
  };
});

// ---------------------------------------------------------------------------------------------
// Stage All

/** Paths per `git_stage_paths` call: each call writes the index once and reports progress. */
export const STAGE_BATCH = 500;
const FAILURES_LISTED = 10;

export interface StageFailure {
  path: string;
  error: string;
}

/**
 * Stages `paths` in batches, calling `progress` with the number handled after each one. A file
 * that fails is collected and the rest go on; a batch refused as a whole counts for each of
 * its files.
 */
export async function stageAllPaths(
  root: string,
  paths: string[],
  progress: (done: number) => void,
): Promise<StageFailure[]> {
  const failed: StageFailure[] = [];
  for (let i = 0; i < paths.length; i += STAGE_BATCH) {
    const batch = paths.slice(i, i + STAGE_BATCH);
    try {
      failed.push(...(await invoke<StageFailure[]>('git_stage_paths', { root, paths: batch })));
    } catch (e) {
      const error = errorText(e);
      failed.push(...batch.map((path) => ({ path, error })));
    }
    progress(Math.min(i + STAGE_BATCH, paths.length));
  }
  return failed;
}

/** "Couldn't stage n files (the others were staged):" and the first ten with their reasons. */
export function stageFailureText(failed: StageFailure[]): string {
  const lines = failed.slice(0, FAILURES_LISTED).map((f) => `${f.path}: ${f.error}`);
  if (failed.length > FAILURES_LISTED) lines.push(`\u2026and ${failed.length - FAILURES_LISTED} more`);
  const count = failed.length === 1 ? '1 file' : `${failed.length} files`;
  return [`Couldn't stage ${count} (the others were staged):`, ...lines].join('\n');
}

/** The Reset of this file deletes it for good: new in the index, or untracked. */
export function resetDeletes(f: { staged?: string; unstaged?: string }): boolean {
  return f.staged === 'A' || (f.unstaged === 'A' && f.staged === undefined);
}

/** Untracked: the index has no version to stage a single change against. */
export function isUntracked(f: { staged?: string; unstaged?: string } | undefined): boolean {
  return f !== undefined && f.unstaged === 'A' && f.staged === undefined;
}

/** The staged files (a staged letter) and the unstaged ones (an unstaged letter), in status order. */
export function splitChanges(status: GitStatus, conflicts: GitConflictEntry[] = []) {
  // A conflicted file is listed once, under Conflicts, not again as staged and changed.
  const conflicted = new Set(conflicts.map((c) => c.path));
  const files = status.files.filter((f) => !conflicted.has(f.path));
  return {
    staged: files.filter((f) => f.staged !== undefined),
    unstaged: files.filter((f) => f.unstaged !== undefined),
  };
}

/** The branch label of the chips: "detached HEAD", the branch, or "main" while the name is unknown. */
export function branchLabel(info: GitBranchInfo): string {
  if (info.detached) return 'detached HEAD';
  return info.branch ?? 'main';
}
