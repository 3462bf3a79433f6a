// Exact user-facing texts and the non-ASCII characters the views use, kept in
// one place so they are written byte for byte once.
import { keyLabel } from './keys';

export const ELLIPSIS = '\u2026'; // …
export const EM_DASH = '\u2014'; // —
export const MIDDLE_DOT = '\u00b7'; // ·
export const BULLET = '\u25cf'; // ●
export const ARROW_UP = '\u2191'; // ↑
export const ARROW_DOWN = '\u2193'; // ↓

export const T = {
  productName: 'Norvi',
  tagline: 'Review before you commit.',
  footer: `Local-first ${MIDDLE_DOT} Privacy by default ${MIDDLE_DOT} Bring Your Own Key`,
  recentWorkspaces: 'Recent Workspaces',
  noRecentWorkspaces: 'No recent workspaces',
  loading: `Loading${ELLIPSIS}`,
  start: 'Start',
  openFolder: `Open Folder${ELLIPSIS}`,
  openWorkspaceTitle: 'Open Workspace',
  removeRecent: (name: string) => `Remove ${name} from recent workspaces`,
  workspaceMissing: (path: string) => `The folder ${path} no longer exists. It may have been moved, renamed or deleted.`,
  saveAsTitle: 'Save As',
  saveAsOutside: (chosen: string, root: string) =>
    `${chosen} is outside the open workspace. Files are saved inside ${root}.`,
  saveAsUnsaved: (path: string) => `${path} is open with unsaved changes. Save or close that tab first.`,
  windowTitle: (name: string | null) => (name === null ? 'Norvi' : `norvi ${EM_DASH} ${name}`),

  unsavedChangesTitle: 'Unsaved Changes',
  discardUnsaved: (count: number) =>
    `You have ${count === 1 ? '1 unsaved file' : `${count} unsaved files`}. Switching workspaces will discard unsaved changes. Continue?`,

  brand: 'norvi',
  noWorkspace: 'no workspace',
  switchWorkspace: 'Switch Workspace',
  toggleSidebar: () => `Toggle Sidebar (${keyLabel('B')})`,
  focusTasks: 'Focus tasks',
  settings: 'Settings',
  files: 'Files',
  search: 'Search',
  history: 'History',

  activityTerminal: () => `Terminal (${keyLabel('`')})`,
  activityReview: 'Review',
  activityEditor: 'Editor',
  activityHistory: 'History',

  gitButtonTitle: `Git: fetch ${MIDDLE_DOT} pull ${MIDDLE_DOT} switch branch (no terminal needed)`,
  detachedHead: 'detached HEAD',
  toggleTerminal: () => `Toggle terminal (${keyLabel('`')})`,
  cursor: (line: number, col: number) => `Ln ${line}, Col ${col}`,
  spaces: 'Spaces: 2',

  confirm: 'Confirm',
  cancel: 'Cancel',

  terminalDesktopOnly: 'Terminal is available in the desktop app only',
  imagePreviewDesktopOnly: 'Image preview requires the desktop app.',
  imageUndecodable: 'This image cannot be shown: its data is damaged or not in the format its name says.',
  filePreviewDesktopOnly: 'File preview requires the desktop app.',

  errorHeading: 'Something went wrong',
  errorText: `A part of the interface crashed. Your files on disk are untouched ${EM_DASH} but unsaved editor buffers may be lost on reload.`,
  tryAgain: 'Try Again',
  copyError: 'Copy Error',
  copied: 'Copied!',
  reloadWindow: 'Reload Window',
  showDetails: 'Show details',
  hideDetails: 'Hide details',
  noStack: '(no stack)',
  noStackTrace: '(no stack trace)',
  closeNote: `The window close button keeps working ${EM_DASH} you can also quit normally.`,

  emptyTabsTitle: 'Open a file to start exploring',
  emptyTabsHint: () => `or press ${keyLabel('P')} to quick-open a file`,
  splitEditor: () => `Split Editor (${keyLabel('\\')})`,
  closeSplit: () => `Close split (${keyLabel('\\')})`,
  close: 'Close',
  closeUnsaved: 'Close (unsaved changes)',
  save: 'Save',
  saveAs: `Save As${ELLIPSIS}`,
  revertFile: 'Revert File',
  closeOthers: 'Close Others',
  closeAll: 'Close All',
  closeTabTitle: 'Close Tab',
  closeOtherTabsTitle: 'Close Other Tabs',
  closeAllTabsTitle: 'Close All Tabs',
  closeTabsMessage: (count: number) =>
    count === 1
      ? '1 unsaved file. Save it before closing, or discard the changes?'
      : `${count} unsaved files. Save them before closing, or discard the changes?`,
  saveAndClose: 'Save & Close',
  saveAllAndClose: 'Save All & Close',
  closeWithoutSaving: 'Close Without Saving',
  loadingPath: (path: string) => `Loading ${path}${ELLIPSIS}`,
  untitledName: (n: string) => `Untitled-${n}`,
  badgeDiff: 'DIFF',
  badgeCompare: 'CMP',
  laterView: (what: string) => `${what} is not available yet.`,
} as const;
