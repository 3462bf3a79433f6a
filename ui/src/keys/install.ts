// The page's three key listeners: the shortcut table, the tree clipboard keys
// and Escape for the settings dialog. Installed once by the application root.
import { useUiStore } from '../stores/uiStore';
import { parentDir, openUntitledTab, useFileStore } from '../stores/fileStore';
import { areaOfActivity, tabKey } from '../lib/tabs';
import { invoke } from '../lib/ipc';
import { modalDialogOpen } from '../components/useModalKeys';
import { openFolderFlow } from '../lib/workspaceFlow';
import { zoomIn, zoomOut, zoomReset } from '../lib/uiPrefs';
import { newInContext, newTerminal, openRoot, saveActive } from './actions';
import { focusActiveEditor, focusEditorOf, keyboardFree } from '../editor/liveEditors';
import { commandKeyAction, keyText, plainKeyAction, treeClipboardAction, type KeyAction, type KeyContext } from './keyTable';

/** True for inputs, text areas, editable elements and anything inside the code editor. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], .monaco-editor')) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

function isTerminalTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('.xterm') !== null;
}

function isTreeTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[data-testid="file-tree"]') !== null;
}

/** The key context of the window as it is now, for an event aimed at `target`. */
export function currentKeyContext(target: EventTarget | null): KeyContext {
  const ui = useUiStore.getState();
  const area = areaOfActivity(ui.activity);
  const selection = typeof window.getSelection === 'function' ? window.getSelection() : null;
  return {
    workspaceOpen: openRoot() !== null,
    terminalShown: ui.activity === 'terminal',
    areaTabCount: area ? ui.tabsByArea[area].openTabs.length : 0,
    inEditable: isEditableTarget(target),
    inTerminal: isTerminalTarget(target),
    hasTreeSelection: useFileStore.getState().selectedTreeNode !== null,
    hasTextSelection: selection !== null && !selection.isCollapsed && selection.toString() !== '',
    inTree: isTreeTarget(target),
  };
}

function activateTab(index: number | ((count: number, current: number) => number)): void {
  const ui = useUiStore.getState();
  const area = areaOfActivity(ui.activity);
  if (!area) return;
  const list = ui.tabsByArea[area];
  const current = list.openTabs.findIndex((t) => tabKey(t) === list.activeTabKey);
  const at = typeof index === 'number' ? index : index(list.openTabs.length, current);
  const tab = list.openTabs[at];
  if (!tab) return;
  // The keyboard was in the editor (or nowhere): it goes on to the editor of the tab switched to.
  const fromEditor = keyboardFree();
  ui.setActiveTab(tabKey(tab));
  if (fromEditor) focusActiveEditor(area);
}

const logFailure = (what: string) => (e: unknown) => console.error(`${what} failed:`, e);

/** Carries out an action of the key table. */
export function runKeyAction(action: KeyAction): void {
  const ui = useUiStore.getState();
  const files = useFileStore.getState();
  const root = openRoot();
  switch (action.type) {
    case 'zoomIn':
      return void zoomIn();
    case 'zoomOut':
      return void zoomOut();
    case 'zoomReset':
      return void zoomReset();
    case 'save':
      return void saveActive();
    case 'newInContext':
      return newInContext();
    case 'newTab':
      if (ui.activity === 'terminal') newTerminal();
      else if (root !== null) focusEditorOf(openUntitledTab());
      return;
    case 'toggleSidebar':
      return ui.toggleSidebar();
    case 'openFolder':
      return void openFolderFlow().catch(logFailure('open folder'));
    case 'openSettings':
      return ui.openSettings('general');
    case 'openSearch':
      return ui.openSearch();
    case 'toggleTerminal':
      if (ui.activity === 'terminal') ui.setActivity('editor');
      else ui.toggleTerminal();
      return;
    case 'quickOpen':
      return ui.toggleQuickOpen();
    case 'closeTab':
      return ui.requestCloseActiveTab();
    case 'toggleSplit':
      return ui.toggleSplit();
    case 'tabAt':
      return activateTab(action.index);
    case 'cycleTab':
      return activateTab((count, current) => (current + action.delta + count) % count);
    case 'rename':
      if (files.selectedTreeNode) files.setPendingRename(files.selectedTreeNode.path);
      return;
    case 'delete':
      if (files.selectedTreeNode) files.setPendingDelete(files.selectedTreeNode);
      return;
    case 'copyNode':
      if (files.selectedTreeNode) files.copyNode(files.selectedTreeNode.path, files.selectedTreeNode.type);
      return;
    case 'pasteNode': {
      const sel = files.selectedTreeNode;
      if (!sel || root === null) return;
      const folder = sel.type === 'folder' ? sel.path : parentDir(sel.path) || '.';
      return void files.pasteNode(root, folder).catch(logFailure('paste'));
    }
    case 'quit':
      return void invoke('plugin:app|quit').catch(logFailure('quit'));
    case 'duplicateNode':
      if (root !== null) void files.duplicateNode(root).catch(logFailure('duplicate'));
      return;
  }
}

function handledBy(pick: (e: KeyboardEvent, ctx: KeyContext) => KeyAction | null, stop: boolean) {
  return (e: KeyboardEvent) => {
    // A modal dialog owns the keyboard: nothing behind it reacts to keys.
    if (modalDialogOpen()) return;
    const action = pick(e, currentKeyContext(e.target));
    if (!action) return;
    e.preventDefault();
    // The shortcut wins over the code editor's and the terminal's own handling.
    if (stop) e.stopPropagation();
    runKeyAction(action);
  };
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/**
 * The code editor's chords begin with Ctrl+K; their second key is the editor's, so Ctrl+K
 * Ctrl+0 folds everything while Ctrl+0 alone resets the zoom.
 */
function editorChordWatch() {
  let pending = false;
  return (e: KeyboardEvent): boolean => {
    if (MODIFIER_KEYS.has(e.key)) return pending;
    const second = pending;
    pending =
      (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && keyText(e).toLowerCase() === 'k' &&
      e.target instanceof Element && e.target.closest('.monaco-editor') !== null;
    return second;
  };
}

/** Installs the key listeners on the window; returns their removal. */
export function installKeys(): () => void {
  const chord = editorChordWatch();
  const pickShortcut = (e: KeyboardEvent, ctx: KeyContext) =>
    chord(e) ? null : (commandKeyAction(e, ctx) ?? plainKeyAction(e, ctx));
  // Capture phase: the editor and the terminal stop the events they consume.
  const onShortcut = handledBy(pickShortcut, true);
  const onTreeClipboard = handledBy(treeClipboardAction, false);
  const onEscape = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && useUiStore.getState().settingsOpen) useUiStore.getState().closeSettings();
  };
  window.addEventListener('keydown', onShortcut, true);
  window.addEventListener('keydown', onTreeClipboard);
  window.addEventListener('keydown', onEscape);
  return () => {
    window.removeEventListener('keydown', onShortcut, true);
    window.removeEventListener('keydown', onTreeClipboard);
    window.removeEventListener('keydown', onEscape);
  };
}
