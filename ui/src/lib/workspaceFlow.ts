// Opening and switching workspaces from the picker, the switcher and the welcome list.
import { useFileStore } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { errorText, invoke, isDesktop } from './ipc';
import { addRecentWorkspace } from './recentWorkspaces';
import { SAMPLE_RECENT_WORKSPACES } from './devMock';
import { T } from './texts';

/** Yes when no buffer is dirty, or when the user agrees to drop the unsaved edits. */
export async function confirmDiscardUnsaved(): Promise<boolean> {
  const count = useFileStore.getState().dirtyPaths.size;
  if (count === 0) return true;
  const message = T.discardUnsaved(count);
  if (!isDesktop()) return window.confirm(message);
  try {
    const answer = await invoke<string>('plugin:dialog|message', {
      message,
      title: T.unsavedChangesTitle,
      kind: 'warning',
      // OK and Cancel as the plugin's yes/no pair: closing the box reads as cancel.
      buttons: { yes: 'OK', no: 'Cancel' },
    });
    return answer === 'yes';
  } catch (e) {
    console.error('confirmDiscardUnsaved failed:', e);
    return false;
  }
}

/** Opens a folder chosen in the native picker (the first sample workspace in development mode). */
export async function openFolderFlow(): Promise<void> {
  if (!(await confirmDiscardUnsaved())) return;
  if (!isDesktop()) {
    useUiStore.getState().openWorkspace(SAMPLE_RECENT_WORKSPACES[0].path);
    return;
  }
  let chosen: unknown;
  try {
    chosen = await invoke('plugin:dialog|open', { directory: true, title: T.openWorkspaceTitle });
  } catch (e) {
    console.error('open folder dialog failed:', e);
    return;
  }
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof path !== 'string' || path === '') return;
  await addRecentWorkspace(path);
  useUiStore.getState().openWorkspace(path);
}

export async function switchWorkspace(path: string): Promise<void> {
  if (!(await confirmDiscardUnsaved())) return;
  await addRecentWorkspace(path);
  useUiStore.getState().openWorkspace(path);
}

/**
 * Why a recent workspace cannot be opened: its folder is gone (moved, deleted, an unmounted
 * drive); null when it can. A failure of another kind is left to the workspace screen.
 */
export async function missingWorkspaceText(path: string): Promise<string | null> {
  if (!isDesktop()) return null;
  try {
    await invoke('list_dir', { root: path, path: '' });
    return null;
  } catch (e) {
    const text = errorText(e);
    return /\(os error (2|20)\)/.test(text) ? T.workspaceMissing(path) : null;
  }
}

/**
 * A row of the welcome list: no workspace is open, so nothing unsaved can be lost. Resolves to
 * the message to show instead when the folder no longer exists.
 */
export async function openRecentFromWelcome(path: string): Promise<string | null> {
  const missing = await missingWorkspaceText(path);
  if (missing !== null) return missing;
  await addRecentWorkspace(path);
  useUiStore.getState().openWorkspace(path);
  return null;
}
