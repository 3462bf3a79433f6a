import { useEffect, useRef, useState } from 'react';
import { invoke, isDesktop, listen } from '../lib/ipc';
import { closeWindowNow, unsavedCloseMessage } from '../lib/closeGuard';
import { T } from '../lib/texts';
import { editCount, useFileStore } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { ConfirmDialog } from './ConfirmDialog';

const close = () => void closeWindowNow().catch((e) => console.error('closing the window failed:', e));
// Quit closes every window together once each has agreed; a kept window keeps them all.
// `asked`: the user decided, which took time in which another window may have been edited.
const answerQuit = (agree: boolean, asked: boolean) =>
  void invoke('plugin:window|answer_quit', { close: agree, asked }).catch((e) =>
    console.error('answering Quit failed:', e),
  );

export function CloseGuard() {
  // null: no dialog; []: the plain question; otherwise the paths that failed to save.
  const [failures, setFailures] = useState<string[] | null>(null);
  // What the question answers: this window's own close, or Quit (which also covers a close
  // asked for before it, until the question is answered).
  const askedBy = useRef<'close' | 'quit'>('close');
  // The edit count at which this window last agreed to Quit: asked again in the same round, it
  // agrees at once only when nothing was typed since.
  const agreedAt = useRef<number | null>(null);
  const agreeToQuit = (asked: boolean) => {
    agreedAt.current = editCount();
    answerQuit(true, asked);
  };
  const finish = () => {
    if (askedBy.current === 'quit') agreeToQuit(true);
    else close();
  };
  const dirtyCount = useFileStore((s) => s.dirtyPaths.size);
  const dirtyPaths = useFileStore((s) => s.dirtyPaths);
  // A save that hit a file changed on disk asks about it first: this question waits behind that one.
  const conflictAsked = useFileStore((s) => s.pendingConflictSave !== null);
  // What it says follows what happened meanwhile: a failure since saved is no longer named.
  const stillFailing = failures?.filter((p) => dirtyPaths.has(p)) ?? null;
  // Nothing is left to lose (saved through the other question, or by autosave while this one
  // was open): the question goes, as it is never asked when nothing is unsaved.
  const settled = failures !== null && !conflictAsked && dirtyCount === 0;

  useEffect(() => {
    // The window closes (or agrees to Quit) as asked.
    if (!settled) return;
    setFailures(null);
    finish();
  }, [settled]);

  useEffect(() => {
    if (!isDesktop()) return;
    const unlisten: (() => void)[] = [];
    let gone = false;
    const keep = (u: () => void) => {
      if (gone) u();
      else unlisten.push(u);
    };
    void listen('app://close-requested', () => {
      if (useFileStore.getState().dirtyPaths.size === 0) return close();
      setFailures((open) => {
        if (open === null) askedBy.current = 'close';
        return [];
      });
    }).then(keep);
    void listen<{ again?: boolean } | null>('app://quit-requested', (payload) => {
      askedBy.current = 'quit';
      const again = payload?.again === true && agreedAt.current === editCount();
      if (useFileStore.getState().dirtyPaths.size === 0 || again) {
        setFailures(null);
        return agreeToQuit(false);
      }
      setFailures([]);
    }).then(keep);
    return () => {
      gone = true;
      for (const u of unlisten) u();
    };
  }, []);

  if (failures === null || conflictAsked || settled) return null;

  const saveAllAndClose = async () => {
    setFailures(null);
    const root = useUiStore.getState().workspacePath;
    if (root === null) return finish();
    const failed = await useFileStore.getState().saveAllDirty(root);
    if (failed.length === 0) finish();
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
        finish();
      }}
      onCancel={() => {
        setFailures(null);
        if (askedBy.current === 'quit') answerQuit(false, true);
      }}
    />
  );
}
