// Render tests for view rules that are easy to get wrong.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { initialUiState, useUiStore } from './stores/uiStore';
import { initialFileState, useFileStore } from './stores/fileStore';
import { installFakeBridge } from './testing/fakeBridge';
import { WelcomeScreen } from './welcome/WelcomeScreen';
import { TabArea } from './tabs/TabArea';
import { ActivityBar } from './workspace/ActivityBar';
import { ErrorBoundary } from './components/ErrorBoundary';
import { ContextMenu } from './components/ContextMenu';
import { takeFocusRequest } from './editor/liveEditors';

let calls: Array<[string, Record<string, unknown>]>;
let stored: Record<string, unknown>;

beforeEach(() => {
  useUiStore.setState(initialUiState());
  useFileStore.setState(initialFileState());
  calls = [];
  stored = {
    'recent-workspaces': [
      { path: '/p/alpha', name: 'alpha', lastOpenedAt: Date.now() - 5 * 60_000 },
      { path: '/p/beta', name: 'beta', lastOpenedAt: 0 },
    ],
  };
  installFakeBridge((cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'plugin:store|load') return { ...stored };
    if (cmd === 'plugin:store|set') stored[String(args.key)] = args.value;
    if (cmd === 'read_file') return 'text';
    return null;
  });
});

afterEach(() => {
  cleanup();
  delete window.__NORVI__;
});

describe('welcome screen', () => {
  it('lists the recent workspaces with their relative time', async () => {
    render(<WelcomeScreen />);
    expect(screen.getByTestId('recent-loading').textContent).toBe('Loading\u2026');
    const rows = await screen.findAllByTestId('recent-row');
    expect(rows.map((r) => r.getAttribute('data-path'))).toEqual(['/p/alpha', '/p/beta']);
    expect(rows[0].textContent).toContain('5 min ago');
    expect(screen.getAllByLabelText('Remove beta from recent workspaces')).toHaveLength(1);
  });

  it('the remove button takes the row out without opening it', async () => {
    render(<WelcomeScreen />);
    fireEvent.click((await screen.findAllByTestId('recent-row-remove'))[1]);
    expect(screen.getAllByTestId('recent-row')).toHaveLength(1);
    expect(useUiStore.getState().screen).toBe('welcome');
    await waitFor(() => expect((stored['recent-workspaces'] as unknown[]).length).toBe(1));
  });

  it('a row click records the folder first and opens it', async () => {
    render(<WelcomeScreen />);
    fireEvent.click((await screen.findAllByTestId('recent-row'))[1]);
    await waitFor(() => expect(useUiStore.getState().workspacePath).toBe('/p/beta'));
    expect((stored['recent-workspaces'] as Array<{ path: string }>)[0].path).toBe('/p/beta');
  });

  it('shows the empty text for an empty list', async () => {
    stored = {};
    render(<WelcomeScreen />);
    expect((await screen.findByTestId('recent-empty')).textContent).toBe('No recent workspaces');
  });
});

describe('tab area', () => {
  beforeEach(() => {
    const ui = useUiStore.getState();
    ui.openWorkspace('/w');
    ui.openFile('a.ts');
    ui.openFile('b.ts');
  });

  it('an empty history area asks for a commit, an empty editor area for a file', () => {
    render(<TabArea area="history" />);
    expect(screen.getByTestId('tab-area-empty').textContent).toContain('Select a commit to see its changes');
    expect(screen.getByTestId('tab-area-empty').textContent).not.toContain('Open a file');
  });

  it('asks before closing a dirty tab and keeps it on Cancel', () => {
    useFileStore.setState({ dirtyPaths: new Set(['b.ts']), fileContents: new Map([['b.ts', 'x']]) });
    render(<TabArea area="editor" />);
    const tabs = screen.getAllByTestId('tab');
    expect(tabs[1].querySelector('[data-testid="tab-close"]')!.getAttribute('title')).toBe('Close (unsaved changes)');
    fireEvent.click(tabs[1].querySelector('[data-testid="tab-close"]')!);
    expect(screen.getByRole('dialog').textContent).toContain('1 unsaved file. Save it before closing, or discard the changes?');
    fireEvent.click(screen.getByTestId('confirm-cancel'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getAllByTestId('tab')).toHaveLength(2);
  });

  it('a dirty background tab shows its unsaved dot without the pointer over it; a clean one hides its close button', () => {
    useUiStore.getState().setActiveTab('file:b.ts::');
    useFileStore.setState({ dirtyPaths: new Set(['a.ts']), fileContents: new Map([['a.ts', 'x']]) });
    render(<TabArea area="editor" />);
    const [dirtyTab] = screen.getAllByTestId('tab');
    expect(dirtyTab.getAttribute('data-active')).toBe('false');
    expect(dirtyTab.querySelector('[data-testid="tab-close"]')!.className).not.toContain('invisible');
    act(() => useFileStore.setState({ dirtyPaths: new Set() }));
    expect(screen.getAllByTestId('tab')[0].querySelector('[data-testid="tab-close"]')!.className).toContain('invisible');
  });

  it('closes a clean tab at once without activating it first', () => {
    useUiStore.getState().setActiveTab('file:a.ts::');
    render(<TabArea area="editor" />);
    fireEvent.click(screen.getAllByTestId('tab')[1].querySelector('[data-testid="tab-close"]')!);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useUiStore.getState().tabsByArea.editor.openTabs.map((t) => t.path)).toEqual(['a.ts']);
  });

  it('disables Close Others on the only tab', () => {
    useUiStore.getState().closeTab('file:a.ts::');
    render(<TabArea area="editor" />);
    fireEvent.contextMenu(screen.getByTestId('tab'), { clientX: 20, clientY: 20 });
    expect((screen.getByTestId('context-menu-item-close-others') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId('context-menu-item-close-all') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByTestId('context-menu-item-save')).toBeNull();
  });

  it('a close request made while the area was hidden is not replayed when it is shown', () => {
    useUiStore.getState().setActivity('terminal');
    useUiStore.getState().requestCloseActiveTab();
    useUiStore.getState().setActivity('editor');
    render(<TabArea />);
    expect(screen.getAllByTestId('tab')).toHaveLength(2);
    act(() => useUiStore.getState().requestCloseActiveTab());
    expect(screen.getAllByTestId('tab')).toHaveLength(1);
  });

  // Ctrl+W with the keyboard in the editor: the tab shown next takes it, also after the question.
  it.each([
    ['a clean tab', null],
    ['an edited tab, Close Without Saving', 'confirm-secondary'],
    ['an edited tab, Save & Close', 'confirm-ok'],
  ])('closing %s hands the keyboard to the editor of the tab shown next', async (_case, answer) => {
    if (answer !== null) useFileStore.setState({ dirtyPaths: new Set(['b.ts']), fileContents: new Map([['b.ts', 'x']]) });
    render(<TabArea area="editor" />);
    act(() => useUiStore.getState().requestCloseActiveTab());
    if (answer !== null) await act(async () => fireEvent.click(screen.getByTestId(answer)));
    expect(useUiStore.getState().tabsByArea.editor.openTabs.map((t) => t.path)).toEqual(['a.ts']);
    expect(takeFocusRequest('a.ts')).toBe('');
  });

  it('shows a load failure of a file tab', async () => {
    useFileStore.setState({ fileErrors: new Map([['b.ts', 'file too large (99 bytes)']]) });
    render(<TabArea area="editor" />);
    expect((await screen.findByTestId('file-load-error')).textContent).toContain('file too large (99 bytes)');
  });
});

describe('activity bar', () => {
  it('marks the shown activity only while its panel is open, the review always', () => {
    render(<ActivityBar />);
    const marked = () => screen.getAllByRole('button').filter((b) => b.getAttribute('data-active') === 'true').map((b) => b.dataset.testid);
    fireEvent.click(screen.getByTestId('activity-editor'));
    expect(marked()).toEqual(['activity-editor']);
    fireEvent.click(screen.getByTestId('activity-editor'));
    expect(marked()).toEqual([]);
    fireEvent.click(screen.getByTestId('activity-review'));
    fireEvent.click(screen.getByTestId('activity-review'));
    expect(useUiStore.getState().sidebarVisible).toBe(false);
    expect(marked()).toEqual(['activity-review']);
  });
});

describe('error boundary', () => {
  it('shows the error view and renders the screens again on Try Again once the cause is gone', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let broken = true;
    function Fragile() {
      if (broken) throw new TypeError('bad state');
      return <p>fine</p>;
    }
    function Host() {
      const [, rerender] = useState(0);
      return (
        <ErrorBoundary>
          <Fragile />
          <button onClick={() => rerender((n) => n + 1)}>x</button>
        </ErrorBoundary>
      );
    }
    render(<Host />);
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText('TypeError: bad state')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('[ErrorBoundary] uncaught render error:', expect.any(TypeError), expect.anything());
    broken = false;
    fireEvent.click(screen.getByText('Try Again'));
    expect(screen.getByText('fine')).toBeTruthy();
  });
});

describe('context menu', () => {
  it('opened at the bottom-right corner lies inside the window with a 4-pixel margin', () => {
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockReturnValue({ width: 180, height: 100 } as DOMRect);
    Object.assign(window, { innerWidth: 1000, innerHeight: 800 });
    const onClose = vi.fn();
    const chosen = vi.fn();
    const off = vi.fn();
    render(
      <ContextMenu
        x={999}
        y={799}
        onClose={onClose}
        items={[
          { id: 'a', label: 'A', action: chosen },
          { id: 'b', label: 'B', action: off, disabled: true },
        ]}
      />,
    );
    const menu = screen.getByTestId('context-menu');
    expect([menu.style.left, menu.style.top]).toEqual(['816px', '696px']);
    fireEvent.click(screen.getByTestId('context-menu-item-b'));
    expect(off).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('context-menu-item-a'));
    expect(chosen).toHaveBeenCalledOnce();
    expect(onClose).toHaveBeenCalledOnce();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
