// The open workspace's files: the tree and file list, every opened buffer with
// its saved text, dirty marks, load errors and disk-change flags, autosave,
// untitled buffers with Save As, the small requests the tree panel and the
// keyboard hand each other, and the interface preferences.
import { create } from 'zustand';
import { invoke, listen, errorText } from '../lib/ipc';
import { DEFAULT_PREFS, type Prefs } from '../lib/prefs';
import { tabKey, type Tab } from '../lib/tabs';
import { T } from '../lib/texts';
import { lastSegment } from '../lib/paths';
import { FT } from '../files/fileTexts';
import { useUiStore } from './uiStore';
import { NOTHING_LEFT_OUT, type LeftOutCounts } from '../files/fileTexts';

export interface FsNode {
  name: string;
  path: string;
  type: 'folder' | 'file';
  children?: FsNode[];
  ignored: boolean;
}

export type ConflictFlag = 'modified' | 'deleted';
export type NodeType = 'file' | 'folder';

export interface TreeNodeRef {
  path: string;
  type: NodeType;
}

export interface PendingCreate {
  parentPath: string;
  isDir: boolean;
}

export interface FileState extends Prefs {
  fileTree: FsNode[];
  fileIndex: string[];
  /** What the tree's walk and cap kept out of the tree (all 0 when nothing was cut). */
  treeLeftOut: LeftOutCounts;
  /** What the walk kept out of `fileIndex`, which quick open offers. */
  indexLeftOut: LeftOutCounts;
  fileContents: Map<string, string>;
  originalContents: Map<string, string>;
  fileErrors: Map<string, string>;
  dirtyPaths: Set<string>;
  conflicts: Map<string, ConflictFlag>;
  pendingConflictSave: string | null;
  /** Further saves held back for the disk-change question, asked one after another. */
  queuedConflictSaves: string[];
  selectedTreeNode: TreeNodeRef | null;
  clipboard: TreeNodeRef | null;
  pendingCreate: PendingCreate | null;
  pendingRename: string | null;
  pendingDelete: TreeNodeRef | null;
  expandedOverrides: Set<string> | null;
}

export interface FileActions {
  loadWorkspace(root: string): Promise<void>;
  loadFile(root: string, path: string): Promise<void>;
  markDirty(path: string, text: string): void;
  /** An edit in the code editor attached to the buffer (see `attachLiveSource`): no text is read. */
  noteEdit(key: string): void;
  saveFile(root: string, path: string): Promise<void>;
  saveAllDirty(root: string): Promise<string[]>;
  revertFile(root: string, path: string): Promise<void>;
  keepMine(path: string): void;
  /** The disk-change question about `pendingConflictSave` is answered: the next one, if any. */
  nextConflictSave(): void;
  clearDirty(path: string): void;
  dropBuffer(key: string): void;
  refreshFiles(root: string, paths: string[]): Promise<void>;
  refreshTree(root: string): Promise<void>;
  initWatcher(root: string): Promise<void>;
  createEntry(root: string, path: string, isDir: boolean): Promise<void>;
  renameEntry(root: string, from: string, to: string): Promise<void>;
  deleteEntry(root: string, path: string): Promise<void>;
  importEntries(root: string, destDir: string, sources: string[]): Promise<string[]>;
  moveEntries(root: string, destDir: string, sources: string[]): Promise<string[]>;
  promoteUntitled(key: string, path: string, text: string): void;
  setSelectedTreeNode(node: TreeNodeRef | null): void;
  copyNode(path: string, type: NodeType): void;
  pasteNode(root: string, toDir: string): Promise<string | null>;
  duplicateNode(root: string): Promise<string | null>;
  setPendingCreate(v: PendingCreate | null): void;
  setPendingRename(v: string | null): void;
  setPendingDelete(v: TreeNodeRef | null): void;
  setFolderExpanded(path: string, open: boolean): void;
  setAutoSave(v: boolean): void;
  setShowHiddenFiles(v: boolean): void;
  setEditorFontSize(v: number): void;
  setUiZoom(v: number): void;
  setCommitStamp(v: boolean): void;
  setCommitStampName(v: string): void;
}

export type FileStore = FileState & FileActions;

export const UNTITLED_PREFIX = 'untitled:';
export const AUTOSAVE_DELAY_MS = 1000;
export const TREE_REFRESH_DELAY_MS = 500;

export function initialFileState(): FileState {
  return {
    fileTree: [],
    fileIndex: [],
    treeLeftOut: NOTHING_LEFT_OUT,
    indexLeftOut: NOTHING_LEFT_OUT,
    fileContents: new Map(),
    originalContents: new Map(),
    fileErrors: new Map(),
    dirtyPaths: new Set(),
    conflicts: new Map(),
    pendingConflictSave: null,
    queuedConflictSaves: [],
    selectedTreeNode: null,
    clipboard: null,
    pendingCreate: null,
    pendingRename: null,
    pendingDelete: null,
    expandedOverrides: null,
    ...DEFAULT_PREFS,
  };
}

export function isUntitledKey(path: string): boolean {
  return path.startsWith(UNTITLED_PREFIX);
}

/** The folder that holds a workspace-relative path ("" at the top level). */
export function parentDir(path: string): string {
  const i = path.lastIndexOf('/');
  return i >= 0 ? path.slice(0, i) : '';
}

/** The folders shown open while the user has not opened or closed one: the top-level ones. */
export function defaultExpanded(tree: FsNode[]): Set<string> {
  return new Set(tree.filter((n) => n.type === 'folder').map((n) => n.path));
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
async function readTree(
  root: string,
  includeHidden: boolean,
): Promise<Pick<FileState, 'fileTree' | 'fileIndex' | 'treeLeftOut' | 'indexLeftOut'>> {
  const [tree, list] = await Promise.all([
    invoke<TreeReply>('read_file_tree', { root, includeHidden, countLeftOut: true }),
    invoke<ListReply>('list_files', { root, includeHidden, countLeftOut: true }),
  ]);
  // The plain lists are what a back end that does not count sends.
  const counts = (r: LeftOutCounts) => ({ leftOut: r.leftOut, listLeftOut: r.listLeftOut, notEntered: r.notEntered ?? 0 });
  return {
    fileTree: Array.isArray(tree) ? tree : tree.nodes,
    treeLeftOut: Array.isArray(tree) ? NOTHING_LEFT_OUT : counts(tree),
    fileIndex: Array.isArray(list) ? list : list.files,
    indexLeftOut: Array.isArray(list) ? NOTHING_LEFT_OUT : counts(list),
  };
}

/** `read_file_tree` and `list_files` with `countLeftOut`: the listing and what the walk kept out. */
type TreeReply = FsNode[] | ({ nodes: FsNode[] } & LeftOutCounts);
type ListReply = string[] | ({ files: string[] } & LeftOutCounts);

// Page-wide companions of the store: one autosave timer per path, the root
// this page last asked the back end to watch, and one pending tree refresh.
const autosaveTimers = new Map<string, ReturnType<typeof setTimeout>>();
let watchedRoot: string | null = null;
let listenerRegistered = false;
let treeRefreshTimer: ReturnType<typeof setTimeout> | null = null;
let untitledCounter = 0;
// Counts the edits typed into any buffer: whoever agreed to close at one count knows whether
// anything was typed since.
let editsMade = 0;
const loadsInFlight = new Set<string>();
// Renames and moves the page asked for and whose answer is still on its way: a change list
// waits for them, so the paths they took away are not mistaken for deleted files.
const movesInFlight = new Set<Promise<unknown>>();
// Files and folders the page is deleting, renaming or moving, until the answer comes: an autosave
// due meanwhile waits, so it never writes a name that is going or gone.
const pathsInMotion = new Map<string, number>();
// Writes on their way to disk, per path: a delete or move waits for them, so a write cannot land
// after it and bring the old name back.
const savesInFlight = new Map<string, Promise<unknown>>();

/** A failed read that means the file is not there (or a folder on its way is no folder now). */
const goneFromDisk = (e: unknown) => /^[^:]*\(os error (2|20)\)$/.test(errorText(e));

const isUnder = (path: string, top: string) => path === top || path.startsWith(top + '/');

/** Whether one of the folders above `path` is in `names`; as costly as `path` is deep. */
function namesAnAncestor(names: ReadonlySet<string>, path: string): boolean {
  for (let slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1)) {
    if (names.has(path.slice(0, slash))) return true;
  }
  return false;
}
const inMotion = (path: string) => [...pathsInMotion.keys()].some((top) => isUnder(path, top));

/** Holds autosaves under `paths` back and waits for their writes already under way; the release. */
async function setInMotion(paths: string[]): Promise<() => void> {
  for (const p of paths) pathsInMotion.set(p, (pathsInMotion.get(p) ?? 0) + 1);
  const release = () => {
    for (const p of paths) {
      const n = (pathsInMotion.get(p) ?? 1) - 1;
      if (n > 0) pathsInMotion.set(p, n);
      else pathsInMotion.delete(p);
    }
  };
  const writes = [...savesInFlight].filter(([path]) => paths.some((top) => isUnder(path, top))).map(([, w]) => w);
  await Promise.allSettled(writes);
  return release;
}

function cancelAutosaves(): void {
  for (const t of autosaveTimers.values()) clearTimeout(t);
  autosaveTimers.clear();
}

/** How many edits this page has seen; a later value means something was typed since. */
export function editCount(): number {
  return editsMade;
}

/** Forgets the page-wide companions; tests start each case from a fresh page. */
export function resetFilePageState(): void {
  cancelAutosaves();
  if (treeRefreshTimer !== null) clearTimeout(treeRefreshTimer);
  treeRefreshTimer = null;
  watchedRoot = null;
  listenerRegistered = false;
  untitledCounter = 0;
  liveSources.clear();
  loadsInFlight.clear();
  movesInFlight.clear();
  pathsInMotion.clear();
  savesInFlight.clear();
}

/**
 * The code editor's model of a buffer. Reading the whole text of a big file
 * costs milliseconds, so an edit only compares version numbers; the text is
 * read when someone needs it (a save, a search hit, a reveal).
 */
export interface LiveSource {
  text(): string;
  /** Changes with every edit and comes back with undo (the model's alternative version id). */
  version(): number;
  /** Puts the store's text into the model; no edit is reported for it. */
  setText(text: string): void;
}

interface Live {
  source: LiveSource;
  /** The version whose text the store's `fileContents` holds. */
  synced?: number;
  /** The version whose text equals the saved text. */
  clean?: number;
}

const liveSources = new Map<string, Live>();

/** Makes `source` the buffer's text from now on; the store's text is put into it. */
export function attachLiveSource(key: string, source: LiveSource): void {
  liveSources.set(key, { source });
  const st = useFileStore.getState();
  const text = st.fileContents.get(key);
  if (text !== undefined) showText(key, text, !st.dirtyPaths.has(key));
}

export function detachLiveSource(key: string, source: LiveSource): void {
  if (liveSources.get(key)?.source === source) liveSources.delete(key);
}

/** True while the store's text of the buffer is the source's text at `version`. */
export function bufferInSync(key: string, version: number): boolean {
  return liveSources.get(key)?.synced === version;
}

/** Told when a buffer's key changes because its file was renamed or moved in the app. */
type MoveListener = (from: string, to: string) => void;
const moveListeners = new Set<MoveListener>();

export function onBufferMoved(listener: MoveListener): () => void {
  moveListeners.add(listener);
  return () => moveListeners.delete(listener);
}

/** `path` after the moves (each from → to, a folder's move taking its contents along), or itself. */
export function movedPath(path: string, moves: ReadonlyArray<readonly [string, string]>): string {
  for (const [from, to] of moves) {
    if (path === from) return to;
    if (path.startsWith(from + '/')) return to + path.slice(from.length);
  }
  return path;
}

/**
 * The map with its keys moved. A moved entry wins over one left behind under its new key: that one
 * was a buffer of a file no longer there (a move onto a dirty one is refused before it starts).
 */
function movedKeys<V>(map: Map<string, V>, moves: ReadonlyArray<readonly [string, string]>): Map<string, V> {
  const out = new Map<string, V>();
  const arrived: Array<[string, V]> = [];
  for (const [k, v] of map) {
    const to = isUntitledKey(k) ? k : movedPath(k, moves);
    if (to === k) out.set(k, v);
    else arrived.push([to, v]);
  }
  for (const [k, v] of arrived) out.set(k, v);
  return out;
}

/**
 * A dirty buffer that a move onto `targets` would take the place of: its file is gone from disk (or
 * not known to be there), so the back end would let the move happen and the buffer's edits would be
 * dropped for the moved file's text. Buffers moving along themselves do not count.
 */
function unsavedInTheWay(targets: string[], sources: string[], onlyUnlisted: boolean): string | null {
  const st = useFileStore.getState();
  for (const target of targets) {
    if (onlyUnlisted && st.fileIndex.some((p) => isUnder(p, target))) continue;
    for (const key of st.dirtyPaths) {
      if (isUntitledKey(key) || !isUnder(key, target) || sources.some((s) => isUnder(key, s))) continue;
      return key;
    }
  }
  return null;
}

/** The editor area's file and preview tabs follow their files. */
function moveTabs(moves: ReadonlyArray<readonly [string, string]>): void {
  useUiStore.setState((ui) => {
    const list = ui.tabsByArea.editor;
    const keys = new Map<string, string>();
    const mapped = list.openTabs.map((t) => {
      if (t.kind !== 'file' && t.kind !== 'preview') return t;
      const path = movedPath(t.path, moves);
      if (path === t.path) return t;
      const moved = { ...t, path };
      keys.set(tabKey(t), tabKey(moved));
      return moved;
    });
    if (keys.size === 0) return {};
    // A tab left behind under a moved tab's key (its file was gone) gives way to it.
    const arrived = new Set(keys.values());
    const openTabs = mapped.filter((t, i) => t !== list.openTabs[i] || !arrived.has(tabKey(t)));
    const key = (k: string | null) => (k !== null ? (keys.get(k) ?? k) : null);
    return {
      tabsByArea: { ...ui.tabsByArea, editor: { openTabs, activeTabKey: key(list.activeTabKey) } },
      splitTabKey: key(ui.splitTabKey),
      selectedFile: ui.selectedFile !== null ? movedPath(ui.selectedFile, moves) : null,
    };
  });
}

/** The store has new text for the buffer: the editor's model takes it. */
function showText(key: string, text: string, clean: boolean): void {
  const live = liveSources.get(key);
  if (!live) return;
  if (live.source.text() !== text) live.source.setText(text);
  const v = live.source.version();
  live.synced = v;
  live.clean = clean ? v : undefined;
}

/** The buffer's current text: the editor's, brought into the store first when it has moved on. */
export function bufferText(key: string): string | undefined {
  const live = liveSources.get(key);
  if (live && useFileStore.getState().fileContents.has(key)) {
    const v = live.source.version();
    if (live.synced !== v) {
      const text = live.source.text();
      live.synced = v;
      useFileStore.setState((st) => ({ fileContents: new Map(st.fileContents).set(key, text) }));
    }
  }
  return useFileStore.getState().fileContents.get(key);
}

function currentRoot(): string | null {
  return useUiStore.getState().workspacePath;
}

/** Closes every editor-area tab of kind file for the path. */
function closeFileTabs(path: string): void {
  const ui = useUiStore.getState();
  for (const tab of ui.tabsByArea.editor.openTabs) {
    if (tab.kind === 'file' && tab.path === path) ui.closeTab(tabKey(tab));
  }
}

export const useFileStore = create<FileStore>()((set, get) => {
  /** A buffer whose text now equals what is on disk: clean, error gone. */
  const takeDiskText = (path: string, text: string) => {
    set((st) => ({
      fileContents: new Map(st.fileContents).set(path, text),
      originalContents: new Map(st.originalContents).set(path, text),
      fileErrors: without(st.fileErrors, path),
    }));
    showText(path, text, true);
  };

  /**
   * Whether the disk's text is someone else's: the watcher also reports the
   * page's own saves, so a text equal to the one last written or read is not.
   */
  const changedElsewhere = (path: string, diskText: string) => get().originalContents.get(path) !== diskText;

  /** A clean buffer whose file can no longer be read. */
  const forgetText = (path: string) =>
    set((st) => ({
      fileContents: without(st.fileContents, path),
      originalContents: without(st.originalContents, path),
    }));

  const flag = (path: string, value: ConflictFlag) =>
    set((st) => (st.dirtyPaths.has(path) ? { conflicts: new Map(st.conflicts).set(path, value) } : {}));

  /** The reason the file's text cannot be read from disk now, or null when it can. */
  const setUnreadable = (path: string, error: string | null) =>
    set((st) =>
      st.fileErrors.get(path) === (error ?? undefined)
        ? {}
        : { fileErrors: error === null ? without(st.fileErrors, path) : new Map(st.fileErrors).set(path, error) },
    );

  /**
   * An edited buffer whose file failed to read: deleted only when it is not there; a file grown too
   * large or no longer UTF-8 still exists, so a save over it asks as for any change on disk.
   */
  const flagUnreadable = (path: string, e: unknown) => {
    if (goneFromDisk(e)) return flag(path, 'deleted');
    flag(path, 'modified');
    setUnreadable(path, errorText(e));
  };

  const scheduleAutosave = (path: string) => {
    if (isUntitledKey(path) || !get().autoSave || currentRoot() === null) return;
    const old = autosaveTimers.get(path);
    if (old !== undefined) clearTimeout(old);
    autosaveTimers.set(
      path,
      setTimeout(() => {
        autosaveTimers.delete(path);
        // Its file is being deleted, renamed or moved: the answer decides what, if anything, is saved.
        if (inMotion(path)) return scheduleAutosave(path);
        const root = currentRoot();
        if (root !== null && get().dirtyPaths.has(path)) void get().saveFile(root, path);
      }, AUTOSAVE_DELAY_MS),
    );
  };

  const scheduleTreeRefresh = (root: string) => {
    if (treeRefreshTimer !== null) clearTimeout(treeRefreshTimer);
    treeRefreshTimer = setTimeout(() => {
      treeRefreshTimer = null;
      void get().refreshTree(root);
    }, TREE_REFRESH_DELAY_MS);
  };

  /**
   * Buffers, their marks and timers, the editors' models and the tabs follow files and folders
   * that the app itself renamed or moved, so a rename is never taken for a deletion.
   */
  const followMoves = (moves: ReadonlyArray<readonly [string, string]>) => {
    const real = moves.filter(([from, to]) => from !== to);
    if (real.length === 0) return;
    for (const key of [...liveSources.keys()]) {
      const to = isUntitledKey(key) ? key : movedPath(key, real);
      if (to === key) continue;
      const live = liveSources.get(key)!;
      liveSources.delete(key);
      liveSources.set(to, live);
      for (const l of moveListeners) l(key, to);
    }
    for (const [key, timer] of [...autosaveTimers]) {
      const to = movedPath(key, real);
      if (to === key) continue;
      clearTimeout(timer);
      autosaveTimers.delete(key);
      scheduleAutosave(to);
    }
    const path = (p: string | null) => (p !== null ? movedPath(p, real) : null);
    const node = (n: TreeNodeRef | null) => (n !== null ? { ...n, path: movedPath(n.path, real) } : null);
    set((st) => ({
      fileContents: movedKeys(st.fileContents, real),
      originalContents: movedKeys(st.originalContents, real),
      fileErrors: movedKeys(st.fileErrors, real),
      conflicts: movedKeys(st.conflicts, real),
      dirtyPaths: new Set([...st.dirtyPaths].map((p) => (isUntitledKey(p) ? p : movedPath(p, real)))),
      pendingConflictSave: path(st.pendingConflictSave),
      queuedConflictSaves: st.queuedConflictSaves.map((p) => movedPath(p, real)),
      pendingRename: path(st.pendingRename),
      selectedTreeNode: node(st.selectedTreeNode),
      clipboard: node(st.clipboard),
      expandedOverrides: st.expandedOverrides && new Set([...st.expandedOverrides].map((p) => movedPath(p, real))),
    }));
    moveTabs(real);
  };

  /** A rename or move: its buffers follow as soon as the back end answers, before any change list is taken. */
  const moving = async <T,>(
    root: string,
    sources: string[],
    call: () => Promise<T>,
    moves: (result: T) => Array<[string, string]>,
    refusal: { title: string; check: () => string | null } | null = null,
  ): Promise<T> => {
    // Known before the call starts (a step later): the change list may come in before the answer does.
    const done = setInMotion(sources).then(async (release) => {
      try {
        const refused = refusal?.check() ?? null;
        if (refused !== null) {
          await tellUser(refused, refusal!.title);
          throw refused;
        }
        const result = await call();
        followMoves(moves(result));
        return result;
      } finally {
        release();
      }
    });
    // Out of the set the moment it settles, before the tree refresh: a change list waiting on a
    // settled move while it stayed in would go round its wait without end, starving the page.
    movesInFlight.add(done);
    const forget = () => void movesInFlight.delete(done);
    done.then(forget, forget);
    return thenRefresh(root, () => done);
  };

  /** One change list of the watcher, handled against the root last watched. */
  const onChangeList = async (root: string, paths: string[]) => {
    while (movesInFlight.size > 0) await Promise.allSettled([...movesInFlight]);
    const arrival = get();
    // A folder moved, swapped or made afresh is named alone, not the files inside it: every open
    // file below a named path may be another file by now.
    const named = new Set(paths);
    const touched = (key: string) => !isUntitledKey(key) && (named.has(key) || namesAnAncestor(named, key));
    const buffered = [...arrival.fileContents.keys()].filter(touched);
    let refreshTreeToo = paths.some((p) => !arrival.fileContents.has(p));
    // A tab that failed to load tries again: the file may be back.
    for (const path of arrival.fileErrors.keys()) if (touched(path)) void get().loadFile(root, path);
    for (const path of buffered) {
      if (watchedRoot !== root) return;
      if (arrival.dirtyPaths.has(path)) {
        try {
          const text = await invoke<string>('read_file', { root, path });
          if (changedElsewhere(path, text)) flag(path, 'modified');
          setUnreadable(path, null);
        } catch (e) {
          refreshTreeToo = true;
          flagUnreadable(path, e);
        }
        continue;
      }
      try {
        const text = await invoke<string>('read_file', { root, path });
        // An edit typed while the text was on its way wins: flag it instead.
        if (get().dirtyPaths.has(path)) {
          if (changedElsewhere(path, text)) flag(path, 'modified');
        } else if (get().fileContents.has(path)) takeDiskText(path, text);
      } catch (e) {
        // Gone from disk: its tree entry goes too.
        refreshTreeToo = true;
        if (get().dirtyPaths.has(path)) {
          flagUnreadable(path, e);
        } else if (goneFromDisk(e)) {
          forgetText(path);
          closeFileTabs(path);
        } else {
          // Still there, but no longer text this editor shows: the tab says why, as on opening.
          forgetText(path);
          setUnreadable(path, errorText(e));
        }
      }
    }
    if (refreshTreeToo) scheduleTreeRefresh(root);
  };

  /** A tree operation: the call, then a fresh tree; failures go to the caller untouched. */
  const thenRefresh = async <T,>(root: string, call: () => Promise<T>): Promise<T> => {
    const result = await call();
    await get().refreshTree(root);
    return result;
  };

  return {
    ...initialFileState(),

    loadWorkspace: async (root) => {
      cancelAutosaves();
      void get().initWatcher(root);
      // Switching workspaces drops every buffer: the switch has already asked
      // about unsaved edits. Preferences carry over.
      set({
        fileContents: new Map(),
        originalContents: new Map(),
        fileErrors: new Map(),
        conflicts: new Map(),
        dirtyPaths: new Set(),
        pendingConflictSave: null,
        queuedConflictSaves: [],
        clipboard: null,
        selectedTreeNode: null,
        pendingRename: null,
        pendingDelete: null,
        pendingCreate: null,
        expandedOverrides: null,
      });
      try {
        set(await readTree(root, get().showHiddenFiles));
      } catch (e) {
        console.error('failed to load workspace:', e);
        set({ fileTree: [], fileIndex: [], treeLeftOut: NOTHING_LEFT_OUT, indexLeftOut: NOTHING_LEFT_OUT });
      }
    },

    loadFile: async (root, path) => {
      // A load that failed before is tried again (the tab reopened, the file changed on disk).
      if (get().fileContents.has(path) || loadsInFlight.has(path)) return;
      loadsInFlight.add(path);
      try {
        const text = await invoke<string>('read_file', { root, path });
        // A buffer that appeared meanwhile (a second view, a change list) stays.
        if (get().fileContents.has(path)) return;
        set((st) => ({
          fileContents: new Map(st.fileContents).set(path, text),
          originalContents: new Map(st.originalContents).set(path, text),
          fileErrors: without(st.fileErrors, path),
        }));
        showText(path, text, true);
      } catch (e) {
        const error = errorText(e);
        set((st) => (st.fileErrors.get(path) === error ? {} : { fileErrors: new Map(st.fileErrors).set(path, error) }));
      } finally {
        loadsInFlight.delete(path);
      }
    },

    markDirty: (path, text) => {
      editsMade += 1;
      scheduleAutosave(path);
      set((st) => {
        const saved = st.originalContents.get(path) ?? '';
        const dirtyPaths = new Set(st.dirtyPaths);
        if (text !== saved) dirtyPaths.add(path);
        else dirtyPaths.delete(path);
        return { fileContents: new Map(st.fileContents).set(path, text), dirtyPaths };
      });
    },

    noteEdit: (key) => {
      editsMade += 1;
      scheduleAutosave(key);
      const live = liveSources.get(key);
      if (!live) return;
      const v = live.source.version();
      const dirty = get().dirtyPaths.has(key);
      if (live.clean === v) {
        // Undone back to the saved text.
        if (!dirty) return;
        live.synced = v;
        set((st) => ({
          fileContents: new Map(st.fileContents).set(key, st.originalContents.get(key) ?? ''),
          dirtyPaths: withoutKey(st.dirtyPaths, key),
        }));
      } else if (!dirty) {
        set((st) => ({ dirtyPaths: new Set(st.dirtyPaths).add(key) }));
      }
    },

    saveFile: async (root, path) => {
      if (isUntitledKey(path)) return;
      if (get().conflicts.has(path)) {
        // Several saves can hit changed files at once (Save All): each is asked about in turn.
        set((st) =>
          st.pendingConflictSave === null
            ? { pendingConflictSave: path }
            : st.pendingConflictSave === path || st.queuedConflictSaves.includes(path)
              ? {}
              : { queuedConflictSaves: [...st.queuedConflictSaves, path] },
        );
        return;
      }
      const text = bufferText(path);
      if (text === undefined) return;
      const live = liveSources.get(path);
      const version = live?.synced;
      const write = invoke('write_file', { root, path, content: text });
      savesInFlight.set(path, write);
      try {
        await write;
      } catch (e) {
        console.error(`Failed to save ${path}:`, e);
        return;
      } finally {
        if (savesInFlight.get(path) === write) savesInFlight.delete(path);
      }
      // Edits typed while the write ran keep the path dirty, an undo to the old saved text too:
      // the disk now holds the written text, not that one.
      let unchanged: boolean;
      if (live && liveSources.get(path) === live) {
        live.clean = version;
        unchanged = live.source.version() === version;
      } else {
        unchanged = get().fileContents.get(path) === text;
      }
      set((st) => ({
        originalContents: new Map(st.originalContents).set(path, text),
        // The file holds the buffer's text now: whatever made it unreadable is gone.
        fileErrors: without(st.fileErrors, path),
        dirtyPaths: unchanged
          ? withoutKey(st.dirtyPaths, path)
          : st.fileContents.has(path) && !st.dirtyPaths.has(path)
            ? new Set(st.dirtyPaths).add(path)
            : st.dirtyPaths,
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
        showText(path, text, true);
      } catch (e) {
        set((st) => ({ fileErrors: new Map(st.fileErrors).set(path, errorText(e)) }));
      }
    },

    keepMine: (path) => set((st) => (st.conflicts.has(path) ? { conflicts: without(st.conflicts, path) } : {})),

    nextConflictSave: () =>
      set((st) => {
        // One settled meanwhile (reloaded, kept, discarded) is no longer asked about.
        const waiting = st.queuedConflictSaves.filter((p) => st.conflicts.has(p) && st.dirtyPaths.has(p));
        return { pendingConflictSave: waiting[0] ?? null, queuedConflictSaves: waiting.slice(1) };
      }),

    clearDirty: (path) => {
      set((st) => {
        const original = st.originalContents.get(path);
        return {
          fileContents: original === undefined ? st.fileContents : new Map(st.fileContents).set(path, original),
          dirtyPaths: withoutKey(st.dirtyPaths, path),
        };
      });
      const original = get().originalContents.get(path);
      if (original !== undefined) showText(path, original, true);
    },

    dropBuffer: (key) =>
      set((st) => ({
        fileContents: without(st.fileContents, key),
        originalContents: without(st.originalContents, key),
        dirtyPaths: withoutKey(st.dirtyPaths, key),
      })),

    refreshFiles: async (root, paths) => {
      const distinct = [...new Set(paths)].filter((p) => !get().dirtyPaths.has(p));
      await Promise.all(
        distinct.map(async (path) => {
          try {
            const text = await invoke<string>('read_file', { root, path });
            if (get().dirtyPaths.has(path)) {
              if (changedElsewhere(path, text)) flag(path, 'modified');
            } else takeDiskText(path, text);
          } catch {
            if (!get().dirtyPaths.has(path)) forgetText(path);
          }
        }),
      );
    },

    refreshTree: async (root) => {
      try {
        set(await readTree(root, get().showHiddenFiles));
      } catch (e) {
        console.error('failed to refresh file tree:', e);
      }
    },

    initWatcher: async (root) => {
      if (watchedRoot === root) return;
      watchedRoot = root;
      if (!listenerRegistered) {
        listenerRegistered = true;
        try {
          await listen<string[]>('fs://changed', (paths) => {
            if (watchedRoot !== null && Array.isArray(paths)) void onChangeList(watchedRoot, paths);
          });
          // The watch limit reached after the start: folders made since may go unwatched.
          await listen<string>('fs://watch-error', (text) => console.error('watch_workspace failed:', text));
        } catch (e) {
          listenerRegistered = false;
          console.error('watch_workspace failed:', e);
        }
      }
      try {
        await invoke('watch_workspace', { root });
      } catch (e) {
        console.error('watch_workspace failed:', e);
      }
    },

    createEntry: async (root, path, isDir) => {
      if (isDir) {
        await thenRefresh(root, () => invoke('create_dir', { root, path }));
        return;
      }
      // Created exclusively: an existing entry is refused by the back end and never read or truncated.
      await thenRefresh(root, () =>
        invoke('write_file', { root, path, content: '', createNew: true }).catch((e: unknown) => {
          throw errorText(e).startsWith('destination already exists') ? `"${path}" already exists` : e;
        }),
      );
    },

    renameEntry: (root, from, to) =>
      moving(
        root,
        [from],
        () => invoke<void>('rename_file', { root, from, to }),
        () => [[from, to]],
        {
          title: FT.rename,
          check: () => {
            const key = unsavedInTheWay([to], [from], false);
            return key === null ? null : T.saveAsUnsaved(key);
          },
        },
      ),

    deleteEntry: async (root, path) => {
      const release = await setInMotion([path]);
      try {
        await thenRefresh(root, async () => {
          await invoke<void>('delete_file', { root, path });
          // Gone: an autosave still due must not write it back. An edited buffer says its file
          // was deleted, as it does for a deletion made elsewhere.
          for (const [key, timer] of [...autosaveTimers]) {
            if (!isUnder(key, path)) continue;
            clearTimeout(timer);
            autosaveTimers.delete(key);
          }
          for (const key of get().dirtyPaths) if (!isUntitledKey(key) && isUnder(key, path)) flag(key, 'deleted');
        });
      } finally {
        release();
      }
    },

    importEntries: async (root, destDir, sources) => {
      if (sources.length === 0) return [];
      return thenRefresh(root, () => invoke<string[]>('import_entries', { root, sources, destDir }));
    },

    moveEntries: async (root, destDir, sources) => {
      if (sources.length === 0) return [];
      // The answer names each source's new path, in the order of the sources.
      return moving(
        root,
        sources,
        () => invoke<string[]>('move_entries', { root, sources, destDir }),
        (moved) => sources.map((from, i): [string, string] => [from, moved[i] ?? from]),
        {
          title: FT.move,
          check: () => {
            // Where each source would land; an entry there makes the back end pick another name.
            const dir = destDir === '.' ? '' : destDir.replace(/\/+$/, '');
            const targets = sources
              .filter((s) => parentDir(s) !== dir)
              .map((s) => (dir === '' ? lastSegment(s) : `${dir}/${lastSegment(s)}`));
            const key = unsavedInTheWay(targets, sources, true);
            return key === null ? null : T.saveAsUnsaved(key);
          },
        },
      );
    },

    promoteUntitled: (key, path, text) =>
      set((st) => {
        const fileContents = without(st.fileContents, key).set(path, text);
        const originalContents = without(st.originalContents, key).set(path, text);
        const dirtyPaths = withoutKey(withoutKey(st.dirtyPaths, key), path);
        return { fileContents, originalContents, dirtyPaths };
      }),

    setSelectedTreeNode: (node) => set({ selectedTreeNode: node }),
    copyNode: (path, type) => set({ clipboard: { path, type } }),

    pasteNode: async (root, toDir) => {
      const from = get().clipboard;
      if (from === null) return null;
      try {
        return await thenRefresh(root, () => invoke<string>('copy_entry', { root, from: from.path, toDir }));
      } catch (e) {
        console.error('paste failed:', e);
        return null;
      }
    },

    duplicateNode: async (root) => {
      const node = get().selectedTreeNode;
      if (node === null) return null;
      const toDir = parentDir(node.path) || '.';
      try {
        return await thenRefresh(root, () => invoke<string>('copy_entry', { root, from: node.path, toDir }));
      } catch (e) {
        console.error('paste failed:', e);
        return null;
      }
    },

    setPendingCreate: (v) => set({ pendingCreate: v }),
    setPendingRename: (v) => set({ pendingRename: v }),
    setPendingDelete: (v) => set({ pendingDelete: v }),

    setFolderExpanded: (path, open) =>
      set((st) => {
        const next = new Set(st.expandedOverrides ?? defaultExpanded(st.fileTree));
        if (open) next.add(path);
        else next.delete(path);
        return { expandedOverrides: next };
      }),

    setAutoSave: (v) => {
      cancelAutosaves();
      set({ autoSave: v });
    },
    setShowHiddenFiles: (v) => set({ showHiddenFiles: v }),
    setEditorFontSize: (v) => set({ editorFontSize: v }),
    setUiZoom: (v) => set({ uiZoom: v }),
    setCommitStamp: (v) => set({ commitStamp: v }),
    setCommitStampName: (v) => set({ commitStampName: v }),
  };
});

/** The label of an untitled key ("untitled:3" → "Untitled-3"); any other path as itself. */
export function bufferLabel(key: string): string {
  return isUntitledKey(key) ? `Untitled-${key.slice(UNTITLED_PREFIX.length)}` : key;
}

/** Opens a new, empty untitled buffer in the editor area. */
export function openUntitledTab(): string {
  untitledCounter += 1;
  const key = `${UNTITLED_PREFIX}${untitledCounter}`;
  useFileStore.setState((st) => ({
    fileContents: new Map(st.fileContents).set(key, ''),
    originalContents: new Map(st.originalContents).set(key, ''),
  }));
  useUiStore.getState().openUntitled(key);
  return key;
}

/** Splits a path chosen in the save dialog into a workspace-relative one, or null outside. */
export function relativeToRoot(root: string, chosen: string): string | null {
  const base = root.replace(/\/+$/, '');
  const full = chosen;
  if (!full.startsWith(base + '/')) return null;
  const rel = full.slice(base.length + 1);
  return rel === '' || isUntitledKey(rel) ? null : rel;
}

/** A refused Save As says why; the message box failing changes nothing. */
async function tellUser(message: string, title: string = T.saveAsTitle): Promise<void> {
  await invoke('plugin:dialog|message', { message, title, kind: 'warning' }).catch((e) =>
    console.error(`${title}:`, message, e),
  );
}

/** Puts a file tab where the untitled tab was (or drops it when the file is open already). */
function retargetUntitledTab(untitledKey: string, path: string): void {
  useUiStore.setState((ui) => {
    const list = ui.tabsByArea.editor;
    const fileTab: Tab = { kind: 'file', path };
    const fileKey = tabKey(fileTab);
    const alreadyOpen = list.openTabs.some((t) => tabKey(t) === fileKey);
    const openTabs = alreadyOpen
      ? list.openTabs.filter((t) => tabKey(t) !== untitledKey)
      : list.openTabs.map((t) => (tabKey(t) === untitledKey ? fileTab : t));
    return {
      tabsByArea: {
        ...ui.tabsByArea,
        editor: { openTabs, activeTabKey: list.activeTabKey === untitledKey ? fileKey : list.activeTabKey },
      },
      splitTabKey: ui.splitTabKey === untitledKey ? fileKey : ui.splitTabKey,
      selectedFile: path,
    };
  });
}

/**
 * Save As for an untitled tab (the editor area's active tab without a key):
 * the saved path, or null when nothing was saved. A failed write rejects.
 */
export async function saveUntitledAs(root: string, key?: string): Promise<string | null> {
  const list = useUiStore.getState().tabsByArea.editor;
  const wanted = key ?? list.activeTabKey;
  const tab = list.openTabs.find((t) => tabKey(t) === wanted);
  if (!tab || tab.kind !== 'untitled') return null;
  const untitledKey = tabKey(tab);
  const text = bufferText(tab.path) ?? '';
  const base = root.replace(/\/+$/, '');
  const chosen = await invoke<string | null>('plugin:dialog|save', {
    defaultPath: `${base}/${bufferLabel(tab.path)}`,
  });
  if (chosen === null || chosen === undefined) return null;
  const path = relativeToRoot(root, chosen);
  if (path === null) {
    await tellUser(T.saveAsOutside(chosen, base));
    return null;
  }
  if (useFileStore.getState().dirtyPaths.has(path)) {
    await tellUser(T.saveAsUnsaved(path));
    return null;
  }
  await invoke('write_file', { root, path, content: text });
  useFileStore.getState().promoteUntitled(tab.path, path, text);
  retargetUntitledTab(untitledKey, path);
  await useFileStore.getState().refreshTree(root);
  return path;
}
