import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installFakeBridge } from '../testing/fakeBridge';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialFileState, resetFilePageState, useFileStore, type FsNode } from '../stores/fileStore';
import { FileTree } from './FileTree';

const file = (path: string): FsNode => ({ name: path.split('/').pop()!, path, type: 'file', ignored: false });
const tree: FsNode[] = [
  { name: 'src', path: 'src', type: 'folder', ignored: false, children: [file('src/a.ts'), file('src/b.ts')] },
  file('.md'),
  file('README.md'),
  file('page.html'),
];
let calls: Array<[string, Record<string, unknown>]>;

beforeEach(() => {
  resetFilePageState();
  useFileStore.setState({ ...initialFileState(), fileTree: tree });
  useUiStore.setState({ ...initialUiState(), screen: 'workspace', workspacePath: '/w', workspaceName: 'w', activity: 'editor' });
  calls = [];
  installFakeBridge((cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'read_file_range') throw 'No such file or directory (os error 2)';
    if (cmd === 'read_file_tree' || cmd === 'list_files') return [];
    return null;
  });
});
afterEach(() => {
  cleanup();
  delete window.__NORVI__;
});

const row = (path: string) => document.querySelector(`[data-path="${path}"]`)!;
const menuLabels = () => screen.getAllByRole('menuitem').map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? ' (off)' : ''}`);

describe('file tree panel', () => {
  it('offers previews by extension, the browser only for HTML, and Paste only after a copy', () => {
    render(<FileTree />);
    fireEvent.contextMenu(row('README.md'));
    expect(menuLabels()).toEqual([
      'Open Preview',
      'New File',
      'New Folder',
      'Copy',
      'Copy Reference',
      'Paste (off)',
      'Duplicate',
      'Rename',
      'Delete',
    ]);
    fireEvent.click(screen.getByText('Copy'));
    fireEvent.contextMenu(row('page.html'));
    expect(menuLabels().slice(0, 2)).toEqual(['Open Preview', 'Open in Browser']);
    expect(menuLabels()).toContain('Paste');
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.contextMenu(row('.md'));
    expect(menuLabels()[0]).toBe('New File');
  });

  it('a plain click opens a file; Control-click and Shift-click only select', () => {
    render(<FileTree />);
    fireEvent.click(row('src/a.ts'), { ctrlKey: true });
    expect(useUiStore.getState().selectedFile).toBeNull();
    fireEvent.click(row('README.md'), { shiftKey: true });
    expect(useFileStore.getState().selectedTreeNode).toEqual({ path: 'README.md', type: 'file' });
    expect(useUiStore.getState().selectedFile).toBeNull();
    fireEvent.click(row('src/b.ts'));
    expect(useUiStore.getState().selectedFile).toBe('src/b.ts');
    fireEvent.click(row('src'));
    expect(row('src/a.ts')).toBeNull();
  });

  it('a new-file request shows the name box in that folder; Enter creates and opens the file', async () => {
    render(<FileTree />);
    act(() => useFileStore.getState().setPendingCreate({ parentPath: 'src', isDir: false }));
    const input = screen.getByTestId('tree-name-input') as HTMLInputElement;
    expect(input.placeholder).toBe('file name');
    expect(useFileStore.getState().pendingCreate).toBeNull();
    fireEvent.change(input, { target: { value: 'c.ts' } });
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(calls.find(([c]) => c === 'write_file')![1]).toEqual({ root: '/w', path: 'src/c.ts', content: '', createNew: true });
    expect(useUiStore.getState().selectedFile).toBe('src/c.ts');
    expect(screen.queryByTestId('tree-name-input')).toBeNull();
  });

  it('asks before deleting, naming the type and the path', async () => {
    render(<FileTree />);
    act(() => useFileStore.getState().setPendingDelete({ path: 'src', type: 'folder' }));
    expect(screen.getByText('Delete Folder')).toBeTruthy();
    expect(screen.getByText('Delete "src"? This cannot be undone.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTestId('confirm-ok')));
    expect(calls.some(([c, a]) => c === 'delete_file' && a.path === 'src')).toBe(true);
  });

  it('says how many entries the cap left out, and drops the note once the tree is whole again', async () => {
    let reply: unknown = { nodes: tree, leftOut: 12345 };
    installFakeBridge((cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'read_file_tree') return reply;
      if (cmd === 'list_files') return ['README.md', 'src/a.ts'];
      return null;
    });
    render(<FileTree />);
    expect(screen.queryByTestId('tree-left-out')).toBeNull();
    await act(() => useFileStore.getState().refreshTree('/w'));
    expect(calls.find(([c]) => c === 'read_file_tree')![1]).toEqual({ root: '/w', includeHidden: true, countLeftOut: true });
    expect(screen.getByTestId('tree-left-out').textContent).toBe(
      '12,345 entries left out: the tree and the file list stop at 20,000 entries, so search and quick open miss them too.',
    );
    // The rows of the tree are still all there above the note.
    expect(row('README.md')).toBeTruthy();
    reply = { nodes: tree, leftOut: 1 };
    await act(() => useFileStore.getState().refreshTree('/w'));
    expect(screen.getByTestId('tree-left-out').textContent).toMatch(/^1 entry left out: .* miss it too\.$/);
    // Past what the back end counts: 20,000 is still exact, one more is "more than".
    reply = { nodes: tree, leftOut: 20000 };
    await act(() => useFileStore.getState().refreshTree('/w'));
    expect(screen.getByTestId('tree-left-out').textContent).toMatch(/^20,000 entries left out: /);
    reply = { nodes: tree, leftOut: 20001 };
    await act(() => useFileStore.getState().refreshTree('/w'));
    expect(screen.getByTestId('tree-left-out').textContent).toMatch(/^More than 20,000 entries left out: /);
    reply = { nodes: tree, leftOut: 0 };
    await act(() => useFileStore.getState().refreshTree('/w'));
    expect(screen.queryByTestId('tree-left-out')).toBeNull();
    // A back end that answers with the plain list: nothing is said to be missing.
    reply = tree;
    await act(() => useFileStore.getState().refreshTree('/w'));
    expect(useFileStore.getState().fileTree).toEqual(tree);
    expect(screen.queryByTestId('tree-left-out')).toBeNull();
  });
});
