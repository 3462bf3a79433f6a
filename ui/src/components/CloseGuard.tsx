import { useEffect, useState } from 'react';
import { isDesktop, listen } from '../lib/ipc';
import { closeWindowNow, unsavedCloseMessage } from '../lib/closeGuard';
import { T } from '../lib/texts';
import { useFileStore } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { ConfirmDialog } from './ConfirmDialog';

const close = () => void closeWindowNow().catch((e) => console.error('closing the window failed:', e));

export function CloseGuard() {
  // null: no dialog; []: the plain question; otherwise the paths that failed to save.
  const [failures, setFailures] = useState<string[] | null>(null);
  const dirtyCount = useFileStore((s) => s.dirtyPaths.size);
  const dirtyPaths = useFileStore((s) => s.dirtyPaths);
  // A save that hit a file changed on disk asks about it first: this question waits behind that one.
  const conflictAsked = useFileStore((s) => s.pendingConflictSave !== null);
  // What it says follows what happened meanwhile: a failure since saved is no longer named.
  const stillFailing = failures?.filter((p) => dirtyPaths.has(p)) ?? null;
  const settled = failures !== null && failures.length > 0 && !conflictAsked && dirtyCount === 0;

  useEffect(() => {
    // Everything got saved through the other question: the window closes as asked.
    if (!settled) return;
    setFailures(null);
    close();
  }, [settled]);

  useEffect(() => {
    if (!isDesktop()) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen('app://close-requested', () => {
      if (useFileStore.getState().dirtyPaths.size === 0) close();
      else setFailures([]);
    }).then((u) => {
      if (gone) u();
      else unlisten = u;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  if (failures === null || conflictAsked || settled) return null;

  const saveAllAndClose = async () => {
    setFailures(null);
    const root = useUiStore.getState().workspacePath;
    if (root === null) return close();
    const failed = await useFileStore.getState().saveAllDirty(root);
    if (failed.length === 0) close();
    else setFailures(failed);
  };

  return (
    <ConfirmDialog
      title={T.unsavedChangesTitle}
      message={unsavedCloseMessage(dirtyCount, stillFailing)}
      danger
      confirmLabel={T.saveAllAndClose}
      secondaryLabel={T.closeWithoutSaving}
      cancelLabel={T.cancel}
      onConfirm={() => void saveAllAndClose()}
      onSecondary={() => {
        setFailures(null);
        close();
      }}
      onCancel={() => setFailures(null)}
    />
  );
}
