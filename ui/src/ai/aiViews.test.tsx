// Render tests for the assistant's views where a rule is easy to get wrong.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialGitState, useGitStore } from '../stores/gitStore';
import { initialFileState, useFileStore } from '../stores/fileStore';
import { useLlmConfigStore } from './llmStore';
import { defaultSettings } from './llmSettings';
import { useFindingsStore } from './review/findingsStore';
import { useResolutionStore } from './merge/resolutionStore';
import { FindingsPanel, F } from './review/FindingsPanel';
import { LlmSection } from './LlmSection';
import { ResolutionDialog, R } from './merge/ResolutionDialog';
import { MergeBanner, B } from './merge/MergeBanner';
import { installAiBridge, quietGit, removeBridge, type Call, type Handler } from './testBridge';
import { installKeys } from '../keys/install';

vi.mock('../editor/CodeEditor', () => ({
  default: ({ value, onChange }: { value: string; onChange?: (t: string) => void }) => (
    <div className="monaco-editor">
      <textarea data-testid="proposal-editor" value={value} onChange={(e) => onChange?.(e.target.value)} />
    </div>
  ),
}));

const usable = { ...defaultSettings(), baseUrl: 'http://x', model: 'm' };
let calls: Call[];
let handle: Handler;

beforeEach(() => {
  useUiStore.setState({ ...initialUiState(), workspacePath: '/w', screen: 'workspace' });
  useGitStore.setState({ ...initialGitState(), currentRoot: '/w' });
  useFileStore.setState(initialFileState());
  useLlmConfigStore.setState({ config: usable, configLoaded: true });
  useFindingsStore.setState({ findings: [], running: false, phase: null, error: null, session: 0, coverage: null });
  useResolutionStore.getState().reset();
  handle = () => null;
  calls = installAiBridge((cmd, args, send) => handle(cmd, args, send));
});

afterEach(() => {
  cleanup();
  removeBridge();
});

describe('FindingsPanel', () => {
  it('a partial review says so above its findings and lists every file left out', () => {
    const leftOut = Array.from({ length: 30 }, (_, i) => `skipped/f${i}.ts`);
    useFindingsStore.setState({ coverage: { whole: 5, partial: 'big.ts', leftOut, staged: 36 } });
    render(<FindingsPanel />);
    const note = screen.getByTestId('findings-coverage');
    expect(note.textContent).toContain('only 5 of 36 staged files and part of big.ts reach the model; 30 files not reviewed.');
    expect(screen.getByText(F.leftOut(30))).toBeTruthy();
    expect(leftOut.every((p) => screen.getByTitle(p))).toBe(true);
  });

  it('asks for a provider while the settings lack a model', () => {
    useLlmConfigStore.setState({ config: { ...usable, model: '' } });
    render(<FindingsPanel />);
    fireEvent.click(screen.getByText(F.openSettings));
    expect(useUiStore.getState()).toMatchObject({ settingsOpen: true, settingsSection: 'llm' });
  });

  it('counts only open findings and opens a diff for status files, the file otherwise', () => {
    useGitStore.setState({ status: { files: [{ path: 'a.ts', staged: 'M' }], notARepo: false, emptyRepo: false } });
    useFindingsStore.setState({
      findings: [
        { id: '1', done: false, category: 'bug', title: 'In staged file', file: 'a.ts', line: 3 },
        { id: '2', done: true, category: 'bug', title: 'Ticked', file: 'a.ts' },
        { id: '3', done: false, category: 'risk', title: 'Elsewhere', file: 'lib/b.ts', line: 9, detail: '**bold** <img src=x onerror=alert(1)>' },
        { id: '4', done: false, category: 'human-review', title: 'Line only', line: 7 },
      ],
    });
    render(<FindingsPanel />);
    expect(screen.getByText('3 open \u00b7 1 closed')).toBeTruthy();
    expect(screen.getByText('Bug \u00b7 1')).toBeTruthy();
    expect(screen.getByText('Closed \u00b7 1')).toBeTruthy();
    expect(screen.queryByText('Ticked')).toBeNull();

    const locations = screen.getAllByTestId('finding-location');
    expect(locations.map((l) => [l.textContent, l.getAttribute('title')])).toEqual([
      ['a.ts:3', F.openDiff],
      ['lib/b.ts:9', F.openFile],
      [':7', F.openFile],
    ]);
    fireEvent.click(locations[2]);
    expect(useUiStore.getState().revealLineRequest).toBeNull();
    fireEvent.click(locations[0]);
    expect(useUiStore.getState().tabsByArea.review.openTabs).toEqual([{ kind: 'diff', path: 'a.ts' }]);
    fireEvent.click(locations[1]);
    expect(useUiStore.getState().tabsByArea.editor.openTabs).toEqual([{ kind: 'file', path: 'lib/b.ts' }]);
    expect(useUiStore.getState().revealLineRequest).toMatchObject({ path: 'lib/b.ts', line: 9 });

    // Model text goes through the Markdown renderer, which escapes raw markup.
    const card = screen.getByText('Elsewhere').closest('[data-testid="finding-card"]')!;
    expect(card.querySelector('strong')?.textContent).toBe('bold');
    expect(card.querySelector('img')).toBeNull();
  });

  it('a re-run needing 25 chunks asks first and then runs with permission', async () => {
    const diff = Array.from({ length: 25 }, (_, i) => `diff --git a/f${i} b/f${i}\n+++ b/f${i}\n@@ -1 +1 @@\n+x\n`).join('');
    handle = (cmd) => (cmd === 'git_staged_diff' ? diff : cmd === 'chat_send' ? '{"findings": []}' : null);
    render(<FindingsPanel />);
    fireEvent.click(screen.getByText(F.rerun));
    await screen.findByText(F.largeMessage(25));
    fireEvent.click(screen.getByText(F.largeConfirm));
    await waitFor(() => expect(calls.filter((c) => c.cmd === 'chat_send')).toHaveLength(25));
    await waitFor(() => expect(useFindingsStore.getState().running).toBe(false));
    expect(screen.getByText(F.empty)).toBeTruthy();
  });
});

describe('LlmSection', () => {
  it('keeps Test disabled without a base address or model, even with a key', () => {
    useLlmConfigStore.setState({ config: { ...usable, model: '', apiKey: 'sk-x' } });
    render(<LlmSection />);
    expect((screen.getByTestId('llm-test') as HTMLButtonElement).disabled).toBe(true);
  });

  it('saves a turn limit of 101 as typed and shows the back end refusal under the row', async () => {
    handle = (cmd) => {
      if (cmd === 'llm_test_connection') throw 'max_turns must not exceed 100';
      return null;
    };
    render(<LlmSection />);
    fireEvent.change(screen.getByLabelText('Max tool turns'), { target: { value: '101' } });
    await waitFor(() => expect(useLlmConfigStore.getState().config!.guards.maxTurns).toBe(101));
    fireEvent.click(screen.getByTestId('llm-test'));
    expect((await screen.findByTestId('llm-test-result')).textContent).toBe('max_turns must not exceed 100');
    const test = calls.find((c) => c.cmd === 'llm_test_connection')!;
    expect(test.args).toMatchObject({ config: { guards: { maxTurns: 101 } } });
    const set = calls.filter((c) => c.cmd === 'plugin:store|set');
    expect(set.every((c) => !('apiKey' in (c.args.value as object)))).toBe(true);
  });

  it('a value typed and not yet saved is saved when the dialog closes without a blur; nothing typed saves nothing', async () => {
    useLlmConfigStore.setState({ config: { ...usable }, configLoaded: true });
    handle = () => null;
    const first = render(<LlmSection />);
    first.unmount();
    expect(calls.some((c) => c.cmd === 'plugin:store|set')).toBe(false);
    const second = render(<LlmSection />);
    fireEvent.change(screen.getByLabelText('Model'), { target: { value: 'typed-model' } });
    second.unmount();
    await waitFor(() => expect(useLlmConfigStore.getState().config!.model).toBe('typed-model'));
  });

  it('choosing another API format empties the key', () => {
    useLlmConfigStore.setState({ config: { ...usable, apiKey: 'sk-x' } });
    render(<LlmSection />);
    fireEvent.change(screen.getByLabelText('API Format'), { target: { value: 'anthropic' } });
    expect((screen.getByLabelText('API Key') as HTMLInputElement).value).toBe('');
    expect((screen.getByLabelText('Base URL') as HTMLInputElement).placeholder).toBe('https://api.anthropic.com');
  });
});

describe('ResolutionDialog', () => {
  it('a modify-delete conflict whose incoming side kept the file keeps theirs', async () => {
    const merge = { inProgress: true, operation: 'merge', sourceBranch: 'b', sourceSummary: null, sourceCommit: 'c'.repeat(40) };
    useGitStore.setState({
      mergeInfo: merge,
      conflicts: [{ path: 'src/x.ts', theirs: 't', base: 'b', conflictType: 'modify-delete', binary: false }],
    });
    // The merge goes on after its last conflict is resolved, until it is finished.
    handle = (cmd) => (cmd === 'git_merge_in_progress' ? merge : quietGit(cmd));
    useUiStore.getState().openResolution('src/x.ts');
    render(<ResolutionDialog />);
    expect(await screen.findByText('\u2022 The incoming work modified src/x.ts')).toBeTruthy();
    fireEvent.click(screen.getByText(R.keepModified));
    await waitFor(() => expect(calls.find((c) => c.cmd === 'git_resolve_side')?.args).toEqual({ root: '/w', path: 'src/x.ts', side: 'theirs' }));
    await waitFor(() => expect(useUiStore.getState().resolutionPath).toBeNull());
    expect(useResolutionStore.getState().records.get('src/x.ts')).toMatchObject({ status: 'accepted', approvedBy: 'local user' });
  });

  it('editing the proposal back to the proposed text clears the badge; a revert offers no resolving action', async () => {
    useGitStore.setState({
      mergeInfo: { inProgress: true, operation: 'revert', sourceBranch: null, sourceSummary: null },
      conflicts: [{ path: 'a.ts', ours: 'o', theirs: 't', conflictType: 'content', binary: false }],
    });
    handle = (cmd, args) => (cmd === 'git_read_conflict_file' ? (args.stage === 'ours' ? 'x  y' : 'x\ny') : null);
    useUiStore.getState().openResolution('a.ts');
    render(<ResolutionDialog />);
    const editor = (await screen.findByTestId('proposal-editor')) as HTMLTextAreaElement;
    expect(screen.getByText(R.notMerge('revert'))).toBeTruthy();
    expect(screen.queryByText(R.accept)).toBeNull();
    expect(screen.getByText(R.requestReview)).toBeTruthy();
    fireEvent.change(editor, { target: { value: 'changed' } });
    expect(screen.getByText(R.edited)).toBeTruthy();
    fireEvent.change(editor, { target: { value: 'x  y' } });
    expect(screen.queryByText(R.edited)).toBeNull();
    expect(calls.some((c) => c.cmd === 'chat_send')).toBe(false);
  });
});

describe('ResolutionDialog keys', () => {
  const modifyDelete = () => {
    const merge = { inProgress: true, operation: 'merge', sourceBranch: 'b', sourceSummary: null, sourceCommit: 'c'.repeat(40) };
    useGitStore.setState({
      mergeInfo: merge,
      conflicts: [{ path: 'src/x.ts', theirs: 't', base: 'b', conflictType: 'modify-delete', binary: false }],
    });
    // The merge goes on after its last conflict is resolved, until it is finished.
    handle = (cmd) => (cmd === 'git_merge_in_progress' ? merge : quietGit(cmd));
  };

  it('owns the keyboard: focus on the text, Tab stays inside, Enter resolves nothing, Escape closes', async () => {
    modifyDelete();
    useUiStore.setState({ sidebarVisible: true });
    const removeKeys = installKeys();
    const behind = document.body.appendChild(document.createElement('textarea'));
    behind.focus();
    const typed = vi.fn();
    behind.addEventListener('keydown', typed);
    try {
      useUiStore.getState().openResolution('src/x.ts');
      render(<ResolutionDialog />);
      await screen.findByText(R.keepModified);
      const body = screen.getByTestId('resolution-body');
      expect(document.activeElement).toBe(body);
      fireEvent.keyDown(body, { key: 'Enter' });
      const close = screen.getByTestId('resolution-close');
      const review = screen.getByText(R.requestReview).closest('button')!;
      fireEvent.keyDown(body, { key: 'Tab' });
      expect(document.activeElement).toBe(close);
      fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
      expect(document.activeElement).toBe(review);
      fireEvent.keyDown(review, { key: 'Tab' });
      expect(document.activeElement).toBe(close);
      // A view that took the focus back gets neither text nor shortcuts.
      fireEvent.keyDown(behind, { key: 'a' });
      fireEvent.keyDown(behind, { key: 'b', ctrlKey: true });
      expect(typed).not.toHaveBeenCalled();
      expect(useUiStore.getState().sidebarVisible).toBe(true);
      const page = vi.fn();
      window.addEventListener('keydown', page);
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      window.removeEventListener('keydown', page);
      expect(page).not.toHaveBeenCalled();
      expect(useUiStore.getState().resolutionPath).toBeNull();
      expect(screen.queryByTestId('resolution-dialog')).toBeNull();
      expect(calls.some((c) => c.cmd.startsWith('git_resolve') || c.cmd.startsWith('git_keep'))).toBe(false);
      expect(document.activeElement).toBe(behind);
    } finally {
      removeKeys();
      behind.remove();
    }
  });

  it('Tab in the proposal editor is the editor\'s', async () => {
    useGitStore.setState({
      mergeInfo: { inProgress: true, operation: 'merge', sourceBranch: 'b', sourceSummary: null },
      conflicts: [{ path: 'a.ts', ours: 'o', theirs: 't', conflictType: 'content', binary: false }],
    });
    handle = (cmd, args) => (cmd === 'git_read_conflict_file' ? (args.stage === 'ours' ? 'x  y' : 'x\ny') : null);
    useUiStore.getState().openResolution('a.ts');
    render(<ResolutionDialog />);
    const editor = await screen.findByTestId('proposal-editor');
    editor.focus();
    expect(fireEvent.keyDown(editor, { key: 'Tab' })).toBe(true);
    expect(document.activeElement).toBe(editor);
  });
});

describe('MergeBanner', () => {
  it('aborting asks first, then clears the resolution records', async () => {
    useGitStore.setState({
      mergeInfo: { inProgress: true, operation: 'merge', sourceBranch: 'feature/x', sourceSummary: null },
      branchInfo: { branch: 'main', detached: false, ahead: 0, behind: 0, hasUpstream: true },
      conflicts: [{ path: 'a.ts', conflictType: 'content', binary: false }],
      resolvedPaths: ['b.ts'],
    });
    useResolutionStore.getState().ensure('a.ts', 'content');
    handle = quietGit;
    render(<MergeBanner />);
    expect(screen.getByText("Merging 'feature/x' into 'main'")).toBeTruthy();
    expect(screen.getByTestId('merge-progress').textContent).toBe('resolved 1/2 \u00b7 1 to go');
    fireEvent.click(screen.getByText(B.resolve));
    expect(useUiStore.getState().resolutionPath).toBe('a.ts');
    fireEvent.click(screen.getByTestId('merge-abort'));
    expect(screen.getByText(B.confirmMessage('merge'))).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText(B.confirmOk));
    });
    await waitFor(() => expect(calls.some((c) => c.cmd === 'git_merge_abort')).toBe(true));
    await waitFor(() => expect(useResolutionStore.getState().records.size).toBe(0));
  });

  it('offers Abort only for a merge, and a failed abort does not outlive its operation', async () => {
    const op = (operation: string) => ({ inProgress: true, operation, sourceBranch: 'feature/x', sourceSummary: 'fix' });
    useGitStore.setState({ mergeInfo: op('cherry-pick'), conflicts: [], resolvedPaths: [] });
    handle = async (cmd) => {
      if (cmd === 'git_merge_abort') throw 'abort failed';
      return quietGit(cmd);
    };
    render(<MergeBanner />);
    expect(screen.queryByTestId('merge-abort')).toBeNull();
    act(() => useGitStore.setState({ mergeInfo: op('merge') }));
    fireEvent.click(screen.getByTestId('merge-abort'));
    await act(async () => {
      fireEvent.click(screen.getByText(B.confirmOk));
    });
    expect((await screen.findByTestId('merge-abort-error')).textContent).toBe('abort failed');
    act(() => useGitStore.setState({ mergeInfo: { ...op('merge'), sourceBranch: 'other' } }));
    expect(screen.queryByTestId('merge-abort-error')).toBeNull();
  });
});
