// The open workspace's buffers and the interface preferences. This file holds
// the part the shell and the tab areas need; the tree, watcher, autosave and
// Save As flows join it with the file views.
import { create } from 'zustand';
import { invoke, errorText } from '../lib/ipc';
import { DEFAULT_PREFS, type Prefs } from '../lib/prefs';

export interface FsNode {
  name: string;
  path: string;
  type: 'folder' | 'file';
  children?: FsNode[];
  ignored: boolean;
}

export type ConflictFlag = 'modified' | 'deleted';

export interface FileState extends Prefs {
  fileTree: FsNode[];
  fileIndex: string[];
  fileContents: Map<string, string>;
  originalContents: Map<string, string>;
  fileErrors: Map<string, string>;
  dirtyPaths: Set<string>;
  conflicts: Map<string, ConflictFlag>;
  pendingConflictSave: string | null;
}

export interface FileActions {
  loadWorkspace(root: string): Promise<void>;
  loadFile(root: string, path: string): Promise<void>;
  saveFile(root: string, path: string): Promise<void>;
  saveAllDirty(root: string): Promise<string[]>;
  revertFile(root: string, path: string): Promise<void>;
  clearDirty(path: string): void;
  dropBuffer(key: string): void;
  refreshTree(root: string): Promise<void>;
  setAutoSave(v: boolean): void;
  setShowHiddenFiles(v: boolean): void;
  setEditorFontSize(v: number): void;
  setUiZoom(v: number): void;
  setCommitStamp(v: boolean): void;
  setCommitStampName(v: string): void;
}

export type FileStore = FileState & FileActions;

export function initialFileState(): FileState {
  return {
    fileTree: [],
    fileIndex: [],
    fileContents: new Map(),
    originalContents: new Map(),
    fileErrors: new Map(),
    dirtyPaths: new Set(),
    conflicts: new Map(),
    pendingConflictSave: null,
    ...DEFAULT_PREFS,
  };
}

function without<K, V>(map: Map<K, V>, key: K): Map<K, V> {
  const next = new Map(map);
  next.delete(key);
  return next;
}

function withoutKey<K>(set: Set<K>, key: K): Set<K> {
  const next = new Set(set);
  next.delete(key);
  return next;
}

/** The tree and the file list, read at once with the same hidden-files choice. */
async function readTree(root: string, includeHidden: boolean): Promise<Pick<FileState, 'fileTree' | 'fileIndex'>> {
  const [fileTree, fileIndex] = await Promise.all([
    invoke<FsNode[]>('read_file_tree', { root, includeHidden }),
    invoke<string[]>('list_files', { root, includeHidden }),
  ]);
  return { fileTree, fileIndex };
}

export const useFileStore = create<FileStore>()((set, get) => ({
  ...initialFileState(),

  loadWorkspace: async (root) => {
    // Switching workspaces drops every buffer: the switch has already asked
    // about unsaved edits. Preferences carry over.
    set({
      fileContents: new Map(),
      originalContents: new Map(),
      fileErrors: new Map(),
      conflicts: new Map(),
      dirtyPaths: new Set(),
      pendingConflictSave: null,
    });
    try {
      set(await readTree(root, get().showHiddenFiles));
    } catch (e) {
      console.error('failed to load workspace:', e);
      set({ fileTree: [], fileIndex: [] });
    }
  },

  loadFile: async (root, path) => {
    const s = get();
    if (s.fileContents.has(path) || s.fileErrors.has(path)) return;
    try {
      const text = await invoke<string>('read_file', { root, path });
      set((st) => ({
        fileContents: new Map(st.fileContents).set(path, text),
        originalContents: new Map(st.originalContents).set(path, text),
      }));
    } catch (e) {
      set((st) => ({ fileErrors: new Map(st.fileErrors).set(path, errorText(e)) }));
    }
  },

  saveFile: async (root, path) => {
    if (path.startsWith('untitled:')) return;
    const s = get();
    const text = s.fileContents.get(path);
    if (text === undefined) return;
    if (s.conflicts.has(path)) {
      set({ pendingConflictSave: path });
      return;
    }
    try {
      await invoke('write_file', { root, path, content: text });
    } catch (e) {
      console.error(`Failed to save ${path}:`, e);
      return;
    }
    set((st) => ({
      originalContents: new Map(st.originalContents).set(path, text),
      // Edits typed while the write ran keep the path dirty.
      dirtyPaths: st.fileContents.get(path) === text ? withoutKey(st.dirtyPaths, path) : st.dirtyPaths,
    }));
  },

  saveAllDirty: async (root) => {
    const failed: string[] = [];
    for (const path of [...get().dirtyPaths]) {
      try {
        await get().saveFile(root, path);
        if (get().dirtyPaths.has(path)) failed.push(path);
      } catch {
        failed.push(path);
      }
    }
    return failed;
  },

  revertFile: async (root, path) => {
    try {
      const text = await invoke<string>('read_file', { root, path });
      set((st) => ({
        fileContents: new Map(st.fileContents).set(path, text),
        originalContents: new Map(st.originalContents).set(path, text),
        dirtyPaths: withoutKey(st.dirtyPaths, path),
        conflicts: without(st.conflicts, path),
        fileErrors: without(st.fileErrors, path),
      }));
    } catch (e) {
      set((st) => ({ fileErrors: new Map(st.fileErrors).set(path, errorText(e)) }));
    }
  },

  clearDirty: (path) =>
    set((st) => {
      const original = st.originalContents.get(path);
      return {
        fileContents: original === undefined ? st.fileContents : new Map(st.fileContents).set(path, original),
        dirtyPaths: withoutKey(st.dirtyPaths, path),
      };
    }),

  dropBuffer: (key) =>
    set((st) => ({
      fileContents: without(st.fileContents, key),
      originalContents: without(st.originalContents, key),
      dirtyPaths: withoutKey(st.dirtyPaths, key),
    })),

  refreshTree: async (root) => {
    try {
      set(await readTree(root, get().showHiddenFiles));
    } catch (e) {
      console.error('failed to refresh file tree:', e);
    }
  },

  setAutoSave: (v) => set({ autoSave: v }),
  setShowHiddenFiles: (v) => set({ showHiddenFiles: v }),
  setEditorFontSize: (v) => set({ editorFontSize: v }),
  setUiZoom: (v) => set({ uiZoom: v }),
  setCommitStamp: (v) => set({ commitStamp: v }),
  setCommitStampName: (v) => set({ commitStampName: v }),
}));

/**
 * Save As for an untitled tab: the saved path, or null when nothing was saved.
 * Untitled buffers arrive with the editor; until then there is nothing to save.
 */
export async function saveUntitledAs(_root: string, _tabKey?: string): Promise<string | null> {
  return null;
}
