// Actions shared by the application menu, the key table and the views. Each
// one checks for itself that a workspace is open, so callers need not.
import { useUiStore } from '../stores/uiStore';
import { parentDir, saveUntitledAs, useFileStore } from '../stores/fileStore';
import { areaOfActivity, tabKey } from '../lib/tabs';
import { useTerminalStore } from '../terminal/terminalStore';

/** The open workspace's root, or null off the workspace screen or without one. */
export function openRoot(): string | null {
  const ui = useUiStore.getState();
  return ui.screen === 'workspace' ? ui.workspacePath : null;
}

/** Saves the active tab of the current activity's area (untitled tabs through Save As). */
export async function saveActive(): Promise<void> {
  const root = openRoot();
  if (root === null) return;
  const ui = useUiStore.getState();
  const area = areaOfActivity(ui.activity);
  if (area === null) return;
  const list = ui.tabsByArea[area];
  const tab = list.openTabs.find((t) => tabKey(t) === list.activeTabKey);
  if (!tab) return;
  try {
    if (tab.kind === 'untitled') await saveUntitledAs(root, tabKey(tab));
    else if (tab.kind === 'file') await useFileStore.getState().saveFile(root, tab.path);
  } catch (e) {
    console.error('save failed:', e);
  }
}

/** The folder a new file goes to: the selected folder, the selected file's folder, else the root (""). */
export function newFileFolder(selected: { path: string; type: 'file' | 'folder' } | null): string {
  if (selected === null) return '';
  return selected.type === 'folder' ? selected.path : parentDir(selected.path);
}

/** Shows the editor with its side panel and asks the tree for a new-file name box. */
export function newFileHere(): void {
  if (openRoot() === null) return;
  const parentPath = newFileFolder(useFileStore.getState().selectedTreeNode);
  useUiStore.setState({ activity: 'editor', sidebarVisible: true });
  useFileStore.getState().setPendingCreate({ parentPath, isDir: false });
}

/** Shows the terminal activity and starts one more session. */
export function newTerminal(): void {
  if (openRoot() === null) return;
  if (useUiStore.getState().activity !== 'terminal') useUiStore.getState().setActivity('terminal');
  useTerminalStore.getState().addSession();
}

/** "New": a terminal session while the terminal is shown, else a file in the tree. */
export function newInContext(): void {
  if (useUiStore.getState().activity === 'terminal') newTerminal();
  else newFileHere();
}
