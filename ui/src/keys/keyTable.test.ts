import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { commandKeyAction, plainKeyAction, treeClipboardAction, type KeyContext, type KeyEventLike } from './keyTable';
import { installKeys } from './install';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialFileState, useFileStore } from '../stores/fileStore';
import { initialTerminalState, useTerminalStore } from '../terminal/terminalStore';

const ctx = (over: Partial<KeyContext> = {}): KeyContext => ({
  workspaceOpen: true,
  terminalShown: false,
  areaTabCount: 2,
  inEditable: false,
  inTerminal: false,
  hasTreeSelection: true,
  hasTextSelection: false,
  inTree: true,
  ...over,
});

const key = (k: string, mods: Partial<KeyEventLike> = {}): KeyEventLike => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});
const ctrl = (k: string, mods: Partial<KeyEventLike> = {}) => key(k, { ctrlKey: true, ...mods });

describe('command key table', () => {
  const cases: Array<[string, KeyEventLike, Partial<KeyContext>, string | null]> = [
    ['Ctrl+=', ctrl('='), {}, 'zoomIn'],
    ['Ctrl+Shift+= gives +', ctrl('+', { shiftKey: true }), {}, 'zoomIn'],
    ['⌘- as well as Ctrl', key('-', { metaKey: true }), {}, 'zoomOut'],
    ['Ctrl+0', ctrl('0'), {}, 'zoomReset'],
    ['Ctrl+S in an input', ctrl('s'), { inEditable: true }, 'save'],
    ['Ctrl+N', ctrl('n'), {}, 'newInContext'],
    ['Ctrl+Shift+N is the menu’s New Window', ctrl('N', { shiftKey: true }), {}, null],
    ['Ctrl+T', ctrl('t'), {}, 'newTab'],
    ['Ctrl+B', ctrl('b'), {}, 'toggleSidebar'],
    ['Ctrl+Shift+B matches nothing', ctrl('B', { shiftKey: true }), {}, null],
    ['Ctrl+O', ctrl('o'), {}, 'openFolder'],
    ['Ctrl+,', ctrl(','), {}, 'openSettings'],
    ['Ctrl+Shift+F', ctrl('F', { shiftKey: true }), {}, 'openSearch'],
    ['Ctrl+F alone is the editor’s', ctrl('f'), {}, null],
    ['Ctrl+`', ctrl('`'), {}, 'toggleTerminal'],
    ['Ctrl+P', ctrl('p'), {}, 'quickOpen'],
    ['Ctrl+W', ctrl('w'), {}, 'closeTab'],
    ['Ctrl+\\', ctrl('\\'), {}, 'toggleSplit'],
    ['no modifier', key('s'), {}, null],
    ['Alt alone', key('s', { altKey: true }), {}, null],
    // The shell keeps Ctrl with a letter inside the terminal.
    ['Ctrl+W in the terminal', ctrl('w'), { inTerminal: true, inEditable: true }, null],
    ['Ctrl+B in the terminal', ctrl('b'), { inTerminal: true, inEditable: true }, null],
    ['Ctrl+\\ in the terminal', ctrl('\\'), { inTerminal: true, inEditable: true }, null],
    ['Ctrl+T in the terminal', ctrl('t'), { inTerminal: true, inEditable: true }, 'newTab'],
    ['Ctrl+` in the terminal', ctrl('`'), { inTerminal: true, inEditable: true }, 'toggleTerminal'],
    ['Ctrl+Shift+F in the terminal', ctrl('F', { shiftKey: true }), { inTerminal: true }, 'openSearch'],
    ['Ctrl+= in the terminal', ctrl('='), { inTerminal: true }, 'zoomIn'],
    ['⌘W in the terminal is the page’s', key('w', { metaKey: true }), { inTerminal: true }, 'closeTab'],
    ['Ctrl+Q', ctrl('q'), {}, 'quit'],
    ['Ctrl+Q in the editor', ctrl('q'), { inEditable: true }, 'quit'],
    ['Ctrl+Q in the terminal is the shell’s', ctrl('q'), { inTerminal: true, inEditable: true }, null],
    // WebKitGTK reports some combinations without their text; their place on the keyboard counts.
    ['Ctrl+Shift+Tab as WebKitGTK reports it', ctrl('Unidentified', { code: 'Tab', shiftKey: true }), {}, 'cycleTab'],
    ['an unidentified Ctrl+B', ctrl('Unidentified', { code: 'KeyB' }), {}, 'toggleSidebar'],
    ['an unidentified Ctrl+W in the terminal', ctrl('Unidentified', { code: 'KeyW' }), { inTerminal: true }, null],
  ];
  it.each(cases)('%s', (_name, e, over, expected) => {
    expect(commandKeyAction(e, ctx(over))?.type ?? null).toBe(expected);
  });

  it('tab numbers are consumed only when the tab exists', () => {
    expect(commandKeyAction(ctrl('2'), ctx({ areaTabCount: 2 }))).toEqual({ type: 'tabAt', index: 1 });
    expect(commandKeyAction(ctrl('3'), ctx({ areaTabCount: 2 }))).toBeNull();
    expect(commandKeyAction(ctrl('1'), ctx({ areaTabCount: 0 }))).toBeNull();
  });

  it('Ctrl+Tab cycles only with two tabs or more, backwards with Shift, never with ⌘', () => {
    expect(commandKeyAction(ctrl('Tab'), ctx())).toEqual({ type: 'cycleTab', delta: 1 });
    expect(commandKeyAction(ctrl('Tab', { shiftKey: true }), ctx())).toEqual({ type: 'cycleTab', delta: -1 });
    expect(commandKeyAction(ctrl('Tab'), ctx({ areaTabCount: 1 }))).toBeNull();
    expect(commandKeyAction(key('Tab', { metaKey: true }), ctx())).toBeNull();
  });
});

describe('plain and tree clipboard keys', () => {
  const cases: Array<[string, KeyEventLike, Partial<KeyContext>, string | null]> = [
    ['F2', key('F2'), {}, 'rename'],
    ['F2 while typing', key('F2'), { inEditable: true }, null],
    ['F2 without a selection', key('F2'), { hasTreeSelection: false }, null],
    ['F2 without a workspace', key('F2'), { workspaceOpen: false }, null],
    ['Backspace', key('Backspace'), {}, 'delete'],
    ['Delete', key('Delete'), {}, 'delete'],
    ['Delete in the terminal', key('Delete'), { inEditable: true, inTerminal: true }, null],
    ['Delete while another view has the focus', key('Delete'), { inTree: false }, null],
    ['F2 while another view has the focus', key('F2'), { inTree: false }, null],
  ];
  it.each(cases)('%s', (_name, e, over, expected) => {
    expect(plainKeyAction(e, ctx(over))?.type ?? null).toBe(expected);
  });

  const clip: Array<[string, KeyEventLike, Partial<KeyContext>, string | null]> = [
    ['Ctrl+C', ctrl('c'), {}, 'copyNode'],
    ['Ctrl+C with text selected', ctrl('c'), { hasTextSelection: true }, null],
    ['Ctrl+Shift+V', ctrl('V', { shiftKey: true }), {}, 'pasteNode'],
    ['⌘D', key('d', { metaKey: true }), {}, 'duplicateNode'],
    ['Ctrl+C in an input', ctrl('c'), { inEditable: true }, null],
    ['Ctrl+C in the terminal', ctrl('c'), { inEditable: true, inTerminal: true }, null],
    ['Ctrl+V with no selection', ctrl('v'), { hasTreeSelection: false }, null],
    ['Ctrl+D while another view has the focus', ctrl('d'), { inTree: false }, null],
    ['Ctrl+C while another view has the focus', ctrl('c'), { inTree: false }, null],
  ];
  it.each(clip)('%s', (_name, e, over, expected) => {
    expect(treeClipboardAction(e, ctx(over))?.type ?? null).toBe(expected);
  });
});

describe('installed listeners', () => {
  let remove: () => void;
  beforeEach(() => {
    useUiStore.setState({ ...initialUiState(), screen: 'workspace', workspacePath: '/w', activity: 'editor' });
    useFileStore.setState(initialFileState());
    useTerminalStore.setState(initialTerminalState());
    remove = installKeys();
  });
  afterEach(() => {
    remove();
    document.body.innerHTML = '';
  });

  const press = (target: Element, init: KeyboardEventInit) => {
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e;
  };

  it('a shortcut wins over the handler of the focused element', () => {
    const input = document.body.appendChild(document.createElement('input'));
    const inner = vi.fn();
    input.addEventListener('keydown', inner);
    const e = press(input, { key: 'b', ctrlKey: true });
    expect(e.defaultPrevented).toBe(true);
    expect(inner).not.toHaveBeenCalled();
    expect(useUiStore.getState().sidebarVisible).toBe(false);
  });

  it('Ctrl+W inside a terminal reaches the terminal untouched', () => {
    const host = document.body.appendChild(document.createElement('div'));
    host.className = 'xterm';
    const textarea = host.appendChild(document.createElement('textarea'));
    const inner = vi.fn();
    textarea.addEventListener('keydown', inner);
    const closeNonce = useUiStore.getState().closeActiveTabNonce;
    const e = press(textarea, { key: 'w', ctrlKey: true });
    expect(e.defaultPrevented).toBe(false);
    expect(inner).toHaveBeenCalled();
    expect(useUiStore.getState().closeActiveTabNonce).toBe(closeNonce);
  });

  it('Ctrl+N in the terminal activity adds a session; in the editor asks for a new file', () => {
    useFileStore.setState({ selectedTreeNode: { path: 'src/a.ts', type: 'file' } });
    press(document.body, { key: 'n', ctrlKey: true });
    expect(useFileStore.getState().pendingCreate).toEqual({ parentPath: 'src', isDir: false });
    useUiStore.setState({ activity: 'terminal' });
    press(document.body, { key: 'n', ctrlKey: true });
    expect(useTerminalStore.getState().sessions).toHaveLength(1);
  });

  it('F2 in a text field or elsewhere on the page opens no rename box; in the tree it does', () => {
    useFileStore.setState({ selectedTreeNode: { path: 'a.txt', type: 'file' } });
    const input = document.body.appendChild(document.createElement('input'));
    expect(press(input, { key: 'F2' }).defaultPrevented).toBe(false);
    expect(press(document.body, { key: 'F2' }).defaultPrevented).toBe(false);
    expect(useFileStore.getState().pendingRename).toBeNull();
    const tree = document.body.appendChild(document.createElement('div'));
    tree.dataset.testid = 'file-tree';
    press(tree, { key: 'F2' });
    expect(useFileStore.getState().pendingRename).toBe('a.txt');
  });

  it('Ctrl+0 resets the zoom, except as the second key of an editor chord (Ctrl+K Ctrl+0 folds)', () => {
    useFileStore.setState({ uiZoom: 120 });
    const host = document.body.appendChild(document.createElement('div'));
    host.className = 'monaco-editor';
    const textarea = host.appendChild(document.createElement('textarea'));
    press(textarea, { key: 'k', ctrlKey: true });
    press(textarea, { key: 'Control', ctrlKey: true });
    expect(press(textarea, { key: '0', ctrlKey: true }).defaultPrevented).toBe(false);
    expect(useFileStore.getState().uiZoom).toBe(120);
    expect(press(textarea, { key: '0', ctrlKey: true }).defaultPrevented).toBe(true);
    expect(useFileStore.getState().uiZoom).toBe(100);
  });

  it('Ctrl+Tab wraps around the current area; Escape closes the settings', () => {
    useUiStore.getState().openFile('a.ts');
    useUiStore.getState().openFile('b.ts');
    press(document.body, { key: 'Tab', ctrlKey: true });
    expect(useUiStore.getState().tabsByArea.editor.activeTabKey).toBe('file:a.ts::');
    press(document.body, { key: 'Tab', ctrlKey: true, shiftKey: true });
    expect(useUiStore.getState().tabsByArea.editor.activeTabKey).toBe('file:b.ts::');
    useUiStore.getState().openSettings('appearance');
    press(document.body, { key: 'Escape' });
    expect(useUiStore.getState().settingsOpen).toBe(false);
  });
});
