// The diff view's bar and single-change actions, with the diff editor replaced
// by a stand-in that reports a fixed list of changes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect } from 'react';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialFileState, useFileStore } from '../stores/fileStore';
import { initialGitState, resetGitPageState, useGitStore } from '../stores/gitStore';
import { installFakeBridge } from '../testing/fakeBridge';
import type { GitFileStatus } from '../git/types';
import type { LineChange } from './changes';
import type { MonacoDiffProps } from './MonacoDiff';
import { DiffView } from './DiffView';

// null: the editor has not finished comparing the texts.
let reported: LineChange[] | null;
let showLine: (line: number) => void;
let work: string;
vi.mock('./MonacoDiff', () => ({
  default: function FakeDiff({ onChanges, onReady, modified }: MonacoDiffProps) {
    useEffect(() => {
      onReady({ revealLine: () => {}, modifiedText: () => modified, showLine: (l) => showLine(l) });
      if (reported !== null) onChanges(reported);
      return () => onReady(null);
      // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);
    return <div data-testid="fake-diff" />;
  },
}));

let calls: Array<[string, Record<string, unknown>]>;
let files: GitFileStatus[];
let failStage: string | null;
let changeOnFailure: boolean;
let merge: boolean;
let eol: boolean;
let extra: Record<string, unknown>;

beforeEach(() => {
  resetGitPageState();
  useUiStore.setState({ ...initialUiState(), workspacePath: '/w', screen: 'workspace' });
  useFileStore.setState(initialFileState());
  useGitStore.setState(initialGitState());
  calls = [];
  showLine = () => {};
  work = 'WORK';
  failStage = null;
  changeOnFailure = false;
  merge = false;
  eol = false;
  extra = {};
  reported = [{ originalStartLineNumber: 4, originalEndLineNumber: 0, modifiedStartLineNumber: 5, modifiedEndLineNumber: 7 }];
  files = [{ path: 'a.ts', staged: 'M', unstaged: 'M' }];
  installFakeBridge((cmd, args) => {
    calls.push([cmd, args]);
    switch (cmd) {
      case 'git_status':
        return { files: structuredClone(files), notARepo: false, emptyRepo: false };
      case 'git_diff_summary':
        return { staged: [{ path: 'a.ts', status: 'M', additions: 2, deletions: 1 }], unstaged: [{ path: 'a.ts', status: 'M', additions: 9, deletions: 9 }] };
      case 'git_diff_file':
        return {
          path: args.path,
          status: 'M',
          original: args.staged ? 'HEAD' : eol ? 'a\nb\n' : 'INDEX',
          modified: args.staged ? 'INDEX' : work,
          isBinary: false,
          ...(eol ? { lineEndingsChanged: true } : {}),
          ...(args.staged ? {} : extra),
        };
      case 'git_merge_in_progress':
        return { inProgress: merge, operation: merge ? 'merge' : null, sourceBranch: null, sourceSummary: null };
      case 'git_stage_lines':
        if (failStage) {
          if (changeOnFailure) work = 'WORK changed meanwhile';
          throw failStage;
        }
        files = [{ path: 'a.ts', staged: 'M' }];
        return 1;
      case 'git_log':
      case 'git_conflicts':
        return [];
      case 'git_branch_info':
        return { branch: 'main', detached: false, ahead: 0, behind: 0, hasUpstream: true };
      default:
        return null;
    }
  });
});
afterEach(() => {
  cleanup();
  delete window.__NORVI__;
});

/** Waits until the stand-in editor has reported its changes. */
async function shown(count: string) {
  await screen.findByTestId('fake-diff');
  await waitFor(() => expect(screen.getByTestId('diff-counter').textContent).toBe(count));
}

const diffCalls = () => calls.filter(([c]) => c === 'git_diff_file').map(([, a]) => a.staged);

describe('diff view', () => {
  it('a file with staged and unstaged changes shows the unstaged diff, Stage and Revert, and the unstaged counts', async () => {
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('1/1');
    expect(diffCalls()).toEqual([false]);
    // The unstaged view compares the work tree with the index, and counts those changes.
    expect(screen.getByTestId('diff-bar').textContent).toMatch(/^Index.*Working Tree\+9 \u22129/);
    await waitFor(() => expect(screen.getByTestId('diff-counter').textContent).toBe('1/1'));
    expect(screen.queryByTestId('diff-unstage-change')).toBeNull();
    expect((screen.getByTestId('diff-stage-change') as HTMLButtonElement).disabled).toBe(false);
  });

  it('staging the only unstaged change sends the ranges and texts, refreshes and turns to the staged diff', async () => {
    files = [{ path: 'a.ts', unstaged: 'M' }];
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('1/1');
    fireEvent.click(screen.getByTestId('diff-stage-change'));
    await screen.findByTestId('diff-unstage-change');
    // Now the staged view: the index against HEAD, with the staged counts.
    expect(screen.getByTestId('diff-bar').textContent).toMatch(/^HEAD.*Index\+2 \u22121/);
    expect(calls.find(([c]) => c === 'git_stage_lines')?.[1]).toEqual({
      root: '/w',
      path: 'a.ts',
      oldStart: 5,
      oldEnd: 4,
      newStart: 5,
      newEnd: 7,
      expectedOld: 'INDEX',
      expectedNew: 'WORK',
    });
    await waitFor(() => expect(diffCalls()).toEqual([false, true]));
  });

  it('a refused stage puts the body into the error state with the back end text and a Reload button', async () => {
    failStage = 'Couldn\'t apply the change: disk full';
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('1/1');
    fireEvent.click(screen.getByTestId('diff-stage-change'));
    expect((await screen.findByTestId('diff-error')).textContent).toBe(`Failed to load diff: ${failStage}`);
    fireEvent.click(screen.getByTestId('diff-reload'));
    await shown('1/1');
    expect(diffCalls()).toEqual([false, false]);
  });

  it('a stale-view refusal of a file that really changed reloads the diff itself and says so', async () => {
    failStage = 'file changed since the diff was loaded \u2014 reload the diff and try again';
    changeOnFailure = true;
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('1/1');
    fireEvent.click(screen.getByTestId('diff-stage-change'));
    expect((await screen.findByTestId('diff-notice')).textContent).toContain('it was reloaded');
    await shown('1/1');
    // One load, one check of the current texts, one reload.
    expect(diffCalls()).toEqual([false, false, false]);
    expect(screen.queryByTestId('diff-error')).toBeNull();
  });

  it('a refusal ending in "reload the diff" for a file that did not change is shown as it is, without the stale notice', async () => {
    failStage = 'Couldn\'t find that change anymore \u2014 reload the diff and try again';
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('1/1');
    fireEvent.click(screen.getByTestId('diff-stage-change'));
    expect((await screen.findByTestId('diff-error')).textContent).toBe(`Failed to load diff: ${failStage}`);
    expect(screen.queryByTestId('diff-notice')).toBeNull();
  });

  it('says the changes are being computed until the editor reports them', async () => {
    reported = null;
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await screen.findByTestId('fake-diff');
    expect(screen.getByTestId('diff-counter').textContent).toBe('Computing changes\u2026');
    expect((screen.getByTestId('diff-stage-change') as HTMLButtonElement).disabled).toBe(true);
  });

  it('line endings that changed are named, and the whole file can be reverted or staged from the view', async () => {
    eol = true;
    reported = [];
    work = 'a\r\nb\r\n';
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('0/0');
    expect(screen.getByTestId('diff-line-endings').textContent).toContain('Line endings changed (LF \u2192 CRLF)');
    fireEvent.click(screen.getByTestId('diff-revert-file'));
    await waitFor(() => expect(calls.some(([c]) => c === 'git_discard_lines')).toBe(true));
    expect(calls.find(([c]) => c === 'git_discard_lines')?.[1]).toEqual({
      root: '/w',
      path: 'a.ts',
      startLine: 1,
      endLine: 3,
      originalStartLine: 1,
      originalEndLine: 3,
      workContent: 'a\r\nb\r\n',
      baseContent: 'a\nb\n',
    });
    await shown('0/0');
    fireEvent.click(screen.getByTestId('diff-stage-whole-file'));
    await waitFor(() => expect(calls.some(([c, a]) => c === 'git_stage' && a.path === 'a.ts')).toBe(true));
  });

  // Changes that the editor's lines cannot show: named over the diff, with the whole-file actions.
  it.each([
    ['a byte order mark added', '\ufeffINDEX', {}, 'A byte order mark (BOM) was added', true],
    ['the executable bit set', 'INDEX', { oldMode: 0o100644, newMode: 0o100755 }, 'File mode changed (100644 \u2192 100755)', false],
  ])('%s is named and the file can be acted on whole', async (_name, text, more, says, revertable) => {
    reported = [];
    work = text;
    extra = more;
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('0/0');
    expect(screen.getByTestId('diff-line-endings').textContent).toContain(says);
    expect(screen.queryByTestId('diff-revert-file') !== null).toBe(revertable);
    fireEvent.click(screen.getByTestId('diff-stage-whole-file'));
    await waitFor(() => expect(calls.some(([c, a]) => c === 'git_stage' && a.path === 'a.ts')).toBe(true));
  });

  it('texts changed from outside are reloaded after the next refresh of the repository', async () => {
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('1/1');
    work = 'WORK edited elsewhere';
    await useGitStore.getState().refresh('/w');
    await waitFor(() => expect(diffCalls()).toEqual([false, false, false]));
    await shown('1/1');
    expect(calls.filter(([c]) => c === 'git_diff_file')).toHaveLength(3);
  });

  it('an untracked file offers Stage file, which stages it whole', async () => {
    files = [{ path: 'a.ts', unstaged: 'A' }];
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('1/1');
    expect(screen.queryByTestId('diff-stage-change')).toBeNull();
    fireEvent.click(screen.getByTestId('diff-stage-file'));
    await waitFor(() => expect(calls.some(([c, a]) => c === 'git_stage' && a.path === 'a.ts')).toBe(true));
    fireEvent.click(screen.getByTestId('diff-reset-file'));
    expect(screen.getByRole('dialog').textContent).toContain('"a.ts" is a new file \u2014 resetting will delete it permanently.');
  });

  it('a finding line of the staged text is carried to the working-tree side of the unstaged diff', async () => {
    const shownLines: number[] = [];
    showLine = (l) => shownLines.push(l);
    await useGitStore.getState().refresh('/w');
    useUiStore.getState().openDiff('a.ts', 10, true);
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('1/1');
    // Three lines were inserted after index line 4: index line 10 is working-tree line 13.
    await waitFor(() => expect(shownLines).toEqual([13]));
    useUiStore.getState().openDiff('a.ts', 10);
    await waitFor(() => expect(shownLines).toEqual([13, 10]));
  });

  it('in Conflict Mode staging is locked with its tooltip while Revert stays usable', async () => {
    merge = true;
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'a.ts' }} />);
    await shown('1/1');
    const stage = screen.getByTestId('diff-stage-change');
    expect((stage as HTMLButtonElement).disabled).toBe(true);
    expect(stage.getAttribute('title')).toBe('Conflict Mode is on \u2014 resolve the conflicts first (staging is locked for safety)');
    expect((screen.getByTestId('diff-revert-change') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a file that became clean says so, with nothing left to step through or act on', async () => {
    files = [];
    reported = [];
    await useGitStore.getState().refresh('/w');
    render(<DiffView tab={{ kind: 'diff', path: 'gone.ts' }} />);
    expect((await screen.findByTestId('diff-clean')).textContent).toBe('No changes left in this file \u2014 nothing to stage or unstage.');
    for (const id of ['diff-counter', 'diff-unstage-change', 'diff-stage-change', 'diff-revert-change', 'fake-diff'])
      expect(screen.queryByTestId(id)).toBeNull();
    // Changed again: the diff is back.
    files = [{ path: 'gone.ts', unstaged: 'M' }];
    reported = [{ originalStartLineNumber: 1, originalEndLineNumber: 1, modifiedStartLineNumber: 1, modifiedEndLineNumber: 1 }];
    await useGitStore.getState().refresh('/w');
    await shown('1/1');
    expect(screen.queryByTestId('diff-clean')).toBeNull();
  });

  it('a UTF-8 text that holds U+FFFD itself is shown as a diff', async () => {
    installFakeBridge((cmd) =>
      cmd === 'git_diff_commit_file' ? { path: 'x', status: 'M', original: 'a\ufffd', modified: 'b', isBinary: false } : null,
    );
    render(<DiffView tab={{ kind: 'commitDiff', path: 'x', toSha: 'abcdef0123456789', fromSha: null }} />);
    expect(await screen.findByTestId('fake-diff')).toBeTruthy();
    expect(screen.queryByTestId('diff-non-utf8')).toBeNull();
  });

  it('bytes that are not UTF-8 show the notice instead of the editor', async () => {
    installFakeBridge((cmd) =>
      cmd === 'git_diff_commit_file' ? { path: 'x', status: 'M', original: 'a\ufffd', modified: 'b', isBinary: false, notUtf8: true } : null,
    );
    render(<DiffView tab={{ kind: 'commitDiff', path: 'x', toSha: 'abcdef0123456789', fromSha: null }} />);
    expect((await screen.findByTestId('diff-non-utf8')).textContent).toBe('This file is not UTF-8 text');
    expect(screen.getByTestId('diff-bar').textContent).toContain('abcdef0^\u27f7abcdef0');
  });
});
