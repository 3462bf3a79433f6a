// Closing tabs whose buffers may hold unsaved edits: what needs asking, and
// what each answer does. Views pass in the stores' operations.
import { type Tab, holdsBuffer, tabKey } from './tabs';
import { T } from './texts';

export type CloseKind = 'single' | 'others' | 'all';

export interface PendingClose {
  kind: CloseKind;
  key: string | null;
  count: number;
}

export interface CloseOps {
  dirtyPaths(): Set<string>;
  closeTab(key: string): void;
  closeOtherTabs(key: string): void;
  closeAllTabs(): void;
  clearDirty(path: string): void;
  dropBuffer(key: string): void;
  saveFile(root: string, path: string): Promise<void>;
  saveAllDirty(root: string): Promise<string[]>;
  saveUntitledAs(root: string, key: string): Promise<string | null>;
}

export function isDirtyTab(tab: Tab, dirty: Set<string>): boolean {
  return holdsBuffer(tab) && dirty.has(tab.path);
}

/** The tabs a close request concerns. */
function concerned(kind: CloseKind, tabs: Tab[], key: string | null): Tab[] {
  if (kind === 'single') return tabs.filter((t) => tabKey(t) === key);
  if (kind === 'others') return tabs.filter((t) => tabKey(t) !== key);
  return tabs;
}

/** The confirmation to show, or null when nothing concerned is dirty. */
export function closeNeedsConfirm(kind: CloseKind, tabs: Tab[], key: string | null, dirty: Set<string>): PendingClose | null {
  const count = concerned(kind, tabs, key).filter((t) => isDirtyTab(t, dirty)).length;
  return count > 0 ? { kind, key, count } : null;
}

function discard(tab: Tab, ops: CloseOps): void {
  if (tab.kind === 'untitled') ops.dropBuffer(tab.path);
  else if (tab.kind === 'file') ops.clearDirty(tab.path);
}

/** Drops the concerned buffers' edits and closes the tabs (also the answer "Close Without Saving"). */
export function discardAndClose(kind: CloseKind, tabs: Tab[], key: string | null, ops: CloseOps): void {
  for (const tab of concerned(kind, tabs, key)) discard(tab, ops);
  if (kind === 'single') ops.closeTab(key!);
  else if (kind === 'others') ops.closeOtherTabs(key!);
  else ops.closeAllTabs();
}

/**
 * Starts a close: asks when something concerned is dirty (returns the
 * pending request), else closes at once (returns null).
 */
export function requestClose(kind: CloseKind, tabs: Tab[], key: string | null, ops: CloseOps): PendingClose | null {
  const pending = closeNeedsConfirm(kind, tabs, key, ops.dirtyPaths());
  if (!pending) discardAndClose(kind, tabs, key, ops);
  return pending;
}

/** "Save & Close" / "Save All & Close": saves, then closes what no longer holds unsaved edits. */
export async function saveAndClose(pending: PendingClose, tabs: Tab[], root: string, ops: CloseOps): Promise<void> {
  if (pending.kind === 'single') {
    const key = pending.key!;
    const tab = tabs.find((t) => tabKey(t) === key);
    if (!tab) {
      ops.closeTab(key);
      return;
    }
    if (tab.kind === 'untitled') {
      const saved = await ops.saveUntitledAs(root, key);
      if (saved !== null) ops.closeTab(tabKey({ kind: 'file', path: saved }));
      return;
    }
    await ops.saveFile(root, tab.path);
    if (!ops.dirtyPaths().has(tab.path)) ops.closeTab(key);
    return;
  }
  const failed = new Set(await ops.saveAllDirty(root));
  if (pending.kind === 'all' && failed.size === 0) {
    ops.closeAllTabs();
    return;
  }
  const keep = (t: Tab) => holdsBuffer(t) && failed.has(t.path);
  const toClose = concerned(pending.kind, tabs, pending.key).filter((t) => !keep(t));
  if (pending.kind === 'others' && toClose.length === concerned('others', tabs, pending.key).length) {
    ops.closeOtherTabs(pending.key!);
    return;
  }
  for (const t of toClose) ops.closeTab(tabKey(t));
}

export function closeDialogTexts(pending: PendingClose) {
  return {
    title: pending.kind === 'single' ? T.closeTabTitle : pending.kind === 'others' ? T.closeOtherTabsTitle : T.closeAllTabsTitle,
    message: T.closeTabsMessage(pending.count),
    confirmLabel: pending.kind === 'single' ? T.saveAndClose : T.saveAllAndClose,
    secondaryLabel: T.closeWithoutSaving,
    cancelLabel: T.cancel,
  };
}
