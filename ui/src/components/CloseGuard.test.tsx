import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeBridge } from '../testing/fakeBridge';
import { unsavedCloseMessage } from '../lib/closeGuard';
import { initialFileState, useFileStore } from '../stores/fileStore';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { CloseGuard } from './CloseGuard';
import { FileChangedDialog } from '../editor/FileChangedDialog';

let calls: string[];
let requestClose: () => void;
let requestQuit: (again?: boolean) => void;

beforeEach(() => {
  useUiStore.setState(initialUiState());
  useFileStore.setState(initialFileState());
  calls = [];
  const handlers = installFakeBridge((cmd, args) => {
    calls.push(cmd === 'plugin:window|answer_quit' ? `${cmd} ${JSON.stringify(args)}` : cmd);
    return null;
  });
  requestClose = () => handlers.get('app://close-requested')?.(null);
  requestQuit = (again = false) => handlers.get('app://quit-requested')?.(again ? { again: true } : null);
});
afterEach(() => {
  cleanup();
  delete window.__NORVI__;
});

describe('unsaved-changes message', () => {
  it.each([
    [1, null, '1 file has unsaved changes.'],
    [3, [], '3 files have unsaved changes.'],
    [2, ['untitled:1', 'src/a.ts'], 'Failed to save: Untitled-1 (unnamed \u2014 Ctrl+S in its tab), src/a.ts. Fix the problem and retry, or close without saving.'],
  ])('%i dirty, failures %j', (count, failures, text) => {
    expect(unsavedCloseMessage(count, failures)).toBe(text);
  });
});

// Edited files that changed on disk meanwhile; the window's close, then Save All & Close.
function saveAllAndCloseWithChangedOnDisk(paths: string[]) {
  useUiStore.getState().openWorkspace('/w');
  useFileStore.setState({
    fileContents: new Map(paths.map((p) => [p, 'mine'])),
    originalContents: new Map(paths.map((p) => [p, 'old'])),
    dirtyPaths: new Set(paths),
    conflicts: new Map(paths.map((p) => [p, 'modified'])),
  });
  render(
    <>
      <CloseGuard />
      <FileChangedDialog />
    </>,
  );
  act(() => requestClose());
  fireEvent.click(screen.getByTestId('confirm-ok'));
}

describe('close guard', () => {
  it('closes at once without unsaved edits, stopping the watch first', async () => {
    render(<CloseGuard />);
    act(() => requestClose());
    await waitFor(() => expect(calls).toEqual(['stop_watch', 'plugin:window|destroy']));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['close', () => requestClose(), ['stop_watch', 'plugin:window|destroy']],
    ['Quit', () => requestQuit(), ['plugin:window|answer_quit {"close":true,"asked":true}']],
  ])('a %s question whose files all got saved meanwhile (autosave) goes and the close goes ahead', async (_what, ask, want) => {
    useUiStore.getState().openWorkspace('/w');
    useFileStore.setState({ dirtyPaths: new Set(['a.ts']), fileContents: new Map([['a.ts', 'x']]) });
    render(<CloseGuard />);
    act(() => ask());
    expect(screen.getByRole('dialog').textContent).toContain('1 file has unsaved changes.');
    act(() => useFileStore.setState({ dirtyPaths: new Set() }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(calls).toEqual(want));
  });

  it('an unsaved untitled buffer reopens the dialog naming it after Save All & Close', async () => {
    useUiStore.getState().openWorkspace('/w');
    useFileStore.setState({ dirtyPaths: new Set(['untitled:1']), fileContents: new Map([['untitled:1', 'x']]) });
    render(<CloseGuard />);
    act(() => requestClose());
    expect(screen.getByRole('dialog').textContent).toContain('1 file has unsaved changes.');
    fireEvent.click(screen.getByTestId('confirm-ok'));
    await waitFor(() => expect(screen.getByRole('dialog').textContent).toContain('Untitled-1 (unnamed'));
    expect(calls).toEqual([]);
    act(() => requestClose()); // a new request forgets the failures
    expect(screen.getByRole('dialog').textContent).toContain('1 file has unsaved changes.');
    fireEvent.click(screen.getByTestId('confirm-secondary'));
    await waitFor(() => expect(calls).toEqual(['stop_watch', 'plugin:window|destroy']));
  });

  it.each([
    ['Overwrite', 'confirm-ok'],
    ['Cancel', 'confirm-cancel'],
  ])('a file changed on disk is asked about alone, with the keyboard; then %s', async (_answer, button) => {
    saveAllAndCloseWithChangedOnDisk(['a.ts']);
    await waitFor(() => expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('File Changed on Disk'));
    // One question at a time, and it has the focus.
    await act(async () => {});
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
    fireEvent.click(screen.getByTestId(button));
    if (button === 'confirm-ok') {
      // Saved through that question: nothing is left to ask, the window closes as asked.
      await waitFor(() => expect(calls).toEqual(['write_file', 'stop_watch', 'plugin:window|destroy']));
      expect(screen.queryByRole('dialog')).toBeNull();
    } else {
      await waitFor(() => expect(screen.getByRole('dialog').getAttribute('aria-label')).toBe('Unsaved Changes'));
      expect(screen.getByRole('dialog').textContent).toContain('Failed to save: a.ts.');
      expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
      expect(calls).toEqual([]);
    }
  });

  it('Save All & Close with two files changed on disk asks about each in turn, then closes', async () => {
    saveAllAndCloseWithChangedOnDisk(['a.ts', 'b.ts']);
    for (const path of ['a.ts', 'b.ts']) {
      await waitFor(() => expect(screen.getByRole('dialog').textContent).toContain(`"${path}" was modified outside`));
      expect(screen.getAllByRole('dialog')).toHaveLength(1);
      fireEvent.click(screen.getByTestId('confirm-ok'));
    }
    await waitFor(() => expect(calls).toEqual(['write_file', 'write_file', 'stop_watch', 'plugin:window|destroy']));
  });

  // Quit asks each window in turn and closes them together: a window only answers, it never
  // closes itself (nor stops its watch) before every other window has agreed.
  const agreeAtOnce = 'plugin:window|answer_quit {"close":true,"asked":false}';
  const agree = 'plugin:window|answer_quit {"close":true,"asked":true}';
  const keep = 'plugin:window|answer_quit {"close":false,"asked":true}';
  it.each([
    ['no unsaved edits', null, [agreeAtOnce]],
    ['Save All & Close', 'confirm-ok', ['write_file', agree]],
    ['Close Without Saving', 'confirm-secondary', [agree]],
    ['Cancel', 'confirm-cancel', [keep]],
  ])('Quit: %s answers the round and leaves the window to it', async (_case, button, expected) => {
    useUiStore.getState().openWorkspace('/w');
    if (button) useFileStore.setState({ dirtyPaths: new Set(['a.ts']), fileContents: new Map([['a.ts', 'mine']]) });
    render(<CloseGuard />);
    act(() => requestQuit());
    if (button) {
      expect(screen.getByRole('dialog').textContent).toContain('1 file has unsaved changes.');
      fireEvent.click(screen.getByTestId(button));
    }
    await waitFor(() => expect(calls).toEqual(expected));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a close question open when Quit comes answers Quit; a close request meanwhile keeps it so', async () => {
    useUiStore.getState().openWorkspace('/w');
    useFileStore.setState({ dirtyPaths: new Set(['untitled:1']), fileContents: new Map([['untitled:1', 'x']]) });
    render(<CloseGuard />);
    act(() => requestClose());
    act(() => requestQuit());
    act(() => requestClose());
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    // Unsaved untitled buffer: the question comes back naming it, still for Quit.
    fireEvent.click(screen.getByTestId('confirm-ok'));
    await waitFor(() => expect(screen.getByRole('dialog').textContent).toContain('Untitled-1 (unnamed'));
    fireEvent.click(screen.getByTestId('confirm-cancel'));
    await waitFor(() => expect(calls).toEqual([keep]));
    // The next close of the window is its own again.
    act(() => requestClose());
    fireEvent.click(screen.getByTestId('confirm-secondary'));
    await waitFor(() => expect(calls).toEqual([keep, 'stop_watch', 'plugin:window|destroy']));
  });

  // Asked again in the same round (another window's user took time to decide), a window agrees
  // at once only to what it agreed to before: anything typed since is asked about.
  it.each([
    ['Close Without Saving, nothing typed since', 'confirm-secondary', false, [agree, agreeAtOnce]],
    ['Close Without Saving, typed since', 'confirm-secondary', true, [agree]],
    ['Save All & Close, typed since', 'confirm-ok', true, ['write_file', agree]],
  ])('Quit asked again: %s', async (_case, button, typeAfter, expected) => {
    useUiStore.getState().openWorkspace('/w');
    useFileStore.setState({
      dirtyPaths: new Set(['a.ts']),
      fileContents: new Map([['a.ts', 'mine']]),
      originalContents: new Map([['a.ts', 'old']]),
    });
    render(<CloseGuard />);
    act(() => requestQuit());
    fireEvent.click(screen.getByTestId(button));
    await waitFor(() => expect(calls).toContain(agree));
    if (typeAfter) act(() => useFileStore.getState().markDirty('a.ts', 'mine, and LATER'));
    act(() => requestQuit(true));
    await act(async () => {});
    expect(calls).toEqual(expected);
    expect(screen.queryByRole('dialog') !== null).toBe(typeAfter);
  });

  it('a window kept open by another one is asked afresh at the next Quit', async () => {
    useUiStore.getState().openWorkspace('/w');
    useFileStore.setState({ dirtyPaths: new Set(['a.ts']), fileContents: new Map([['a.ts', 'mine']]) });
    render(<CloseGuard />);
    act(() => requestQuit());
    fireEvent.click(screen.getByTestId('confirm-secondary'));
    await waitFor(() => expect(calls).toEqual([agree]));
    // Another window said Cancel; a later Quit is a new round and asks again.
    act(() => requestQuit());
    expect(screen.getByRole('dialog').textContent).toContain('unsaved changes');
  });
});
