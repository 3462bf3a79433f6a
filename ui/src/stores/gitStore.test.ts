import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../testing/fakeBridge';
import { GIT_REFRESH_DELAY_MS, OWN_WRITE_ECHO_MS, LOG_FLUSH_MS, LOG_KEEP_MS, STAGE_BATCH, initialGitState, resetGitPageState, splitChanges, stageFailureText, useGitStore } from './gitStore';
import { initialFileState, useFileStore } from './fileStore';
import type { GitConflictEntry, GitLogEntry, GitStatus } from '../git/types';

const git = () => useGitStore.getState();

interface Repo {
  status: GitStatus | string;
  log: GitLogEntry[] | string;
  merge: boolean;
  operation: string;
  head?: string;
  conflicts: string[];
}
let repo: Repo;
let calls: Array<{ cmd: string; args: Record<string, unknown> }>;
let hold: ((cmd: string) => Promise<void> | undefined) | null;
let handlers: Map<string, (payload: unknown) => void>;

const entry = (i: number): GitLogEntry => ({
  sha: String(i).padStart(40, '0'),
  shortSha: String(i).padStart(7, '0'),
  message: `c${i}`,
  summary: `c${i}`,
  author: 'A',
  time: 0,
  parentCount: 1,
  isMerge: false,
  filesChanged: 0,
  additions: 0,
  deletions: 0,
});
const history = (n: number) => Array.from({ length: n }, (_, i) => entry(i));
const conflict = (path: string): GitConflictEntry => ({ path, conflictType: 'content', binary: false });

beforeEach(() => {
  resetGitPageState();
  useGitStore.setState(initialGitState());
  useFileStore.setState(initialFileState());
  repo = { status: { files: [], notARepo: false, emptyRepo: false }, log: [], merge: false, operation: 'merge', conflicts: [] };
  calls = [];
  hold = null;
  handlers = installFakeBridge(async (cmd, args) => {
    calls.push({ cmd, args });
    // The repository is read when the call arrives; the reply may be held back.
    const status = repo.status;
    await hold?.(cmd);
    switch (cmd) {
      case 'git_status':
        if (typeof status === 'string') throw status;
        return structuredClone(status);
      case 'git_log': {
        if (typeof repo.log === 'string') throw repo.log;
        const { offset, limit } = args as { offset: number; limit: number };
        return repo.log.slice(offset, offset + limit);
      }
      case 'git_branch_info':
        return { branch: 'main', detached: false, ahead: 2, behind: 0, hasUpstream: true };
      case 'git_diff_summary':
        return { staged: [], unstaged: [] };
      case 'git_merge_in_progress':
        return { inProgress: repo.merge, operation: repo.merge ? repo.operation : null, sourceBranch: null, sourceSummary: null, headCommit: repo.merge ? (repo.head ?? null) : null };
      case 'git_conflicts':
        return repo.conflicts.map(conflict);
      case 'git_commit':
        return 'f'.repeat(40);
      case 'git_stage':
        if (args.path === 'bad') throw 'stage failed';
        return null;
      case 'git_stage_paths': {
        const paths = args.paths as string[];
        if (paths.includes('refused')) throw 'index locked';
        return paths.filter((p) => p.startsWith('bad')).map((path) => ({ path, error: 'stage failed' }));
      }
      case 'git_merge_abort':
        repo.merge = false;
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  });
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__NORVI__;
});

describe('refresh', () => {
  it('keeps only the data of the latest started refresh when replies come back in reverse order', async () => {
    const gates: Array<() => void> = [];
    hold = (cmd) => (cmd === 'git_status' ? new Promise<void>((r) => gates.push(r)) : undefined);
    repo.status = { files: [{ path: 'old.txt', unstaged: 'M' }], notARepo: false, emptyRepo: false };
    const first = git().refresh('/w');
    repo.status = { files: [{ path: 'new.txt', unstaged: 'M' }], notARepo: false, emptyRepo: false };
    const second = git().refresh('/w');
    await vi.waitFor(() => expect(gates.length).toBe(2));
    gates[1]();
    await second;
    gates[0]();
    await first;
    expect(git().status.files.map((f) => f.path)).toEqual(['new.txt']);
    expect(git().loading).toBe(false);
    // The overtaken refresh stopped after its status reply: it asked nothing else.
    expect(calls.filter((c) => c.cmd === 'git_branch_info')).toHaveLength(1);
  });

  it('an overtaken refresh leaves loading to the newer one', async () => {
    const gates: Array<() => void> = [];
    hold = (cmd) => (cmd === 'git_status' ? new Promise<void>((r) => gates.push(r)) : undefined);
    const first = git().refresh('/w');
    const second = git().refresh('/w');
    await vi.waitFor(() => expect(gates.length).toBe(2));
    gates[0]();
    await first;
    expect(git().loading).toBe(true);
    gates[1]();
    await second;
    expect(git().loading).toBe(false);
  });

  it('asks nothing but the status of a folder that is no repository', async () => {
    repo.status = { files: [], notARepo: true, emptyRepo: false };
    useGitStore.setState({ commits: history(3), logHasMore: true, error: 'old' });
    await git().refresh('/plain');
    expect(calls.map((c) => c.cmd)).toEqual(['git_status']);
    expect(git()).toMatchObject({ commits: [], logHasMore: false, error: null, currentRoot: '/plain', loading: false });
    expect(git().status.notARepo).toBe(true);
  });

  it('a failed status keeps the earlier data and sets the error', async () => {
    repo.log = history(2);
    await git().refresh('/w');
    repo.status = 'permission denied: /w';
    await git().refresh('/w');
    expect(git().commits).toHaveLength(2);
    expect(git().error).toBe('permission denied: /w');
    expect(git().loading).toBe(false);
  });

  it('a failed history page during a refresh leaves an empty history and no error', async () => {
    repo.log = 'revwalk failed';
    await git().refresh('/w');
    expect(git()).toMatchObject({ commits: [], logHasMore: false, error: null });
    expect(git().branchInfo.ahead).toBe(2);
  });

  it('collects the resolved conflicts until no merge is in progress', async () => {
    repo.merge = true;
    repo.conflicts = ['a.txt', 'b.txt'];
    await git().refresh('/w');
    expect(git().resolvedPaths).toEqual([]);
    repo.conflicts = ['b.txt'];
    await git().refresh('/w');
    expect(git().resolvedPaths).toEqual(['a.txt']);
    repo.conflicts = [];
    await git().refresh('/w');
    expect(git().resolvedPaths).toEqual(['a.txt', 'b.txt']);
    await git().refresh('/w');
    expect(git().resolvedPaths).toEqual(['a.txt', 'b.txt']);
    repo.merge = false;
    await git().refresh('/w');
    expect(git().resolvedPaths).toEqual([]);
  });

  it('drops the resolved paths of an operation that another one replaced between two refreshes', async () => {
    repo.merge = true;
    repo.operation = 'cherry-pick';
    repo.conflicts = ['a.txt'];
    await git().refresh('/w');
    repo.conflicts = [];
    await git().refresh('/w');
    expect(git().resolvedPaths).toEqual(['a.txt']);
    // Aborted and a merge started before the next refresh: nothing of the cherry-pick stays.
    repo.operation = 'merge';
    repo.conflicts = ['b.txt'];
    await git().refresh('/w');
    expect(git().resolvedPaths).toEqual([]);
  });

  it('the same merge begun again onto a new commit of one\'s own between two refreshes starts its list afresh', async () => {
    repo.merge = true;
    repo.head = 'a'.repeat(40);
    repo.conflicts = ['a.txt', 'b.txt'];
    await git().refresh('/w');
    repo.conflicts = ['b.txt'];
    await git().refresh('/w');
    expect(git().resolvedPaths).toEqual(['a.txt']);
    // Aborted, committed and merged again in the terminal: only the HEAD it works on differs.
    repo.head = 'b'.repeat(40);
    repo.conflicts = ['b.txt'];
    await git().refresh('/w');
    expect(git().resolvedPaths).toEqual([]);
  });

  it('abortMerge forgets the resolved paths at once', async () => {
    repo.merge = true;
    repo.conflicts = ['a.txt'];
    await git().refresh('/w');
    repo.conflicts = [];
    await git().refresh('/w');
    await git().abortMerge();
    expect(git().resolvedPaths).toEqual([]);
  });
});

describe('history pages', () => {
  it('a history of exactly one page asks once more and then stops', async () => {
    repo.log = history(50);
    await git().refresh('/w');
    expect(git().logHasMore).toBe(true);
    await git().loadMoreCommits();
    expect(git()).toMatchObject({ logHasMore: false, logLoading: false });
    expect(git().commits).toHaveLength(50);
    await git().loadMoreCommits();
    expect(calls.filter((c) => c.cmd === 'git_log').map((c) => c.args.offset)).toEqual([0, 50]);
  });

  it('loads 120 commits as 50, 100, 120', async () => {
    repo.log = history(120);
    await git().refresh('/w');
    const seen = [git().commits.length];
    await git().loadMoreCommits();
    seen.push(git().commits.length);
    await git().loadMoreCommits();
    seen.push(git().commits.length);
    expect(seen).toEqual([50, 100, 120]);
    expect(git().logHasMore).toBe(false);
    expect(git().commits[119].sha).toBe(entry(119).sha);
  });

  it('one page at a time', async () => {
    repo.log = history(120);
    await git().refresh('/w');
    await Promise.all([git().loadMoreCommits(), git().loadMoreCommits()]);
    expect(git().commits).toHaveLength(100);
  });

  const logOffsets = () => calls.filter((c) => c.cmd === 'git_log').map((c) => c.args.offset);

  it('reads ahead page after page: one request at a time, in order, each asked for before the page before it is listed', async () => {
    repo.log = history(1000);
    await git().refresh('/w');
    let inFlight = 0;
    let most = 0;
    hold = async (cmd) => {
      if (cmd !== 'git_log') return;
      most = Math.max(most, ++inFlight);
      // Each page comes later than the time pages wait to go into the list together.
      await new Promise((r) => setTimeout(r, LOG_FLUSH_MS + 5));
      inFlight--;
    };
    // What had been asked for when each page reached the list.
    const askedWhenListed: Array<[number, unknown[]]> = [];
    const stop = useGitStore.subscribe((now, before) => {
      if (now.commits.length !== before.commits.length) askedWhenListed.push([now.commits.length, logOffsets()]);
    });
    await git().loadMoreCommits(600);
    stop();
    expect(calls.filter((c) => c.cmd === 'git_log').map((c) => [c.args.offset, c.args.limit])).toEqual([
      [0, 50],
      [50, 200],
      [250, 200],
      [450, 200],
    ]);
    expect(most).toBe(1);
    expect(git().commits.map((c) => c.sha)).toEqual(history(650).map((c) => c.sha));
    expect(askedWhenListed).toEqual([
      [250, [0, 50, 250]],
      [450, [0, 50, 250, 450]],
      [650, [0, 50, 250, 450]],
    ]);
    expect(git()).toMatchObject({ logHasMore: true, logLoading: false });
  });

  // Holds the answer to the page at `offset` until the returned release is called.
  const holdPageAt = (offset: number) => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let reached = false;
    hold = (cmd) => {
      if (cmd !== 'git_log' || calls[calls.length - 1].args.offset !== offset) return undefined;
      reached = true;
      return held;
    };
    return { release, reached: () => reached };
  };
  const recordLengths = () => {
    const lengths: number[] = [];
    const stop = useGitStore.subscribe((now, before) => {
      if (now.commits !== before.commits) lengths.push(now.commits.length);
    });
    return { lengths, stop };
  };
  // A history of 1000 commits is shown and read ahead to row 800, with the page at row 650 held:
  // resolves once that page is asked for (rows 50..649 are read by then).
  const readAheadHeldAt650 = async () => {
    repo.log = history(1000);
    await git().refresh('/w');
    const page = holdPageAt(650);
    const recorded = recordLengths();
    const reading = git().loadMoreCommits(800);
    await vi.waitFor(() => expect(page.reached()).toBe(true));
    return { page, reading, ...recorded };
  };

  it('pages that arrive soon after the last update go into the list together, on a timer and with no frame callbacks', async () => {
    // A hidden view runs no frame callbacks: the list must fill without them.
    vi.stubGlobal('requestAnimationFrame', () => 0);
    try {
      // The first page goes in at once; the next comes right after and waits for the timer,
      // which fires while the page after it is still being read.
      const { page, reading, lengths, stop } = await readAheadHeldAt650();
      expect(lengths).toEqual([250]);
      await vi.waitFor(() => expect(lengths).toEqual([250, 650]));
      expect(git()).toMatchObject({ logLoading: true, logHasMore: true });
      page.release();
      await reading;
      stop();
      // The last page of the chain goes in at once.
      expect(lengths).toEqual([250, 650, 850]);
      expect(git().commits.map((c) => c.sha)).toEqual(history(850).map((c) => c.sha));
      expect(git()).toMatchObject({ logLoading: false, logHasMore: true });
      expect(logOffsets()).toEqual([0, 50, 250, 450, 650]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('pages waiting to go into the list are dropped by a refresh', async () => {
    const { page, reading, lengths, stop } = await readAheadHeldAt650();
    // Rows 250..649 are read and waiting; the list is replaced before they go in.
    repo.log = [entry(999), ...history(1000)];
    hold = null;
    await git().refresh('/w');
    page.release();
    await reading;
    await new Promise((r) => setTimeout(r, 2 * LOG_FLUSH_MS));
    stop();
    expect(lengths).toEqual([250, 50]);
    expect(git().commits.map((c) => c.sha)).toEqual([entry(999), ...history(49)].map((c) => c.sha));
    expect(git()).toMatchObject({ logLoading: false, logHasMore: true });
    await git().loadMoreCommits();
    expect(git().commits).toHaveLength(100);
  });

  it('an ask at the end soon after the last page reads twice as far ahead as the one before, up to 16 times; after a pause once again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    repo.log = history(6000);
    await git().refresh('/w');
    const loaded = [];
    for (let i = 0; i < 6; i++) {
      await git().loadMoreCommits(100);
      loaded.push(git().commits.length);
    }
    vi.advanceTimersByTime(LOG_KEEP_MS);
    await git().loadMoreCommits(100);
    loaded.push(git().commits.length);
    expect(loaded).toEqual([150, 350, 750, 1550, 3150, 4750, 4850]);
    expect(Math.max(...calls.filter((c) => c.cmd === 'git_log').map((c) => c.args.limit as number))).toBe(200);
  });

  it('reading ahead stops at the end of history and asks nothing more after it', async () => {
    repo.log = history(120);
    await git().refresh('/w');
    await git().loadMoreCommits(500);
    expect(logOffsets()).toEqual([0, 50]);
    expect(git()).toMatchObject({ logHasMore: false, logLoading: false });
    expect(git().commits).toHaveLength(120);
    await git().loadMoreCommits(500);
    expect(logOffsets()).toEqual([0, 50]);
  });

  it('a failed page stops the reading ahead; the next ask reads on', async () => {
    repo.log = history(300);
    await git().refresh('/w');
    repo.log = 'log failed';
    await git().loadMoreCommits(150);
    expect(git()).toMatchObject({ error: 'log failed', logLoading: false });
    expect(logOffsets()).toEqual([0, 50]);
    repo.log = history(300);
    await git().loadMoreCommits(150);
    expect(git().commits).toHaveLength(200);
  });

  // A refresh starts the list again from its first page: a page asked for the list before it,
  // whenever its answer comes, is dropped and its reading ahead stops.
  it.each([
    ['a refresh, answered after it', '/w', false],
    ['a refresh, answered while it runs', '/w', true],
    ['a workspace switch, answered after it', '/other', false],
    ['a workspace switch, answered while it runs', '/other', true],
  ])('a page of the old list is dropped after %s', async (_, root, duringRefresh) => {
    repo.log = history(300);
    await git().refresh('/w');
    const gates = new Map<string, () => void>();
    hold = (cmd) => {
      const offset = calls[calls.length - 1].args.offset;
      const key = cmd === 'git_log' && offset !== 0 ? 'page' : cmd === 'git_status' ? 'status' : null;
      return key === null ? undefined : new Promise<void>((r) => gates.set(key, r));
    };
    const reading = git().loadMoreCommits(150);
    await vi.waitFor(() => expect(gates.has('page')).toBe(true));
    // The new history has one commit more on top.
    repo.log = [entry(999), ...history(300)];
    const refreshed = git().refresh(root);
    await vi.waitFor(() => expect(gates.has('status')).toBe(true));
    if (duringRefresh) gates.get('page')!();
    gates.get('status')!();
    await refreshed;
    gates.get('page')!();
    await reading;
    hold = null;
    expect(git().commits.map((c) => c.sha)).toEqual([entry(999), ...history(49)].map((c) => c.sha));
    expect(logOffsets()).toEqual([0, 50, 0]);
    expect(git()).toMatchObject({ currentRoot: root, logLoading: false, logHasMore: true });
    // Nothing is left waiting on the dropped answer: the next ask reads the new list.
    await git().loadMoreCommits();
    expect(git().commits.map((c) => c.sha)).toEqual([entry(999), ...history(99)].map((c) => c.sha));
  });

  it('an ask made while a refresh runs is made again on its first page', async () => {
    repo.log = history(300);
    await git().refresh('/w');
    const gates: Array<() => void> = [];
    hold = (cmd) => (cmd === 'git_status' ? new Promise<void>((r) => gates.push(r)) : undefined);
    const refreshed = git().refresh('/w');
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    void git().loadMoreCommits(100);
    gates[0]();
    await refreshed;
    await vi.waitFor(() => expect(git().logLoading).toBe(false));
    expect(logOffsets()).toEqual([0, 0, 50]);
    expect(git().commits).toHaveLength(150);
  });

  it('an ask made while a refresh fails is not made on a later refresh', async () => {
    repo.log = history(300);
    await git().refresh('/w');
    const gates: Array<() => void> = [];
    hold = (cmd) => (cmd === 'git_status' ? new Promise<void>((_, reject) => gates.push(() => reject(new Error('gone')))) : undefined);
    const refreshed = git().refresh('/w');
    await vi.waitFor(() => expect(gates).toHaveLength(1));
    void git().loadMoreCommits(100);
    gates[0]();
    await refreshed;
    expect(git().error).toBe('gone');
    hold = () => undefined;
    await git().refresh('/w');
    await vi.waitFor(() => expect(git().logLoading).toBe(false));
    expect(logOffsets()).toEqual([0, 0]);
    expect(git().commits).toHaveLength(50);
  });
});

describe('watching', () => {
  it('five changes 100 ms apart cause one refresh, 400 ms after the last', async () => {
    vi.useFakeTimers();
    await git().refresh('/w');
    await git().initExternalWatch();
    await git().initExternalWatch();
    const changed = handlers.get('git://changed')!;
    calls = [];
    for (let i = 0; i < 5; i++) {
      changed(['HEAD']);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(GIT_REFRESH_DELAY_MS - 101);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.filter((c) => c.cmd === 'git_status')).toEqual([{ cmd: 'git_status', args: { root: '/w' } }]);
  });

  it("a stage refreshes once: the watcher's report of the page's own index write starts no second refresh", async () => {
    vi.useFakeTimers();
    repo.status = { files: [{ path: 'a', unstaged: 'M' }], notARepo: false, emptyRepo: false, indexStamp: 'own' };
    await git().refresh('/w');
    await git().initExternalWatch();
    const changed = handlers.get('git://changed')!;
    const statuses = () => calls.filter((c) => c.cmd === 'git_status').length;
    const cases: Array<{ paths: string[]; index?: string; after: number; refreshes: number }> = [
      { paths: ['/w/.git/index'], after: 300, refreshes: 0 },
      { paths: ['/w/.git/index.lock', '/w/.git/index'], after: 300, refreshes: 0 },
      // Staging a changed file also writes its content as a new object.
      { paths: ['/w/.git/index', '/w/.git/objects/3b', '/w/.git/objects/3b/18e512dba79e4c8300dd08aeb37f8e728b8dad'], after: 300, refreshes: 0 },
      { paths: ['/w/.git/index', '/w/.git/objects/3b/tmp_obj_XY12ab'], after: 300, refreshes: 0 },
      // The library writes an object through a temporary file in the objects folder itself.
      { paths: ['/w/.git/index', '/w/.git/index.lock', '/w/.git/objects/ae/c7d8', '/w/.git/objects/tmp_object_git2_b54ac0'], after: 300, refreshes: 0 },
      // Another program wrote the index after the page's write (a `git add` in the terminal):
      // the report names the same files, but the index on disk is another one.
      { paths: ['/w/.git/index'], index: 'theirs', after: 100, refreshes: 1 },
      { paths: ['/w/.git/index.lock', '/w/.git/index', '/w/.git/objects/3b/18e5'], index: 'theirs', after: 0, refreshes: 1 },
      // No index could be read, or a report from a watcher that does not say: never an echo.
      { paths: ['/w/.git/index'], index: '', after: 300, refreshes: 1 },
      // Something besides the index changed: news from outside the page.
      { paths: ['/w/.git/index', '/w/.git/HEAD'], after: 300, refreshes: 1 },
      { paths: ['/w/.git/index', '/w/.git/objects/3b/18e5', '/w/.git/refs/heads/main'], after: 300, refreshes: 1 },
      { paths: ['/w/.git/objects/pack/pack-1.pack'], after: 300, refreshes: 1 },
      // Too late to be the stage's own report.
      { paths: ['/w/.git/index'], after: OWN_WRITE_ECHO_MS + 1, refreshes: 1 },
    ];
    for (const c of cases) {
      await git().stageFile('a');
      calls = [];
      await vi.advanceTimersByTimeAsync(c.after);
      changed({ paths: c.paths, index: c.index ?? 'own' });
      await vi.advanceTimersByTimeAsync(GIT_REFRESH_DELAY_MS + 10);
      expect(statuses(), JSON.stringify(c)).toBe(c.refreshes);
      // Only the first report after a write is its own: the next one is news.
      changed({ paths: ['/w/.git/index'], index: 'own' });
      await vi.advanceTimersByTimeAsync(GIT_REFRESH_DELAY_MS + 10);
      expect(statuses(), JSON.stringify(c)).toBe(c.refreshes + 1);
    }
    // A bare list of paths (no index named) is news too.
    await git().stageFile('a');
    calls = [];
    changed(['/w/.git/index']);
    await vi.advanceTimersByTimeAsync(GIT_REFRESH_DELAY_MS + 10);
    expect(statuses()).toBe(1);
  });

  it("a report that arrives while the stage's refresh still reads the status waits for that status's index", async () => {
    vi.useFakeTimers();
    repo.status = { files: [{ path: 'a', unstaged: 'M' }], notARepo: false, emptyRepo: false, indexStamp: 'before' };
    await git().refresh('/w');
    await git().initExternalWatch();
    const changed = handlers.get('git://changed')!;
    for (const { index, refreshes } of [
      { index: 'after-stage', refreshes: 0 },
      { index: 'after-their-add', refreshes: 1 },
    ]) {
      let release = () => {};
      hold = (cmd) => (cmd === 'git_status' ? new Promise<void>((r) => (release = r)) : undefined);
      repo.status = { files: [{ path: 'a', staged: 'M' }], notARepo: false, emptyRepo: false, indexStamp: 'after-stage' };
      const staged = git().stageFile('a');
      await vi.advanceTimersByTimeAsync(0);
      calls = [];
      changed({ paths: ['/w/.git/index'], index });
      await vi.advanceTimersByTimeAsync(10);
      hold = null;
      release();
      await staged;
      await vi.advanceTimersByTimeAsync(GIT_REFRESH_DELAY_MS + 10);
      expect(calls.filter((c) => c.cmd === 'git_status').length, index).toBe(refreshes);
    }
  });

  it('shows the new status before the counts and the rest arrive', async () => {
    await git().refresh('/w');
    let release = () => {};
    hold = (cmd) => (cmd === 'git_diff_summary' ? new Promise<void>((r) => (release = r)) : undefined);
    repo.status = { files: [{ path: 'a', staged: 'M' }], notARepo: false, emptyRepo: false };
    const done = git().refresh('/w');
    await vi.waitFor(() => expect(git().status.files).toEqual([{ path: 'a', staged: 'M' }]));
    expect(git().loading).toBe(true);
    release();
    await done;
    expect(git().loading).toBe(false);
  });

  it('registers nothing outside the desktop application', async () => {
    delete window.__NORVI__;
    await git().initExternalWatch();
    expect(handlers.size).toBe(0);
  });
});

describe('operations', () => {
  it('stageAll stages every unstaged file in batches, goes on past failures and reports them', async () => {
    const files = Array.from({ length: STAGE_BATCH + 3 }, (_, i) => ({ path: i === 1 ? 'bad1' : i === STAGE_BATCH + 1 ? 'bad2' : `f${i}`, unstaged: 'M' }));
    repo.status = { files: [{ path: 'staged-only', staged: 'M' }, { path: 'conflicted', staged: 'C', unstaged: 'C' }, ...files], notARepo: false, emptyRepo: false };
    repo.conflicts = ['conflicted'];
    await git().refresh('/w');
    calls = [];
    const progress: Array<number | undefined> = [];
    const unsubscribe = useGitStore.subscribe((st) => progress.push(st.stageProgress?.done));
    await expect(git().stageAll()).rejects.toThrow("Couldn't stage 2 files (the others were staged):\nbad1: stage failed\nbad2: stage failed");
    unsubscribe();
    const batches = calls.filter((c) => c.cmd === 'git_stage_paths').map((c) => c.args.paths as string[]);
    expect(batches.map((b) => b.length)).toEqual([STAGE_BATCH, 3]);
    expect(batches.flat()).toEqual(files.map((f) => f.path));
    expect(progress.filter((p) => p !== undefined)).toEqual([0, STAGE_BATCH, STAGE_BATCH + 3]);
    expect(git().stageProgress).toBeNull();
    expect(calls.some((c) => c.cmd === 'git_status')).toBe(true);
  });

  it('a batch refused as a whole counts for each of its files and the next batch still runs', async () => {
    expect(
      stageFailureText([
        ...Array.from({ length: 11 }, (_, i) => ({ path: `p${i}`, error: 'e' })),
      ]).split('\n'),
    ).toEqual(["Couldn't stage 11 files (the others were staged):", ...Array.from({ length: 10 }, (_, i) => `p${i}: e`), '\u2026and 1 more']);
    repo.status = { files: [{ path: 'refused', unstaged: 'M' }, ...Array.from({ length: STAGE_BATCH }, (_, i) => ({ path: `g${i}`, unstaged: 'M' }))], notARepo: false, emptyRepo: false };
    await git().refresh('/w');
    calls = [];
    await expect(git().stageAll()).rejects.toThrow(/^Couldn't stage 500 files \(the others were staged\):\nrefused: index locked\n/);
    expect(calls.filter((c) => c.cmd === 'git_stage_paths')).toHaveLength(2);
  });

  it('stageAll leaves a workspace opened while it ran as the current one', async () => {
    repo.status = { files: [{ path: 'a', unstaged: 'M' }], notARepo: false, emptyRepo: false };
    await git().refresh('/w');
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    hold = (cmd) => (cmd === 'git_stage_paths' ? held : undefined);
    const run = git().stageAll();
    await vi.waitFor(() => expect(calls.some((c) => c.cmd === 'git_stage_paths')).toBe(true));
    hold = null;
    await git().refresh('/other');
    release();
    await run;
    expect(git().currentRoot).toBe('/other');
    expect(calls.filter((c) => c.cmd === 'git_status').map((c) => c.args.root)).toEqual(['/w', '/other']);
  });

  it('keeps the commit message per workspace', () => {
    git().setCommitMessage('/w', 'typed');
    git().setCommitMessage('/other', 'elsewhere');
    expect(git().commitMessages).toEqual({ '/w': 'typed', '/other': 'elsewhere' });
  });

  it('stageAll stages every unstaged file in status order and reports the ones that failed', async () => {
    repo.status = {
      files: [
        { path: 'a', unstaged: 'M' },
        { path: 'b', staged: 'M' },
        { path: 'bad', unstaged: 'A' },
        { path: 'c', unstaged: 'D' },
      ],
      notARepo: false,
      emptyRepo: false,
    };
    await git().refresh('/w');
    calls = [];
    await expect(git().stageAll()).rejects.toThrow("Couldn't stage 1 file (the others were staged):\nbad: stage failed");
    const stages = calls.filter((c) => c.cmd === 'git_stage_paths').flatMap((c) => c.args.paths as string[]);
    expect(stages).toEqual(['a', 'bad', 'c']);
    // The list is refreshed after the run, failures or not.
    expect(calls.findIndex((c) => c.cmd === 'git_status')).toBeGreaterThan(calls.findIndex((c) => c.cmd === 'git_stage_paths'));
  });

  it('stageFile keeps its failure in the store', async () => {
    await git().refresh('/w');
    await git().stageFile('bad');
    expect(git().error).toBe('stage failed');
  });

  it('commit stamps the message only while the stamp is on', async () => {
    await git().refresh('/w');
    useFileStore.setState({ commitStamp: false });
    expect(await git().commit('  as typed\n')).toBe('f'.repeat(40));
    useFileStore.setState({ commitStamp: true, commitStampName: 'Ann' });
    await git().commit('stamped');
    const sent = calls.filter((c) => c.cmd === 'git_commit').map((c) => String(c.args.message));
    expect(sent[0]).toBe('  as typed\n');
    expect(sent[1]).toMatch(/^stamped\n\nNorvi-Reviewed: Ann at \d{1,2} [A-Z][a-z]{2} \d{4}, \d\d:\d\d$/);
  });

  it('commit and abort need a workspace', async () => {
    await expect(git().commit('x')).rejects.toBe('No workspace open');
    await expect(git().abortMerge()).rejects.toBe('No workspace open');
  });

  it('splits staged and unstaged files, a file may be in both', () => {
    const { staged, unstaged } = splitChanges({
      files: [
        { path: 'a', staged: 'A', unstaged: 'M' },
        { path: 'b', unstaged: 'A' },
        { path: 'c', staged: 'D' },
      ],
      notARepo: false,
      emptyRepo: false,
    });
    expect([staged.map((f) => f.path), unstaged.map((f) => f.path)]).toEqual([
      ['a', 'c'],
      ['a', 'b'],
    ]);
  });
});
