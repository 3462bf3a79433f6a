// The stores' operations as the tab-closing rules use them.
import { useFileStore, saveUntitledAs } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import type { CloseOps } from '../lib/tabClose';

export function storeCloseOps(): CloseOps {
  const files = () => useFileStore.getState();
  const ui = () => useUiStore.getState();
  return {
    dirtyPaths: () => files().dirtyPaths,
    closeTab: (k) => ui().closeTab(k),
    closeOtherTabs: (k) => ui().closeOtherTabs(k),
    closeAllTabs: () => ui().closeAllTabs(),
    clearDirty: (p) => files().clearDirty(p),
    dropBuffer: (k) => files().dropBuffer(k),
    saveFile: (root, p) => files().saveFile(root, p),
    saveAllDirty: (root) => files().saveAllDirty(root),
    saveUntitledAs: (root, k) => saveUntitledAs(root, k),
  };
}
