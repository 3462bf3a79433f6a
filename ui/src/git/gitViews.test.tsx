// Rules of the popover, the review panel and the history list that are easy to get wrong.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialFileState, useFileStore } from '../stores/fileStore';
import { initialGitState, resetGitPageState, useGitStore } from '../stores/gitStore';
import { installFakeBridge } from '../testing/fakeBridge';
import type { GitLogEntry } from './types';
import { GitPopover } from './GitPopover';
import { CHANGE_ROW_PX, ReviewPanel, pushState } from './ReviewPanel';
import { HISTORY_ROW_PX, HistoryList, READ_AHEAD_ROWS, historyMenuItems } from './HistoryList';
import { rowWindow } from '../components/visibleRows';
import { BranchButton, BranchChip } from './BranchChip';
import { CommitView } from './CommitViews';

let calls: Array<[string, Record<string, unknown>]>;
let pending: Array<() => void>;
let inMerge: boolean;
let conflicted: string[];
let log: GitLogEntry[];
// More changed files than the two of the usual status, when set: "f0.txt", "f1.txt", ...
let manyChanges: number;
let stagedMany: Set<string>;

beforeEach(() => {
  resetGitPageState();
  useUiStore.setState({ ...initialUiState(), workspacePath: '/w', screen: 'workspace' });
  useFileStore.setState(initialFileState());
  useGitStore.setState({ ...initialGitState(), currentRoot: '/w' });
  calls = [];
  pending = [];
  inMerge = false;
  conflicted = [];
  log = [];
  manyChanges = 0;
  stagedMany = new Set();
  installFakeBridge(async (cmd, args) => {
    calls.push([cmd, args]);
    switch (cmd) {
      case 'git_list_branches':
        return [
          { name: 'main', isHead: true, isRemote: false },
          { name: 'origin/feature', isHead: false, isRemote: true },
        ];
      case 'git_fetch':
        await new Promise<void>((r) => pending.push(r));
        return { ok: true, message: 'Up to date.' };
      case 'git_pull':
        inMerge = true;
        return { ok: true, message: 'Pulled.' };
      case 'git_merge_in_progress':
        return { inProgress: inMerge, operation: inMerge ? 'merge' : null, sourceBranch: null, sourceSummary: null };
      case 'git_status':
        if (manyChanges > 0) {
          const files = Array.from({ length: manyChanges }, (_, i) => `f${i}.txt`).map((path) =>
            stagedMany.has(path) ? { path, staged: 'M' } : { path, unstaged: 'M' },
          );
          return { files, notARepo: false, emptyRepo: false };
        }
        return { files: [{ path: 'new.txt', unstaged: 'A' }, { path: 'b.txt', staged: 'A', unstaged: 'M' }], notARepo: false, emptyRepo: false };
      case 'git_diff_summary':
        return { staged: [], unstaged: [] };
      case 'git_branch_info':
        return { branch: 'main', detached: false, ahead: 0, behind: 0, hasUpstream: true };
      case 'git_conflicts':
        return conflicted.map((path) => ({ path, conflictType: 'content', binary: false }));
      case 'git_stage':
        stagedMany.add(args.path as string);
        if (conflicted.includes(args.path as string))
          throw `${String(args.path)} still holds conflict markers (<<<<<<< ======= >>>>>>>) \u2014 remove them first`;
        return null;
      case 'git_log': {
        const { offset, limit } = args as { offset: number; limit: number };
        return log.slice(offset, offset + limit);
      }
      case 'git_commit':
        await new Promise<void>((r) => pending.push(r));
        return 'f'.repeat(40);
      default:
        return null;
    }
  });
});
afterEach(() => {
  cleanup();
  delete window.__NORVI__;
});

const count = (cmd: string) => calls.filter(([c]) => c === cmd).length;

describe('git popover', () => {
  it('two quick clicks on Fetch run one fetch', async () => {
    render(<GitPopover onClose={() => {}} />);
    fireEvent.click(screen.getByTestId('git-fetch'));
    fireEvent.click(screen.getByTestId('git-fetch'));
    await waitFor(() => expect(pending).toHaveLength(1));
    pending[0]();
    expect((await screen.findByTestId('git-popover-result')).textContent).toBe('Up to date.');
    expect(count('git_fetch')).toBe(1);
  });

  it('a pull that ends in conflicts shows the conflict result in the danger colour', async () => {
    render(<GitPopover onClose={() => {}} />);
    fireEvent.click(screen.getByTestId('git-pull'));
    const result = await screen.findByTestId('git-popover-result');
    expect(result.textContent).toContain('That action ran into conflicts');
    expect(result.className).toContain('text-danger');
    await waitFor(() => expect(useGitStore.getState().mergeInfo.inProgress).toBe(true));
  });

  it('Escape first hides the new-branch field, then closes; a blank name creates nothing', async () => {
    const onClose = vi.fn();
    render(<GitPopover onClose={onClose} />);
    fireEvent.click(screen.getByTestId('git-new-branch'));
    const input = screen.getByTestId('git-new-branch-input');
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(count('git_create_branch')).toBe(0);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('git-new-branch-input')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('marks the remote branch and keeps the current one unclickable', async () => {
    render(<GitPopover onClose={() => {}} />);
    await waitFor(() => expect(screen.getAllByTestId('git-branch-row')).toHaveLength(2));
    const [head, remote] = screen.getAllByTestId('git-branch-row') as HTMLButtonElement[];
    expect(head.disabled).toBe(true);
    expect(remote.textContent).toContain('server');
  });
});

describe('review panel', () => {
  it.each([
    [{ detached: true, ahead: 3, hasUpstream: true }, false, "You're looking at an old commit, not a branch \u2014 switch back to a branch first, then push", true],
    [{ detached: false, ahead: 3, hasUpstream: true }, true, 'Conflict Mode is on \u2014 finish the merge first (Push is locked for safety)', true],
    [{ detached: false, ahead: 0, hasUpstream: true }, false, 'Nothing to push \u2014 all your commits are on the server already', true],
    [{ detached: false, ahead: 1, hasUpstream: true }, false, 'Upload 1 commit to the server', false],
    [{ detached: false, ahead: 2, hasUpstream: true }, false, 'Upload 2 commits to the server', false],
    [{ detached: false, ahead: 0, hasUpstream: false }, false, 'Upload your commits to the server \u2014 the first push also links this branch to it', false],
  ])('push %o merge=%s', (info, merge, title, locked) => {
    expect(pushState({ branch: 'main', behind: 0, ...info }, merge)).toEqual({ title, locked });
  });

  it('asks before resetting and says a file HEAD lacks is deleted, from either list', async () => {
    render(<ReviewPanel />);
    await waitFor(() => expect(screen.getAllByTestId('change-row')).toHaveLength(3));
    const [stagedB, newFile, changedB] = screen.getAllByTestId('change-row');
    expect(stagedB.textContent).toContain('b.txt');
    fireEvent.click(newFile.querySelector('[title^="Reset"]')!);
    expect(screen.getByRole('dialog').textContent).toContain('"new.txt" is a new file \u2014 resetting will delete it permanently.');
    fireEvent.click(screen.getByTestId('confirm-cancel'));
    // b.txt was added to the index and changed again: HEAD has no version, so reset deletes it.
    fireEvent.click(changedB.querySelector('[title^="Reset"]')!);
    expect(screen.getByRole('dialog').textContent).toContain('"b.txt" is a new file \u2014 resetting will delete it permanently.');
    fireEvent.click(screen.getByTestId('confirm-ok'));
    await waitFor(() => expect(calls.some(([c, a]) => c === 'git_discard_file' && a.path === 'b.txt')).toBe(true));
  });

  it('draws only the rows in view of 1,200 changes, follows a scroll, and moves a staged row', async () => {
    manyChanges = 1200;
    render(
      <div data-testid="scroller" style={{ overflowY: 'auto', height: 600 }}>
        <ReviewPanel />
      </div>,
    );
    await waitFor(() => expect(screen.getAllByTestId('change-row').length).toBeGreaterThan(0));
    const paths = () => screen.getAllByTestId('change-row').map((r) => r.textContent!.replace(/M$/, ''));
    expect(paths().length).toBeLessThan(80);
    expect(paths()[0]).toBe('f0.txt');
    // Scrolled to the middle: the rows there are drawn, not those at the top.
    const scroller = screen.getByTestId('scroller');
    // No layout here: what is inside the box moves up as far as the box is scrolled.
    const place = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return new DOMRect(0, this === scroller ? 0 : -scroller.scrollTop, 100, 100);
    });
    Object.defineProperty(scroller, 'scrollTop', { value: 600 * CHANGE_ROW_PX, configurable: true });
    fireEvent.scroll(scroller);
    await waitFor(() => expect(paths()).toContain('f600.txt'));
    expect(paths()).not.toContain('f0.txt');
    expect(paths().length).toBeLessThan(80);
    // Staged from its row: it leaves the changes and heads the staged list.
    const row = screen.getAllByTestId('change-row').find((r) => r.textContent!.startsWith('f600.txt'))!;
    fireEvent.click(row.querySelector('[title="Stage"]')!);
    Object.defineProperty(scroller, 'scrollTop', { value: 0, configurable: true });
    fireEvent.scroll(scroller);
    await waitFor(() => expect(screen.getByText(/^Staged/i).textContent).toMatch(/1/));
    await waitFor(() => expect(paths()[0]).toBe('f600.txt'));
    expect(paths().filter((p) => p === 'f600.txt')).toHaveLength(1);
    place.mockRestore();
  });

  it('in Conflict Mode a conflicted file is listed once, and Stage All and the row buttons are locked', async () => {
    inMerge = true;
    conflicted = ['b.txt'];
    render(<ReviewPanel />);
    await waitFor(() => expect(screen.getAllByTestId('conflict-row')).toHaveLength(1));
    expect(screen.getAllByTestId('change-row').map((r) => r.textContent)).toEqual([expect.stringContaining('new.txt')]);
    const stageAll = screen.getByTestId('stage-all') as HTMLButtonElement;
    expect(stageAll.disabled).toBe(true);
    expect(stageAll.title).toBe('Conflict Mode is on \u2014 resolve the conflicts first (staging is locked for safety)');
    expect((screen.getByTestId('change-row').querySelector('[title^="Conflict Mode"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('the escape hatch shows the refusal of a file that still holds markers, naming it', async () => {
    inMerge = true;
    conflicted = ['b.txt'];
    render(<ReviewPanel />);
    await waitFor(() => expect(screen.getAllByTestId('conflict-row')).toHaveLength(1));
    fireEvent.click(screen.getByTestId('conflict-row').querySelector('[title^="Stage as resolved"]')!);
    expect((await screen.findByTestId('review-action-error')).textContent).toBe(
      'b.txt still holds conflict markers (<<<<<<< ======= >>>>>>>) \u2014 remove them first',
    );
  });

  it('an action error stays through refreshes that find the same state and goes once that state is gone', async () => {
    inMerge = true;
    conflicted = ['b.txt'];
    render(<ReviewPanel />);
    await waitFor(() => expect(screen.getAllByTestId('conflict-row')).toHaveLength(1));
    fireEvent.click(screen.getByTestId('conflict-row').querySelector('[title^="Stage as resolved"]')!);
    await screen.findByTestId('review-action-error');
    await act(() => useGitStore.getState().refresh('/w'));
    expect(screen.getByTestId('review-action-error')).toBeTruthy();
    // Resolved in the terminal: the refusal no longer describes anything.
    conflicted = [];
    await act(() => useGitStore.getState().refresh('/w'));
    expect(screen.queryByTestId('review-action-error')).toBeNull();
  });

  it('keeps the typed commit message when the panel is shown again', async () => {
    const first = render(<ReviewPanel />);
    fireEvent.change(screen.getByTestId('commit-message'), { target: { value: 'half a thought' } });
    first.unmount();
    render(<ReviewPanel />);
    expect((screen.getByTestId('commit-message') as HTMLTextAreaElement).value).toBe('half a thought');
  });

  it('a commit clears the message it committed, not one typed while it ran', async () => {
    render(<ReviewPanel />);
    const box = () => screen.getByTestId('commit-message') as HTMLTextAreaElement;
    fireEvent.change(box(), { target: { value: 'first' } });
    fireEvent.click(screen.getByTestId('commit-button'));
    await waitFor(() => expect(pending).toHaveLength(1));
    fireEvent.change(box(), { target: { value: 'second' } });
    await act(async () => pending.shift()!());
    await waitFor(() => expect((screen.getByTestId('commit-button') as HTMLButtonElement).disabled).toBe(false));
    expect(calls.find(([c]) => c === 'git_commit')![1].message).toContain('first');
    expect(box().value).toBe('second');
    fireEvent.click(screen.getByTestId('commit-button'));
    await waitFor(() => expect(pending).toHaveLength(1));
    await act(async () => pending.shift()!());
    await waitFor(() => expect(box().value).toBe(''));
  });

  it('Commit is locked during a merge whatever the message', async () => {
    inMerge = true;
    render(<ReviewPanel />);
    await waitFor(() => expect(useGitStore.getState().mergeInfo.inProgress).toBe(true));
    fireEvent.change(screen.getByTestId('commit-message'), { target: { value: 'msg' } });
    const commit = screen.getByTestId('commit-button') as HTMLButtonElement;
    expect(commit.disabled).toBe(true);
    expect(commit.title).toBe('Conflict Mode is on \u2014 resolve the conflicts first (Commit is locked for safety)');
  });
});

describe('history menu', () => {
  const commit = (sha: string) => ({ sha, shortSha: sha.slice(0, 7) }) as GitLogEntry;
  const ops = { open() {}, copy() {}, compare() {}, setBase() {} };
  const labels = (base: string | null, sha: string) => historyMenuItems(commit(sha), base, ops).map((i) => i.label);

  it('offers select, clear or compare by the chosen base', () => {
    expect(labels(null, 'a'.repeat(40))).toEqual(['Open Commit', 'Copy Commit SHA', 'Select for Compare']);
    expect(labels('a'.repeat(40), 'a'.repeat(40))[2]).toBe('Clear Compare Selection');
    expect(labels('a'.repeat(40), 'b'.repeat(40))[2]).toBe('Compare with aaaaaaa \u2192 bbbbbbb');
  });
});

describe('history list', () => {
  const entry = (i: number): GitLogEntry => ({
    sha: i.toString(16).padStart(40, '0'),
    shortSha: i.toString(16).padStart(7, '0'),
    message: `c${i}`,
    summary: `c${i}`,
    author: 'A',
    time: 1_600_000_000 - i * 3600,
    parentCount: 1,
    isMerge: false,
    filesChanged: 1,
    additions: 1,
    deletions: 0,
  });

  it('a merge row shows no counts, as its commit tab lists no files; a plain row keeps them', () => {
    useUiStore.setState({ workspacePath: null });
    const merge = { ...entry(1), isMerge: true, parentCount: 2, additions: 1, deletions: 1 };
    useGitStore.setState({ commits: [merge, { ...entry(2), additions: 3, deletions: 2 }] });
    render(<HistoryList />);
    const [mergeRow, plainRow] = screen.getAllByTestId('commit-row');
    expect(mergeRow.textContent).not.toMatch(/\+1/);
    expect(plainRow.textContent).toContain('+3');
  });

  it('a merge commit tab shows no counts, as its row does; a plain commit tab keeps them', async () => {
    // The back end lists no files for a merge: any figure above the notice would be false.
    const shown = {
      [entry(1).sha]: { ...entry(1), isMerge: true, parentCount: 2, files: [] },
      [entry(2).sha]: { ...entry(2), files: [{ path: 'a.txt', status: 'M', additions: 3, deletions: 2 }] },
    };
    installFakeBridge(async (cmd, args) => (cmd === 'git_show' ? shown[args.sha as string] : null));
    const { unmount } = render(<CommitView sha={entry(1).sha} />);
    await screen.findByTestId('merge-notice');
    const mergeHead = screen.getByTestId('commit-view').textContent ?? '';
    expect(mergeHead).not.toMatch(/\+0|files?\b/);
    unmount();
    render(<CommitView sha={entry(2).sha} />);
    await screen.findByTestId('commit-file-row');
    expect(screen.getByTestId('commit-view').textContent).toMatch(/\+3.*1 file/);
  });

  it('draws only the rows in view of 10,000 and appends a page without drawing loaded rows again', () => {
    useUiStore.setState({ workspacePath: null });
    useGitStore.setState({ commits: Array.from({ length: 10_000 }, (_, i) => entry(i)), logHasMore: true });
    // Every date drawn reads the formatter's format.
    const format = vi.spyOn(Intl.DateTimeFormat.prototype as unknown as { format: object }, 'format', 'get');
    render(<HistoryList />);
    const rows = screen.getAllByTestId('commit-row');
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(60);
    expect(screen.getByTestId('history-rows').style.height).toBe(`${10_000 * HISTORY_ROW_PX}px`);
    format.mockClear();
    act(() => useGitStore.setState((st) => ({ commits: [...st.commits, ...Array.from({ length: 50 }, (_, i) => entry(10_000 + i))] })));
    expect(format).not.toHaveBeenCalled();
    expect(screen.getAllByTestId('commit-row')[0]).toBe(rows[0]);
    format.mockRestore();
  });

  it('a scroll near the end reads the pages ahead of it one after another', async () => {
    useUiStore.setState({ workspacePath: null });
    log = Array.from({ length: 1_000 }, (_, i) => entry(i));
    useGitStore.setState({ commits: log.slice(0, 50), logHasMore: true });
    render(
      <div style={{ overflowY: 'auto', height: 400 }}>
        <HistoryList />
      </div>,
    );
    // The box has no layout here: every scroll is near the end. The second comes while the
    // first rows ahead are still being read: it reads twice as far.
    const box = screen.getByTestId('history-list').parentElement!;
    fireEvent.scroll(box);
    fireEvent.scroll(box);
    await waitFor(() => expect(useGitStore.getState().logLoading).toBe(false));
    const reads = calls.filter(([cmd]) => cmd === 'git_log').map(([, a]) => [a.offset, a.limit]);
    expect(reads).toEqual([
      [50, READ_AHEAD_ROWS],
      [50 + READ_AHEAD_ROWS, READ_AHEAD_ROWS],
    ]);
    expect(useGitStore.getState().commits).toHaveLength(50 + 2 * READ_AHEAD_ROWS);
  });

  it.each([
    [0, 800, 0, { first: 0, end: 29 }],
    [44 * 100, 440, 0, { first: 90, end: 120 }],
    [44 * 100 + 60, 440, 60, { first: 90, end: 120 }],
    [44 * 9_995, 440, 0, { first: 9_985, end: 10_000 }],
  ])('scrollTop %i, height %i, list top %i draws %o', (scrollTop, height, listTop, rows) => {
    expect(rowWindow(10_000, HISTORY_ROW_PX, scrollTop, height, listTop)).toEqual(rows);
  });
});

describe('branch chips', () => {
  it('the status bar adds "*" and the upstream counts; the title chip shows the label; neither for a plain folder', async () => {
    useGitStore.setState({
      status: { files: [{ path: 'a', unstaged: 'M' }], notARepo: false, emptyRepo: false },
      branchInfo: { branch: null, detached: true, ahead: 2, behind: 1, hasUpstream: true },
    });
    const { rerender } = render(
      <>
        <BranchChip />
        <BranchButton />
      </>,
    );
    expect(screen.getByTestId('title-branch-chip').textContent).toBe('detached HEAD');
    expect(screen.getByTestId('status-branch').textContent).toBe('detached HEAD* \u21912 \u21931');
    useGitStore.setState({ status: { files: [], notARepo: true, emptyRepo: false } });
    rerender(<BranchButton />);
    expect(screen.queryByTestId('status-branch')).toBeNull();
    expect(screen.queryByTestId('title-branch-chip')).toBeNull();
  });
});
