import { beforeEach, describe, expect, it } from 'vitest';
import { initialUiState, useUiStore } from './uiStore';
import { tabKey } from '../lib/tabs';

const ui = () => useUiStore.getState();
const FILE_A = 'file:src/a.ts::';
const FILE_B = 'file:src/b.ts::';

beforeEach(() => useUiStore.setState(initialUiState()));

describe('tab keys', () => {
  it('joins kind, path and the two shas with empty text for absent ones', () => {
    expect(tabKey({ kind: 'file', path: 'src/a.ts' })).toBe('file:src/a.ts::');
    expect(tabKey({ kind: 'compare', path: 'a..b', fromSha: 'a', toSha: 'b' })).toBe('compare:a..b:a:b');
    expect(tabKey({ kind: 'commitDiff', path: 'x', toSha: 'c', fromSha: null })).toBe('commitDiff:x::c');
  });

  it('keeps a diff tab and a file tab of one path apart, in different areas', () => {
    ui().openFile('src/a.ts');
    ui().openDiff('src/a.ts');
    const { editor, review } = ui().tabsByArea;
    expect(editor.openTabs.map(tabKey)).toEqual([FILE_A]);
    expect(review.openTabs.map(tabKey)).toEqual(['diff:src/a.ts::']);
  });
});

describe('opening', () => {
  it('opens a workspace with a name from the last non-empty segment, emptying the tabs', () => {
    ui().openFile('src/a.ts');
    ui().setCursorPos({ line: 1, col: 1 });
    ui().toggleSplit();
    for (const [path, name] of [
      ['/home/u/proj', 'proj'],
      ['/home/u/proj/', 'proj'],
      ['C:\\work\\site\\', 'site'],
      ['///', '///'],
    ]) {
      ui().openWorkspace(path);
      expect(ui().workspaceName).toBe(name);
    }
    const s = ui();
    expect(s.screen).toBe('workspace');
    expect(s.tabsByArea.editor.openTabs).toEqual([]);
    expect([s.selectedFile, s.splitTabKey, s.cursorPos, s.resolutionPath]).toEqual([null, null, null, null]);
    expect(s.activity).toBe('editor'); // kept from openFile
  });

  it('opening the same file twice leaves one active tab; each line raises a new reveal request', () => {
    ui().openFile('src/a.ts', 3);
    ui().openFile('src/b.ts');
    ui().openFile('src/a.ts', 9);
    const s = ui();
    expect(s.tabsByArea.editor.openTabs.map(tabKey)).toEqual([FILE_A, FILE_B]);
    expect(s.tabsByArea.editor.activeTabKey).toBe(FILE_A);
    expect(s.revealLineRequest).toMatchObject({ path: 'src/a.ts', line: 9, nonce: 2 });
    expect([s.activity, s.sidebarVisible, s.selectedFile]).toEqual(['editor', true, 'src/a.ts']);
  });

  it('reveal nonce counts from the pending request, restarting at 1 after it is consumed', () => {
    ui().openDiff('d.ts', 5);
    expect(ui().revealLineRequest?.nonce).toBe(1);
    ui().consumeRevealLine(7); // not the pending one
    expect(ui().revealLineRequest?.nonce).toBe(1);
    ui().openFile('x.ts'); // no line: request stays
    expect(ui().revealLineRequest?.path).toBe('d.ts');
    ui().consumeRevealLine(1);
    expect(ui().revealLineRequest).toBeNull();
    ui().openFile('x.ts', 1);
    expect(ui().revealLineRequest?.nonce).toBe(1);
  });

  it('opens history tabs without changing the activity', () => {
    ui().setHistoryCompareBase('abc');
    ui().openCompare('abcdef1234', '9876543210');
    ui().openCommitFileDiff('src/a.ts', 'c1');
    const s = ui();
    expect(s.activity).toBe('terminal');
    expect(s.historyCompareBase).toBeNull();
    expect(s.tabsByArea.history.openTabs.map(tabKey)).toEqual([
      'compare:abcdef1234..9876543210:abcdef1234:9876543210',
      'commitDiff:src/a.ts::c1',
    ]);
    expect(s.selectedFile).toBe('src/a.ts');
  });

  it('opens an untitled tab without touching the selected file', () => {
    ui().openFile('src/a.ts');
    ui().openUntitled('untitled:1');
    expect(ui().selectedFile).toBe('src/a.ts');
    expect(ui().tabsByArea.editor.activeTabKey).toBe('untitled:untitled:1::');
  });
});

describe('closing', () => {
  beforeEach(() => {
    ui().openFile('src/a.ts');
    ui().openFile('src/b.ts');
    ui().openFile('src/c.ts');
  });

  it('closing the active tab activates the last remaining one', () => {
    ui().closeTab('file:src/c.ts::');
    expect(ui().tabsByArea.editor.activeTabKey).toBe(FILE_B);
    expect(ui().selectedFile).toBe('src/b.ts');
  });

  it('closing another tab keeps the active one and selects its path', () => {
    ui().setActiveTab(FILE_A);
    ui().closeTab(FILE_B);
    expect(ui().tabsByArea.editor.activeTabKey).toBe(FILE_A);
    expect(ui().selectedFile).toBe('src/a.ts');
  });

  it('closing the only tab leaves no active tab and no selected file', () => {
    ui().closeOtherTabs(FILE_A);
    ui().closeTab(FILE_A);
    expect(ui().tabsByArea.editor).toEqual({ openTabs: [], activeTabKey: null });
    expect(ui().selectedFile).toBeNull();
  });

  it('closing the split tab closes the split; a key in no area changes only the split', () => {
    ui().toggleSplit();
    expect(ui().splitTabKey).toBe('file:src/c.ts::');
    const before = ui().tabsByArea;
    ui().closeTab('file:nowhere::');
    expect(ui().tabsByArea).toBe(before);
    ui().closeTab('file:src/c.ts::');
    expect(ui().splitTabKey).toBeNull();
  });

  it('close others keeps the split only when it shows the kept tab', () => {
    ui().toggleSplit(); // on c
    ui().closeOtherTabs(FILE_A);
    expect(ui().splitTabKey).toBeNull();
    expect(ui().tabsByArea.editor).toEqual({ openTabs: [{ kind: 'file', path: 'src/a.ts' }], activeTabKey: FILE_A });
    ui().toggleSplit();
    ui().closeOtherTabs(FILE_A);
    expect(ui().splitTabKey).toBe(FILE_A);
  });

  it('close all empties only the current activity area', () => {
    ui().openDiff('src/a.ts');
    ui().setCursorPos({ line: 2, col: 3 });
    ui().toggleSplit();
    ui().closeAllTabs();
    const s = ui();
    expect(s.tabsByArea.editor.openTabs).toEqual([]);
    expect(s.tabsByArea.review.openTabs).toHaveLength(1);
    expect([s.selectedFile, s.cursorPos, s.splitTabKey]).toEqual([null, null, null]);
  });

  it('close all and split do nothing in the terminal activity', () => {
    ui().setActivity('terminal');
    ui().toggleSplit();
    expect(ui().splitTabKey).toBeNull();
    ui().closeAllTabs();
    expect(ui().tabsByArea.editor.openTabs).toHaveLength(3);
  });
});

describe('activities and panels', () => {
  it('clicking the shown activity toggles the side panel; another activity shows it', () => {
    ui().setActivity('editor');
    expect(ui().sidebarVisible).toBe(true);
    ui().setActivity('editor');
    expect(ui().sidebarVisible).toBe(false);
    ui().setActivity('editor');
    expect(ui().sidebarVisible).toBe(true);
    ui().toggleSidebar();
    ui().setActivity('history');
    expect(ui().sidebarVisible).toBe(true);
  });

  it('openSearch and toggleTerminal set their fields together', () => {
    ui().toggleSidebar();
    ui().openSearch();
    expect(ui()).toMatchObject({ activity: 'editor', editorPanelMode: 'search', sidebarVisible: true, searchFocusNonce: 1 });
    ui().toggleQuickOpen();
    ui().toggleTerminal();
    expect(ui()).toMatchObject({ activity: 'terminal', sidebarVisible: true, quickOpenVisible: false });
  });

  it('toggles diff mode, settings and the close request nonce', () => {
    ui().toggleDiffMode();
    expect(ui().diffMode).toBe('inline');
    ui().toggleDiffMode();
    expect(ui().diffMode).toBe('split');
    ui().openSettings();
    expect(ui()).toMatchObject({ settingsOpen: true, settingsSection: 'general' });
    ui().openSettings('llm');
    expect(ui().settingsSection).toBe('llm');
    ui().requestCloseActiveTab();
    ui().requestCloseActiveTab();
    expect(ui().closeActiveTabNonce).toBe(2);
  });
});
