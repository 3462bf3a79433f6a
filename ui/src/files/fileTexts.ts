// Exact texts of the file tree, the editor views and the search views.
import { ELLIPSIS } from '../lib/texts';

export const FT = {
  // Disk-change bar and dialog.
  deletedOnDisk: 'This file was deleted on disk. Keeping it will recreate it on save.',
  saveToRestore: 'Save to restore',
  changedOnDisk: 'This file changed on disk. Your unsaved changes may be overwritten.',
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
  // The back end counts no further than one past 20,000.
  leftOut: (n: number) =>
    `${n > 20000 ? 'More than 20,000' : n.toLocaleString('en-US')} ${n === 1 ? 'entry' : 'entries'} left out: the tree and the file list stop at 20,000 entries, so search and quick open miss ${n === 1 ? 'it' : 'them'} too.`,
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
