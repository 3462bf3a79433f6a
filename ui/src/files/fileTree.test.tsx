import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { installFakeBridge } from '../testing/fakeBridge';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialFileState, resetFilePageState, useFileStore, type FsNode } from '../stores/fileStore';
import { FileTree, TREE_ROW_PX } from './FileTree';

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

  it.each([
    ['./zz.ts', 'src/zz.ts'],
    ['sub/../zz.ts', 'src/zz.ts'],
    ['.//zz.ts', 'src/zz.ts'],
    ['../zz.ts', 'zz.ts'],
    ['./a.ts', null],
    ['../../zz.ts', null],
    ['..', null],
  ])('renaming src/a.ts to %j asks for %j: one file keeps one path, and nothing leaves the workspace', async (name, want) => {
    render(<FileTree />);
    act(() => useFileStore.getState().setPendingRename('src/a.ts'));
    const input = screen.getByTestId('tree-name-input') as HTMLInputElement;
    fireEvent.change(input, { target: { value: name } });
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    const renames = calls.filter(([c]) => c === 'rename_file').map(([, a]) => a.to);
    expect(renames).toEqual(want === null ? [] : [want]);
  });

  it.each([
    ['./n.ts', 'src/n.ts'],
    ['../../out.ts', null],
  ])('a new file named %j in src is created at %j', async (name, want) => {
    render(<FileTree />);
    act(() => useFileStore.getState().setPendingCreate({ parentPath: 'src', isDir: false }));
    const input = screen.getByTestId('tree-name-input') as HTMLInputElement;
    fireEvent.change(input, { target: { value: name } });
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(calls.filter(([c]) => c === 'write_file').map(([, a]) => a.path)).toEqual(want === null ? [] : [want]);
    expect(useUiStore.getState().selectedFile).toBe(want);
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

describe('a long tree', () => {
  // 40 top-level folders of 30 files each, all open (the default): 1,240 rows, 20 of them in view.
  const pad = (n: number) => String(n).padStart(2, '0');
  const big: FsNode[] = Array.from({ length: 40 }, (_, d) => ({
    name: `d${pad(d)}`,
    path: `d${pad(d)}`,
    type: 'folder' as const,
    ignored: false,
    children: Array.from({ length: 30 }, (_, f) => file(`d${pad(d)}/f${pad(f)}`)),
  }));
  /** The row index of folder d, or of its file f. */
  const at = (d: number, f?: number) => d * 31 + (f === undefined ? 0 : f + 1);
  const VIEW_PX = 20 * TREE_ROW_PX;
  let style: HTMLStyleElement;
  let restore: (() => void) | null = null;

  beforeEach(() => {
    useFileStore.setState({ fileTree: big });
    // The box scrolls by its class, as in the window.
    style = document.head.appendChild(document.createElement('style'));
    style.textContent = '.overflow-auto { overflow-y: auto; }';
  });
  afterEach(() => {
    style.remove();
    restore?.();
    restore = null;
  });

  /** The tree in a box 20 rows high; no layout here, so what is inside moves up as far as the box is scrolled. */
  const mount = () => {
    render(<FileTree />);
    const box = document.querySelector<HTMLElement>('[data-testid="file-tree"] [data-drop-target=""]')!;
    let top = 0;
    Object.defineProperty(box, 'clientHeight', { value: VIEW_PX, configurable: true });
    Object.defineProperty(box, 'scrollTop', { get: () => top, set: (v: number) => void (top = v), configurable: true });
    const place = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return new DOMRect(0, this === box ? 0 : -top, 100, 100);
    });
    restore = () => place.mockRestore();
    return {
      scrollTop: () => top,
      scrollTo: (px: number) => {
        top = px;
        fireEvent.scroll(box);
      },
      drawn: () => [...document.querySelectorAll('[data-testid="tree-row"]')].map((r) => r.getAttribute('data-path')),
    };
  };
  const topOf = (el: Element) => (el as HTMLElement).style.top;

  it('draws only the rows in view, follows a scroll, and a Shift-click run takes the rows never drawn', async () => {
    const tree = mount();
    expect(tree.drawn().length).toBeLessThan(80);
    expect(tree.drawn()).toContain('d00/f05');
    expect(tree.drawn()).not.toContain('d20/f10');
    fireEvent.click(row('d00/f00'));
    tree.scrollTo(at(20, 10) * TREE_ROW_PX - 100);
    await waitFor(() => expect(tree.drawn()).toContain('d20/f10'));
    expect(tree.drawn()).not.toContain('d00/f00');
    expect(tree.drawn().length).toBeLessThan(80);
    expect(topOf(row('d20/f10'))).toBe(`${at(20, 10) * TREE_ROW_PX}px`);
    fireEvent.click(row('d20/f10'), { shiftKey: true });
    tree.scrollTo(at(10) * TREE_ROW_PX);
    await waitFor(() => expect(tree.drawn()).toContain('d10/f00'));
    for (const p of ['d10', 'd10/f00']) expect(row(p).className).toContain('bg-active');
    tree.scrollTo(at(20, 11) * TREE_ROW_PX);
    await waitFor(() => expect(tree.drawn()).toContain('d20/f11'));
    expect(row('d20/f10').className).toContain('bg-active');
    expect(row('d20/f11').className).not.toContain('bg-active');
    // Closing a folder far down closes it where it is: the rows below it move up.
    tree.scrollTo(at(20) * TREE_ROW_PX);
    await waitFor(() => expect(tree.drawn()).toContain('d20'));
    fireEvent.click(row('d20'));
    expect(row('d20/f11')).toBeNull();
    expect(topOf(row('d21'))).toBe(`${(at(20) + 1) * TREE_ROW_PX}px`);
  });

  it("F2's rename box on a row far down is scrolled into view below its row, and keeps the focus and its text while scrolled away", async () => {
    const tree = mount();
    act(() => useFileStore.getState().setPendingRename('d30/f29'));
    const input = screen.getByTestId('tree-name-input') as HTMLInputElement;
    const boxAt = at(30, 29) + 1;
    expect(input.value).toBe('f29');
    expect(topOf(input.parentElement!)).toBe(`${boxAt * TREE_ROW_PX}px`);
    expect(tree.scrollTop()).toBe((boxAt + 1) * TREE_ROW_PX - VIEW_PX);
    fireEvent.scroll(document.querySelector('[data-testid="file-tree"] [data-drop-target=""]')!);
    await waitFor(() => expect(tree.drawn()).toContain('d30/f29'));
    expect(topOf(row('d30/f29'))).toBe(`${(boxAt - 1) * TREE_ROW_PX}px`);
    expect(topOf(row('d31'))).toBe(`${(boxAt + 1) * TREE_ROW_PX}px`);
    fireEvent.change(input, { target: { value: 'renamed.ts' } });
    tree.scrollTo(0);
    await waitFor(() => expect(tree.drawn()).toContain('d00'));
    expect(tree.drawn()).not.toContain('d30/f29');
    expect(screen.getByTestId('tree-name-input')).toBe(input);
    expect(document.activeElement).toBe(input);
    await act(async () => fireEvent.keyDown(input, { key: 'Enter' }));
    expect(calls.find(([c]) => c === 'rename_file')![1]).toEqual({ root: '/w', from: 'd30/f29', to: 'd30/renamed.ts' });
  });

  it("a new file's box in a folder whose last child is out of view closes the folder's rows, is scrolled to once, and moves with the rows above it", async () => {
    const tree = mount();
    act(() => useFileStore.getState().setPendingCreate({ parentPath: 'd20', isDir: false }));
    const input = screen.getByTestId('tree-name-input');
    const boxAt = at(20, 29) + 1;
    expect(topOf(input.parentElement!)).toBe(`${boxAt * TREE_ROW_PX}px`);
    expect(input.parentElement!.style.paddingLeft).toBe('42px');
    expect(tree.scrollTop()).toBe((boxAt + 1) * TREE_ROW_PX - VIEW_PX);
    tree.scrollTo(tree.scrollTop());
    await waitFor(() => expect(tree.drawn()).toContain('d21'));
    expect(topOf(row('d20/f29'))).toBe(`${(boxAt - 1) * TREE_ROW_PX}px`);
    expect(topOf(row('d21'))).toBe(`${(boxAt + 1) * TREE_ROW_PX}px`);
    // Scrolled away, then a file appears above: the box moves down one row and the view stays.
    tree.scrollTo(0);
    const grown = big.map((f, i) => (i === 0 ? { ...f, children: [...f.children!, file('d00/new.ts')] } : f));
    act(() => useFileStore.setState({ fileTree: grown }));
    expect(topOf(screen.getByTestId('tree-name-input').parentElement!)).toBe(`${(boxAt + 1) * TREE_ROW_PX}px`);
    expect(tree.scrollTop()).toBe(0);
    expect(screen.getByTestId('tree-name-input')).toBe(input);
  });
});
