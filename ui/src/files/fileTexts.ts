// Exact texts of the file tree, the editor views and the search views.
import { ELLIPSIS } from '../lib/texts';

export const FT = {
  // Disk-change bar and dialog.
  deletedOnDisk: 'This file was deleted on disk. Keeping it will recreate it on save.',
  saveToRestore: 'Save to restore',
  changedOnDisk: 'This file changed on disk. Your unsaved changes may be overwritten.',
  unreadableOnDisk: (reason: string) =>
    `This file changed on disk and can no longer be shown here (${reason}). Saving will overwrite it with your unsaved changes.`,
  reload: 'Reload',
  keepMine: 'Keep mine',
  fileChangedTitle: 'File Changed on Disk',
  fileChangedMessage: (path: string, deleted: boolean) =>
    deleted
      ? `"${path}" was deleted outside Norvi. Saving will recreate it and remove the new on-disk state.`
      : `"${path}" was modified outside Norvi (e.g. git pull). Saving will overwrite the on-disk version with your unsaved buffer.`,
  overwrite: 'Overwrite',

  // Previews.
  noPreview: 'This file type has no preview.',
  previewTitle: (name: string) => `Preview of ${name}`,
  previewBadge: (label: string) => `${label} PREVIEW`,

  // File tree.
  workspace: 'workspace',
  leftOut: (c: LeftOutCounts) => walkNotice(c, 'the tree'),
  refresh: 'Refresh',
  openPreview: 'Open Preview',
  openInBrowser: 'Open in Browser',
  newFile: 'New File',
  newFolder: 'New Folder',
  copy: 'Copy',
  copyReference: 'Copy Reference',
  paste: 'Paste',
  duplicate: 'Duplicate',
  rename: 'Rename',
  move: 'Move',
  delete: 'Delete',
  fileNamePlaceholder: 'file name',
  folderNamePlaceholder: 'folder name',
  newNamePlaceholder: 'new name',
  deleteTitle: (folder: boolean) => `Delete ${folder ? 'Folder' : 'File'}`,
  deleteMessage: (path: string) => `Delete "${path}"? This cannot be undone.`,

  // Quick open and search.
  quickOpenPlaceholder: `Type a file name${ELLIPSIS}`,
  noMatchingFiles: 'No matching files',
  searchPlaceholder: 'Search',
  searchRegexPlaceholder: 'Search (regex)',
  clear: 'Clear',
  matchCase: 'Match Case',
  useRegex: 'Use Regular Expression',
  replacePlaceholder: 'Replace',
  replaceRegexPlaceholder: 'Replace ($1 = capture groups)',
  replaceAll: 'Replace All',
  includePlaceholder: 'files to include (e.g. *.ts, src/**)',
  excludePlaceholder: 'files to exclude (e.g. dist/**)',
  replaceAllIn: (count: number, path: string) => `Replace all ${count} in ${path}`,
  replaceOne: 'Replace',
} as const;

/**
 * What a walk of the workspace could not list, as the back end counts it with `countLeftOut`:
 * `leftOut` entries in all (20,001 meaning "more than 20,000"), of which `listLeftOut` the file
 * list misses too (the tree's others are ignored entries, which no list holds) and `notEntered`
 * folders that could not be opened (each counted once in `listLeftOut`).
 */
export interface LeftOutCounts {
  leftOut: number;
  listLeftOut?: number;
  notEntered: number;
}

export const NOTHING_LEFT_OUT: LeftOutCounts = { leftOut: 0, listLeftOut: 0, notEntered: 0 };

// The back end counts no further than one past 20,000.
const entries = (n: number) =>
  `${n > 20000 ? 'More than 20,000' : n.toLocaleString('en-US')} ${n === 1 ? 'entry' : 'entries'}`;
const folders = (n: number) => `${n.toLocaleString('en-US')} ${n === 1 ? 'folder' : 'folders'}`;

/**
 * The notice of a listing the walk could not make whole (empty when it is whole): `view` is
 * what shows it ('the tree', 'quick open' or 'search'). Each part says only what is true of it:
 * the cap's cut is missed by search and quick open, an unopened folder by every view, ignored
 * entries left out of the tree by the tree alone.
 */
export function walkNotice(c: LeftOutCounts, view: 'the tree' | 'quick open' | 'search'): string {
  const listed = Math.min(c.listLeftOut ?? c.leftOut, c.leftOut);
  const capCut = Math.max(0, listed - c.notEntered);
  const ignoredCut = view === 'the tree' ? Math.max(0, c.leftOut - listed) : 0;
  const them = (n: number) => (n === 1 ? 'it' : 'them');
  const parts: string[] = [];
  if (capCut > 0) {
    parts.push(
      view === 'the tree'
        ? `${entries(capCut)} left out: the tree and the file list stop at 20,000 entries, so search and quick open miss ${them(capCut)} too.`
        : `${entries(capCut)} left out: the file list stops at 20,000 entries, so ${view} ${view === 'search' ? 'did not look in' : 'does not offer'} ${them(capCut)}.`,
    );
  }
  if (c.notEntered > 0) {
    const holds = c.notEntered === 1 ? 'it holds' : 'they hold';
    parts.push(
      `${folders(c.notEntered)} could not be opened (nested too deep, or no file handle was free), so ${view === 'the tree' ? 'the tree, search and quick open miss' : view === 'search' ? 'search did not look at' : 'quick open does not offer'} what ${holds}.`,
    );
  }
  if (ignoredCut > 0) parts.push(`${entries(ignoredCut)} ignored by .gitignore not shown: the tree stops at 20,000 entries.`);
  return parts.join(' ');
}

/** The search's own cut: hits left out to keep one reply small enough. */
export const SEARCH_REPLY_CUT = 'More results than one reply carries: narrow the search to see the rest.';

