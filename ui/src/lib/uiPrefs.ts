// Loading the preferences once per page and the apply functions that change
// them: the file store first (so the change shows at once), then the store file.
import { useFileStore } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { isDesktop } from './ipc';
import { acceptStoredPrefs, clampZoom, type Prefs } from './prefs';
import { loadStore, storeValue } from './settingsFile';

const PREFS_FILE = 'ui-prefs.json';

export async function loadUiPrefs(): Promise<void> {
  if (!isDesktop()) return;
  try {
    const accepted = acceptStoredPrefs(await loadStore(PREFS_FILE));
    useFileStore.setState(accepted);
    const root = useUiStore.getState().workspacePath;
    if (root !== null) await useFileStore.getState().refreshTree(root);
  } catch (e) {
    console.error('loadUiPrefs failed:', e);
  }
}

async function persist(fn: string, key: keyof Prefs, value: unknown): Promise<void> {
  if (!isDesktop()) return;
  try {
    await storeValue(PREFS_FILE, key, value);
  } catch (e) {
    console.error(`${fn} failed:`, e);
  }
}

export async function applyAutoSave(v: boolean): Promise<void> {
  useFileStore.getState().setAutoSave(v);
  await persist('applyAutoSave', 'autoSave', v);
}

export async function applyShowHiddenFiles(v: boolean): Promise<void> {
  useFileStore.getState().setShowHiddenFiles(v);
  await persist('applyShowHiddenFiles', 'showHiddenFiles', v);
  const root = useUiStore.getState().workspacePath;
  if (root !== null) await useFileStore.getState().refreshTree(root);
}

export async function applyEditorFontSize(v: number): Promise<void> {
  useFileStore.getState().setEditorFontSize(v);
  await persist('applyEditorFontSize', 'editorFontSize', v);
}

export async function applyUiZoom(v: number): Promise<void> {
  const zoom = clampZoom(v);
  useFileStore.getState().setUiZoom(zoom);
  await persist('applyUiZoom', 'uiZoom', zoom);
}

export async function applyCommitStamp(v: boolean): Promise<void> {
  useFileStore.getState().setCommitStamp(v);
  await persist('applyCommitStamp', 'commitStamp', v);
}

export async function applyCommitStampName(v: string): Promise<void> {
  const name = v.trim();
  useFileStore.getState().setCommitStampName(name);
  await persist('applyCommitStampName', 'commitStampName', name);
}

export const zoomIn = () => applyUiZoom(useFileStore.getState().uiZoom + 10);
export const zoomOut = () => applyUiZoom(useFileStore.getState().uiZoom - 10);
export const zoomReset = () => applyUiZoom(100);
