import { ConfirmDialog } from '../components/ConfirmDialog';
import { useFileStore } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { FT } from '../files/fileTexts';

/** Asks before a save overwrites a file that changed or vanished on disk. */
export function FileChangedDialog() {
  const path = useFileStore((s) => s.pendingConflictSave);
  const flag = useFileStore((s) => (path === null ? undefined : s.conflicts.get(path)));
  if (path === null) return null;
  const close = () => useFileStore.getState().nextConflictSave();
  return (
    <ConfirmDialog
      // Each file's question is a dialog of its own, the keyboard on its buttons.
      key={path}
      title={FT.fileChangedTitle}
      message={FT.fileChangedMessage(path, flag === 'deleted')}
      confirmLabel={FT.overwrite}
      danger
      onCancel={close}
      onConfirm={() => {
        const store = useFileStore.getState();
        store.keepMine(path);
        close();
        const root = useUiStore.getState().workspacePath;
        if (root !== null) void store.saveFile(root, path);
      }}
    />
  );
}
