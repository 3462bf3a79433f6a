// The application menu's items arrive as "menu-action" events carrying the item's id.
import { isDesktop, listen } from '../lib/ipc';
import { openFolderFlow } from '../lib/workspaceFlow';
import { useUiStore } from '../stores/uiStore';
import { newInContext, saveActive } from './actions';

const MENU_ACTIONS: Readonly<Record<string, () => void>> = {
  new_file: newInContext,
  open_folder: () => void openFolderFlow().catch((e) => console.error('open folder failed:', e)),
  save_file: () => void saveActive(),
  open_settings: () => useUiStore.getState().openSettings('general'),
  toggle_sidebar: () => useUiStore.getState().toggleSidebar(),
  toggle_diff_mode: () => useUiStore.getState().toggleDiffMode(),
  find_in_files: () => useUiStore.getState().openSearch(),
};

/** The action of a menu item id, or null for an id the page does not know. */
export function menuActionFor(id: unknown): (() => void) | null {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(MENU_ACTIONS, id) ? MENU_ACTIONS[id] : null;
}

/** Listens to this window's menu actions (desktop only); returns the removal. */
export function installMenuActions(): () => void {
  if (!isDesktop()) return () => {};
  let unlisten: (() => void) | null = null;
  let gone = false;
  void listen<unknown>('menu-action', (id) => menuActionFor(id)?.()).then((u) => {
    if (gone) u();
    else unlisten = u;
  });
  return () => {
    gone = true;
    unlisten?.();
  };
}
