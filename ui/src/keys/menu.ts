// The application menu's items arrive as "menu-action" events carrying the item's id.
import { isDesktop, listen } from '../lib/ipc';
import { modalDialogOpen } from '../components/useModalKeys';
import { openFolderFlow } from '../lib/workspaceFlow';
import { useUiStore } from '../stores/uiStore';
import { newInContext, saveActive } from './actions';

// The web view's own Select All, Undo and Redo, in a code editor, act on the editor's hidden
// input, which holds only about the cursor's line: Select All would select that line, and Undo
// would put the input's older text back as if typed. There the editor runs its own command.
function editCommand(editorCommand: string, pageCommand: string): () => void {
  return () => {
    if (!document.activeElement?.closest('.monaco-editor')) {
      document.execCommand(pageCommand);
      return;
    }
    void import('../editor/monacoSetup')
      .then(({ setupMonaco }) => {
        const editor = setupMonaco().editor.getEditors().find((e) => e.hasTextFocus());
        editor?.trigger('menu', editorCommand, null);
      })
      .catch((e) => console.error(`${pageCommand} failed:`, e));
  };
}

const MENU_ACTIONS: Readonly<Record<string, () => void>> = {
  new_file: newInContext,
  open_folder: () => void openFolderFlow().catch((e) => console.error('open folder failed:', e)),
  save_file: () => void saveActive(),
  open_settings: () => useUiStore.getState().openSettings('general'),
  toggle_sidebar: () => useUiStore.getState().toggleSidebar(),
  toggle_diff_mode: () => useUiStore.getState().toggleDiffMode(),
  find_in_files: () => useUiStore.getState().openSearch(),
  undo: editCommand('undo', 'undo'),
  redo: editCommand('redo', 'redo'),
  select_all: editCommand('editor.action.selectAll', 'selectAll'),
};

// Edit commands act where the keyboard is, inside an open dialog too; every other item would act
// behind a modal dialog (or open one under it), so it is refused while one is open, as its keys are.
const EDITING = new Set(['undo', 'redo', 'select_all']);

/** The action of a menu item id, or null for an id the page does not know. */
export function menuActionFor(id: unknown): (() => void) | null {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(MENU_ACTIONS, id) ? MENU_ACTIONS[id] : null;
}

/** Listens to this window's menu actions (desktop only); returns the removal. */
export function installMenuActions(): () => void {
  if (!isDesktop()) return () => {};
  let unlisten: (() => void) | null = null;
  let gone = false;
  void listen<unknown>('menu-action', (id) => {
    if (modalDialogOpen() && !EDITING.has(String(id))) return;
    menuActionFor(id)?.();
  }).then((u) => {
    if (gone) u();
    else unlisten = u;
  });
  return () => {
    gone = true;
    unlisten?.();
  };
}
