// Tab records, keys and labels shared by the tab areas and the store.
import { lastSegment } from './paths';

export type TabKind = 'file' | 'untitled' | 'preview' | 'diff' | 'commit' | 'compare' | 'commitDiff';
export type TabAreaName = 'editor' | 'review' | 'history';
export type Activity = 'terminal' | 'review' | 'editor' | 'history';

export interface Tab {
  kind: TabKind;
  path: string;
  fromSha?: string | null;
  toSha?: string | null;
}

export interface TabList {
  openTabs: Tab[];
  activeTabKey: string | null;
}

export type TabsByArea = Record<TabAreaName, TabList>;

export const TAB_AREAS: readonly TabAreaName[] = ['editor', 'review', 'history'];
export const ACTIVITIES: readonly Activity[] = ['terminal', 'review', 'editor', 'history'];

const AREA_OF_KIND: Record<TabKind, TabAreaName> = {
  file: 'editor',
  untitled: 'editor',
  preview: 'editor',
  diff: 'review',
  commit: 'history',
  compare: 'history',
  commitDiff: 'history',
};

export function areaOfKind(kind: TabKind): TabAreaName {
  return AREA_OF_KIND[kind];
}

/** The area of an activity (same name); the terminal activity has none. */
export function areaOfActivity(activity: Activity): TabAreaName | null {
  return activity === 'terminal' ? null : activity;
}

/** kind, path, fromSha and toSha joined by ":" (absent shas as empty text). */
export function tabKey(tab: Tab): string {
  return `${tab.kind}:${tab.path}:${tab.fromSha ?? ''}:${tab.toSha ?? ''}`;
}

/** The first area (editor, review, history) whose list holds the key, with the tab. */
export function locateTab(tabs: TabsByArea, key: string): { area: TabAreaName; tab: Tab } | null {
  for (const area of TAB_AREAS) {
    const tab = tabs[area].openTabs.find((t) => tabKey(t) === key);
    if (tab) return { area, tab };
  }
  return null;
}

export function emptyTabs(): TabsByArea {
  return {
    editor: { openTabs: [], activeTabKey: null },
    review: { openTabs: [], activeTabKey: null },
    history: { openTabs: [], activeTabKey: null },
  };
}

/** The number of an untitled key ("untitled:3" → "3"). */
export function untitledNumber(path: string): string {
  return path.startsWith('untitled:') ? path.slice('untitled:'.length) : path;
}

/** A tab's label in its strip. */
export function tabLabel(tab: Tab): string {
  switch (tab.kind) {
    case 'commit':
      return tab.path.slice(0, 7);
    case 'compare':
      return `${(tab.fromSha ?? '').slice(0, 7)}..${(tab.toSha ?? '').slice(0, 7)}`;
    case 'untitled':
      return `Untitled-${untitledNumber(tab.path)}`;
    default:
      return lastSegment(tab.path);
  }
}

/** The tooltip of a tab's label: the label itself for commits, comparisons and untitled tabs, else the path. */
export function tabTooltip(tab: Tab): string {
  return tab.kind === 'commit' || tab.kind === 'compare' || tab.kind === 'untitled' ? tabLabel(tab) : tab.path;
}

/** Tabs that hold an editor buffer. */
export function holdsBuffer(tab: Tab): boolean {
  return tab.kind === 'file' || tab.kind === 'untitled';
}

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'avif', 'tif', 'tiff']);

/** Image files are shown by the image view instead of the code editor. */
export function isImagePath(path: string): boolean {
  const name = lastSegment(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 && IMAGE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}
