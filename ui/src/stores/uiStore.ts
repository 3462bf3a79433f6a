// What the window shows and where. Nothing here is stored: a reload starts at
// the welcome screen.
import { create } from 'zustand';
import { baseName } from '../lib/paths';
import {
  type Activity,
  type Tab,
  type TabAreaName,
  type TabsByArea,
  areaOfActivity,
  areaOfKind,
  emptyTabs,
  locateTab,
  tabKey,
} from '../lib/tabs';

export type Screen = 'welcome' | 'workspace';
export type EditorPanelMode = 'files' | 'search';
export type DiffMode = 'split' | 'inline';
export type SettingsSection = 'general' | 'appearance' | 'llm' | 'shortcuts';

export interface RevealLineRequest {
  path: string;
  line: number;
  /** The line numbers the staged text (an Auto Review finding), not the working file. */
  ofStagedText?: boolean;
  nonce: number;
  at: number;
}

export interface CursorPos {
  line: number;
  col: number;
}

export interface UiState {
  screen: Screen;
  workspacePath: string | null;
  workspaceName: string | null;
  activity: Activity;
  sidebarVisible: boolean;
  editorPanelMode: EditorPanelMode;
  searchFocusNonce: number;
  tabsByArea: TabsByArea;
  selectedFile: string | null;
  splitTabKey: string | null;
  closeActiveTabNonce: number;
  revealLineRequest: RevealLineRequest | null;
  diffMode: DiffMode;
  historyCompareBase: string | null;
  cursorPos: CursorPos | null;
  quickOpenVisible: boolean;
  focusPopoverOpen: boolean;
  resolutionPath: string | null;
  settingsOpen: boolean;
  settingsSection: SettingsSection;
}

export interface UiActions {
  openWorkspace(path: string): void;
  setActivity(a: Activity): void;
  setEditorPanelMode(mode: EditorPanelMode): void;
  toggleSidebar(): void;
  openSearch(): void;
  toggleTerminal(): void;
  openFile(path: string, line?: number | null): void;
  openPreview(path: string): void;
  openUntitled(path: string): void;
  openDiff(path: string, line?: number | null, ofStagedText?: boolean): void;
  openCommit(sha: string): void;
  openCompare(from: string, to: string): void;
  openCommitFileDiff(path: string, toSha: string, fromSha?: string | null): void;
  consumeRevealLine(nonce: number): void;
  closeTab(key: string): void;
  closeOtherTabs(key: string): void;
  closeAllTabs(): void;
  setActiveTab(key: string): void;
  toggleDiffMode(): void;
  openSettings(section?: SettingsSection): void;
  closeSettings(): void;
  setSettingsSection(section: SettingsSection): void;
  setCursorPos(pos: CursorPos | null): void;
  setQuickOpenVisible(v: boolean): void;
  toggleQuickOpen(): void;
  toggleFocusPopover(): void;
  setFocusPopover(v: boolean): void;
  toggleSplit(): void;
  closeSplit(): void;
  requestCloseActiveTab(): void;
  setHistoryCompareBase(sha: string | null): void;
  openResolution(path: string): void;
  closeResolution(): void;
}

export type UiStore = UiState & UiActions;

export function initialUiState(): UiState {
  return {
    screen: 'welcome',
    workspacePath: null,
    workspaceName: null,
    activity: 'terminal',
    sidebarVisible: true,
    editorPanelMode: 'files',
    searchFocusNonce: 0,
    tabsByArea: emptyTabs(),
    selectedFile: null,
    splitTabKey: null,
    closeActiveTabNonce: 0,
    revealLineRequest: null,
    diffMode: 'split',
    historyCompareBase: null,
    cursorPos: null,
    quickOpenVisible: false,
    focusPopoverOpen: false,
    resolutionPath: null,
    settingsOpen: false,
    settingsSection: 'general',
  };
}

/** Appends the tab to its area unless the key is there already, and makes it active. */
function withOpenTab(tabs: TabsByArea, tab: Tab): TabsByArea {
  const area = areaOfKind(tab.kind);
  const key = tabKey(tab);
  const list = tabs[area];
  const openTabs = list.openTabs.some((t) => tabKey(t) === key) ? list.openTabs : [...list.openTabs, tab];
  return { ...tabs, [area]: { openTabs, activeTabKey: key } };
}

function nextReveal(s: UiState, path: string, line: number | null | undefined, ofStagedText = false): Partial<UiState> {
  if (line === undefined || line === null) return {};
  const nonce = (s.revealLineRequest?.nonce ?? 0) + 1;
  return { revealLineRequest: { path, line, nonce, at: Date.now(), ...(ofStagedText ? { ofStagedText } : {}) } };
}

function activePath(tabs: TabsByArea, area: TabAreaName): string | null {
  const key = tabs[area].activeTabKey;
  return tabs[area].openTabs.find((t) => tabKey(t) === key)?.path ?? null;
}

export const useUiStore = create<UiStore>()((set) => ({
  ...initialUiState(),

  openWorkspace: (path) =>
    set({
      screen: 'workspace',
      workspacePath: path,
      workspaceName: baseName(path),
      tabsByArea: emptyTabs(),
      selectedFile: null,
      splitTabKey: null,
      cursorPos: null,
      resolutionPath: null,
    }),

  setActivity: (a) =>
    set((s) => ({ activity: a, sidebarVisible: a !== s.activity ? true : !s.sidebarVisible })),
  setEditorPanelMode: (mode) => set({ editorPanelMode: mode }),
  toggleSidebar: () => set((s) => ({ sidebarVisible: !s.sidebarVisible })),
  openSearch: () =>
    set((s) => ({
      activity: 'editor',
      editorPanelMode: 'search',
      sidebarVisible: true,
      searchFocusNonce: s.searchFocusNonce + 1,
    })),
  toggleTerminal: () => set({ activity: 'terminal', sidebarVisible: true, quickOpenVisible: false }),

  openFile: (path, line) =>
    set((s) => ({
      activity: 'editor',
      sidebarVisible: true,
      selectedFile: path,
      tabsByArea: withOpenTab(s.tabsByArea, { kind: 'file', path }),
      ...nextReveal(s, path, line),
    })),
  openPreview: (path) =>
    set((s) => ({
      activity: 'editor',
      sidebarVisible: true,
      selectedFile: path,
      tabsByArea: withOpenTab(s.tabsByArea, { kind: 'preview', path }),
    })),
  openUntitled: (path) =>
    set((s) => ({
      activity: 'editor',
      sidebarVisible: true,
      tabsByArea: withOpenTab(s.tabsByArea, { kind: 'untitled', path }),
    })),
  openDiff: (path, line, ofStagedText) =>
    set((s) => ({
      selectedFile: path,
      tabsByArea: withOpenTab(s.tabsByArea, { kind: 'diff', path }),
      ...nextReveal(s, path, line, ofStagedText),
    })),
  openCommit: (sha) => set((s) => ({ tabsByArea: withOpenTab(s.tabsByArea, { kind: 'commit', path: sha }) })),
  openCompare: (from, to) =>
    set((s) => ({
      historyCompareBase: null,
      tabsByArea: withOpenTab(s.tabsByArea, { kind: 'compare', path: `${from}..${to}`, fromSha: from, toSha: to }),
    })),
  openCommitFileDiff: (path, toSha, fromSha = null) =>
    set((s) => ({
      selectedFile: path,
      tabsByArea: withOpenTab(s.tabsByArea, { kind: 'commitDiff', path, toSha, fromSha }),
    })),

  consumeRevealLine: (nonce) =>
    set((s) => (s.revealLineRequest?.nonce === nonce ? { revealLineRequest: null } : {})),

  closeTab: (key) =>
    set((s) => {
      const splitTabKey = s.splitTabKey === key ? null : s.splitTabKey;
      const area = locateTab(s.tabsByArea, key)?.area;
      if (!area) return { splitTabKey };
      const list = s.tabsByArea[area];
      const openTabs = list.openTabs.filter((t) => tabKey(t) !== key);
      const activeTabKey =
        list.activeTabKey === key
          ? openTabs.length > 0
            ? tabKey(openTabs[openTabs.length - 1])
            : null
          : list.activeTabKey;
      const tabsByArea = { ...s.tabsByArea, [area]: { openTabs, activeTabKey } };
      return { splitTabKey, tabsByArea, selectedFile: activePath(tabsByArea, area) };
    }),

  closeOtherTabs: (key) =>
    set((s) => {
      const found = locateTab(s.tabsByArea, key);
      if (!found) return {};
      const { area, tab } = found;
      return {
        tabsByArea: { ...s.tabsByArea, [area]: { openTabs: [tab], activeTabKey: key } },
        selectedFile: tab.path,
        splitTabKey: s.splitTabKey === key ? key : null,
      };
    }),

  closeAllTabs: () =>
    set((s) => {
      const area = areaOfActivity(s.activity);
      if (!area) return {};
      const splitInArea = s.splitTabKey !== null && s.tabsByArea[area].openTabs.some((t) => tabKey(t) === s.splitTabKey);
      return {
        tabsByArea: { ...s.tabsByArea, [area]: { openTabs: [], activeTabKey: null } },
        ...(splitInArea ? { splitTabKey: null } : {}),
        ...(area === 'editor' ? { selectedFile: null, cursorPos: null } : {}),
      };
    }),

  setActiveTab: (key) =>
    set((s) => {
      const found = locateTab(s.tabsByArea, key);
      if (!found) return {};
      const { area, tab } = found;
      return {
        tabsByArea: { ...s.tabsByArea, [area]: { ...s.tabsByArea[area], activeTabKey: key } },
        selectedFile: tab.path,
      };
    }),

  toggleDiffMode: () => set((s) => ({ diffMode: s.diffMode === 'split' ? 'inline' : 'split' })),
  openSettings: (section = 'general') => set({ settingsOpen: true, settingsSection: section }),
  closeSettings: () => set({ settingsOpen: false }),
  setSettingsSection: (section) => set({ settingsSection: section }),
  setCursorPos: (pos) => set({ cursorPos: pos }),
  setQuickOpenVisible: (v) => set({ quickOpenVisible: v }),
  toggleQuickOpen: () => set((s) => ({ quickOpenVisible: !s.quickOpenVisible })),
  toggleFocusPopover: () => set((s) => ({ focusPopoverOpen: !s.focusPopoverOpen })),
  setFocusPopover: (v) => set({ focusPopoverOpen: v }),

  toggleSplit: () =>
    set((s) => {
      if (s.splitTabKey !== null) return { splitTabKey: null };
      const area = areaOfActivity(s.activity);
      const active = area ? s.tabsByArea[area].activeTabKey : null;
      return active ? { splitTabKey: active } : {};
    }),
  closeSplit: () => set({ splitTabKey: null }),
  requestCloseActiveTab: () => set((s) => ({ closeActiveTabNonce: s.closeActiveTabNonce + 1 })),
  setHistoryCompareBase: (sha) => set({ historyCompareBase: sha }),
  openResolution: (path) => set({ resolutionPath: path }),
  closeResolution: () => set({ resolutionPath: null }),
}));

/** The area the tab area shows: the current activity's, the editor's when the activity has none. */
export function shownArea(activity: Activity): TabAreaName {
  return areaOfActivity(activity) ?? 'editor';
}
