import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installFakeBridge } from '../testing/fakeBridge';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialFileState, resetFilePageState, useFileStore } from '../stores/fileStore';
import { SearchPanel } from './SearchPanel';
import { QuickOpen } from './QuickOpen';
import type { SearchMatch } from './searchModel';

type Pending = { args: Record<string, unknown>; resolve: (v: unknown) => void };
let searches: Pending[];
let replaces: Array<Record<string, unknown>>;

const hit = (path: string, line: number): SearchMatch => ({ path, line, column: 3, length: 3, lineText: '  foo bar' });

beforeEach(() => {
  vi.useFakeTimers();
  resetFilePageState();
  useFileStore.setState(initialFileState());
  useUiStore.setState({ ...initialUiState(), screen: 'workspace', workspacePath: '/w', activity: 'editor', editorPanelMode: 'search' });
  searches = [];
  replaces = [];
  installFakeBridge((cmd, args) => {
    if (cmd === 'search_files') return new Promise((resolve) => searches.push({ args, resolve }));
    if (cmd === 'replace_in_files') {
      replaces.push(args);
      return [{ path: 'a.ts', count: 1 }];
    }
    if (cmd === 'read_file') return 'text';
    throw `Command ${cmd} not found`;
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__NORVI__;
});

const type = (text: string) => fireEvent.change(screen.getByTestId('search-query'), { target: { value: text } });
const status = () => screen.getByTestId('search-status').textContent;

describe('search panel', () => {
  it('three quick changes run one search; an older reply never replaces a newer one', async () => {
    render(<SearchPanel />);
    type('f');
    await act(() => vi.advanceTimersByTimeAsync(100));
    type('fo');
    await act(() => vi.advanceTimersByTimeAsync(100));
    type('foo');
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(searches.map((s) => s.args.query)).toEqual(['foo']);
    expect(searches[0].args).toMatchObject({ caseSensitive: false, isRegex: false, include: '', exclude: '', includeHidden: true });
    type('foo ');
    await act(() => vi.advanceTimersByTimeAsync(250));
    await act(async () => searches[1].resolve([hit('b.ts', 2)]));
    await act(async () => searches[0].resolve([hit('a.ts', 1)]));
    expect(screen.getAllByTestId('search-hit')).toHaveLength(1);
    expect(status()).toBe('1 results in 1 files');
  });

  it('a hit line and its path cut by the panel show their whole text on hover', async () => {
    render(<SearchPanel />);
    type('needle');
    await act(() => vi.advanceTimersByTimeAsync(250));
    const line = '    const a = ' + 'x'.repeat(300) + ' + needle; // end';
    const path = 'deeply/nested/folder/with/a/long/name/file.ts';
    await act(async () => searches[0].resolve([{ path, line: 7, column: line.indexOf('needle') + 1, length: 6, lineText: line }]));
    expect(screen.getByTestId('search-hit').querySelector(`[title="${line.trimStart()}"]`)).not.toBeNull();
    expect(screen.getByTestId('search-group').querySelector(`[title="${path}"]`)).not.toBeNull();
  });

  it('a blank query runs nothing and shows no status; 500 hits read 500+', async () => {
    render(<SearchPanel />);
    type('   ');
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(searches).toHaveLength(0);
    expect(status()).toBe('');
    type('x');
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(status()).toBe('');
    await act(async () => searches[0].resolve(Array.from({ length: 500 }, (_, i) => hit(`f${i % 2}`, i + 1))));
    expect(status()).toBe('500+ results in 2 files');
  });

  it('replacing one hit sends its target, keeps the notice through the rerun, and searches again', async () => {
    render(<SearchPanel />);
    type('foo');
    await act(() => vi.advanceTimersByTimeAsync(250));
    await act(async () => searches[0].resolve([hit('a.ts', 4), hit('a.ts', 9)]));
    await act(async () => fireEvent.click(screen.getAllByTitle('Replace')[1]));
    expect(replaces[0].targets).toEqual([{ path: 'a.ts', line: 9, column: 3 }]);
    expect(status()).toBe('Replaced 1 occurrence in 1 file');
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(searches).toHaveLength(2);
    await act(async () => searches[1].resolve([hit('a.ts', 4)]));
    expect(status()).toBe('Replaced 1 occurrence in 1 file');
    type('fo');
    expect(status()).toBe('');
  });

  it('Escape returns to the file tree, but only closes the Replace All confirmation while it is open', async () => {
    render(<SearchPanel />);
    type('foo');
    await act(() => vi.advanceTimersByTimeAsync(250));
    await act(async () => searches[0].resolve([hit('a.ts', 1), hit('b.ts', 1)]));
    fireEvent.click(screen.getByTestId('search-replace-all'));
    expect(screen.getByText('Replace 2 occurrences across 2 files? Files are modified on disk.')).toBeTruthy();
    fireEvent.keyDown(screen.getByTestId('search-query'), { key: 'Escape' });
    expect(screen.queryByTestId('confirm-dialog')).toBeNull();
    expect(useUiStore.getState().editorPanelMode).toBe('search');
    fireEvent.keyDown(screen.getByTestId('search-query'), { key: 'Escape' });
    expect(useUiStore.getState().editorPanelMode).toBe('files');
  });
});

describe('quick open', () => {
  it('typing moves the highlight back to the first row; Enter opens it and closes', async () => {
    useFileStore.setState({ fileIndex: ['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'b'] });
    useUiStore.setState({ quickOpenVisible: true });
    render(<QuickOpen />);
    const input = screen.getByTestId('quick-open-input');
    for (let i = 0; i < 4; i++) fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(screen.getAllByTestId('quick-open-row')[4].getAttribute('aria-selected')).toBe('true');
    fireEvent.change(input, { target: { value: 'a' } });
    expect(screen.getAllByTestId('quick-open-row')[0].getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(useUiStore.getState().quickOpenVisible).toBe(false);
    expect(useUiStore.getState().selectedFile).toBe('a1');
  });

  it('Escape gives the keyboard back to where it was when the box opened', async () => {
    const editorInput = document.createElement('textarea');
    document.body.appendChild(editorInput);
    try {
      editorInput.focus();
      useUiStore.setState({ quickOpenVisible: true });
      render(<QuickOpen />);
      const input = screen.getByTestId('quick-open-input');
      input.focus();
      fireEvent.keyDown(input, { key: 'Escape' });
      expect(screen.queryByTestId('quick-open')).toBeNull();
      expect(document.activeElement).toBe(editorInput);
    } finally {
      editorInput.remove();
    }
  });

  it('says so when nothing matches', () => {
    useUiStore.setState({ quickOpenVisible: true });
    render(<QuickOpen />);
    fireEvent.change(screen.getByTestId('quick-open-input'), { target: { value: 'zzz' } });
    expect(screen.getByText('No matching files')).toBeTruthy();
  });
});
