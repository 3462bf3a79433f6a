import { Suspense, lazy, useCallback, useEffect, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight, Columns2, Minus, Plus, RotateCcw, RotateCw, Rows2, Undo2 } from 'lucide-react';
import { isUntracked, noteOwnIndexWrite, resetDeletes, useGitStore } from '../stores/gitStore';
import { useUiStore } from '../stores/uiStore';
import { useFileStore } from '../stores/fileStore';
import { errorText, invoke } from '../lib/ipc';
import { languageForPath } from '../lib/language';
import { type Tab, tabKey } from '../lib/tabs';
import { Breadcrumb } from '../tabs/Breadcrumb';
import { ConfirmDialog } from '../components/ConfirmDialog';
import type { GitDiffFile } from '../git/types';
import { LineCounts } from '../git/LineCounts';
import { G, LR_ARROW } from '../git/texts';
import {
  type LineChange,
  discardLinesArgs,
  isNonUtf8,
  bomShift,
  lineEndingsShift,
  originalToModifiedLine,
  revealLineOf,
  stageLinesArgs,
  stepChange,
  unstageLinesArgs,
  wholeFileChange,
} from './changes';
import type { DiffEditorApi } from './MonacoDiff';

const MonacoDiff = lazy(() => import('./MonacoDiff'));

interface Loaded {
  original: string;
  modified: string;
  isBinary: boolean;
  isNonUtf8: boolean;
  lineEndingsChanged: boolean;
  modes: [number, number] | null;
}

/** A `diff` tab shows the staged diff exactly when the status has no unstaged state for the path. */
export function showsStaged(files: { path: string; unstaged?: string }[], path: string): boolean {
  return !files.some((f) => f.path === path && f.unstaged !== undefined);
}

/** The body of a diff tab (working tree against index, or index against HEAD) or of a file between two commits. */
export function DiffView({ tab }: { tab: Tab }) {
  const root = useUiStore((s) => s.workspacePath);
  const diffMode = useUiStore((s) => s.diffMode);
  const toggleDiffMode = useUiStore((s) => s.toggleDiffMode);
  const reveal = useUiStore((s) => s.revealLineRequest);
  const fontSize = useFileStore((s) => s.editorFontSize);
  const isWorking = tab.kind === 'diff';
  const staged = useGitStore((s) => isWorking && showsStaged(s.status.files, tab.path));
  const conflictMode = useGitStore((s) => s.mergeInfo.inProgress);
  const file = useGitStore((s) => (isWorking ? s.status.files.find((f) => f.path === tab.path) : undefined));
  const untracked = isUntracked(file);
  // A conflicted file has no staged version: its diff compares against nothing, and reverting
  // a change there would empty the file.
  const conflicted = file?.unstaged === 'C';
  const statusStamp = useGitStore((s) => s.status);
  // The counts of the side this view shows: a file may have both staged and unstaged changes.
  const counts = useGitStore((s) =>
    isWorking ? (staged ? s.diffSummary.staged : s.diffSummary.unstaged).find((e) => e.path === tab.path) : undefined,
  );
  // Staged, unstaged or reset elsewhere until nothing is left: no change remains to act on.
  const clean = useGitStore((s) => isWorking && s.currentRoot !== null && !s.status.files.some((f) => f.path === tab.path));

  const [diff, setDiff] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [changes, setChanges] = useState<LineChange[]>([]);
  // The diff editor has reported the changes of the loaded texts (a reveal may need them).
  const [changesKnown, setChangesKnown] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [index, setIndex] = useState(0);
  const [reload, setReload] = useState(0);
  const [confirmReset, setConfirmReset] = useState(false);
  const [loadNo, setLoadNo] = useState(0);
  const api = useRef<DiffEditorApi | null>(null);
  const [apiReady, setApiReady] = useState(0);
  const busy = useRef(false);

  useEffect(() => {
    if (root === null) return;
    let gone = false;
    setDiff(null);
    setError(null);
    setChanges([]);
    setChangesKnown(false);
    setIndex(0);
    const call = isWorking
      ? invoke<GitDiffFile>('git_diff_file', { root, path: tab.path, staged })
      : invoke<GitDiffFile>('git_diff_commit_file', { root, path: tab.path, fromSha: tab.fromSha ?? null, toSha: tab.toSha });
    call.then(
      (d) => {
        if (gone) return;
        setDiff({
          original: d.original,
          modified: d.modified,
          isBinary: d.isBinary,
          isNonUtf8: isNonUtf8(d),
          lineEndingsChanged: d.lineEndingsChanged === true,
          modes: d.oldMode !== undefined && d.newMode !== undefined ? [d.oldMode, d.newMode] : null,
        });
        setLoadNo((n) => n + 1);
      },
      (e) => !gone && setError(errorText(e)),
    );
    return () => {
      gone = true;
    };
  }, [root, tab.path, staged, tab.kind, tab.fromSha, tab.toSha, reload, isWorking]);

  // Texts changed from outside (an editor, a terminal): after each refresh of the repository the
  // view compares its texts with the current ones and reloads itself when they differ, so no
  // action runs against texts the user no longer sees.
  const loaded = useRef<Loaded | null>(null);
  loaded.current = diff;
  const firstStamp = useRef(true);
  useEffect(() => {
    if (firstStamp.current) {
      firstStamp.current = false;
      return;
    }
    // An action of this view reloads by itself afterwards.
    if (root === null || !isWorking || loaded.current === null || busy.current) return;
    let gone = false;
    invoke<GitDiffFile>('git_diff_file', { root, path: tab.path, staged }).then(
      (d) => {
        const now = loaded.current;
        if (gone || now === null || (now.original === d.original && now.modified === d.modified)) return;
        setReload((n) => n + 1);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
    // Only a new status (a finished refresh) asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [statusStamp]);

  const onChanges = useCallback((c: LineChange[]) => {
    setChanges(c);
    setChangesKnown(true);
  }, []);

  const onReady = useCallback((a: DiffEditorApi | null) => {
    api.current = a;
    setIndex(0);
    if (a) setApiReady((n) => n + 1);
  }, []);

  // A line requested for this path is shown on the modified side once it holds the loaded text.
  // A line of the staged text is the original side's in the unstaged view: it is carried over
  // to the modified side through the changes once the editor has computed them.
  useEffect(() => {
    if (!reveal || reveal.path !== tab.path || !diff || !api.current) return;
    if (api.current.modifiedText() !== diff.modified) return;
    const onOriginal = reveal.ofStagedText === true && isWorking && !staged;
    if (onOriginal && !changesKnown) return;
    api.current.showLine(onOriginal ? originalToModifiedLine(reveal.line, changes) : reveal.line);
    useUiStore.getState().consumeRevealLine(reveal.nonce);
  }, [reveal, tab.path, diff, apiReady, changesKnown, changes, isWorking, staged]);

  const step = (delta: 1 | -1) => {
    if (changes.length === 0) return;
    const next = stepChange(index, changes.length, delta);
    setIndex(next);
    api.current?.revealLine(revealLineOf(changes[next]));
  };

  const act = async (cmd: string, args: Record<string, unknown>) => {
    if (busy.current || root === null) return;
    busy.current = true;
    setNotice(null);
    const sent = loaded.current;
    try {
      await invoke(cmd, args);
      noteOwnIndexWrite();
      await useGitStore.getState().refresh(root);
      setReload((n) => n + 1);
    } catch (e) {
      const text = errorText(e);
      // A stale view is mended here, not left to the user: load the current texts again. Only a
      // file that really changed is called changed; any other refusal is shown as it is.
      if (isStaleRefusal(text) && sent !== null && (await textsChanged(root, sent))) {
        setNotice(G.staleDiff);
        setReload((n) => n + 1);
      } else setError(text);
    } finally {
      busy.current = false;
    }
  };

  const textsChanged = async (at: string, sent: Loaded) => {
    try {
      const d = await invoke<GitDiffFile>('git_diff_file', { root: at, path: tab.path, staged });
      return d.original !== sent.original || d.modified !== sent.modified;
    } catch {
      return true;
    }
  };

  const selected = diff && !error && changes.length > 0 ? changes[Math.min(index, changes.length - 1)] : null;
  const stageChange = () => selected && diff && root && act('git_stage_lines', stageLinesArgs(root, tab.path, selected, diff));
  const unstageChange = () => selected && diff && root && act('git_unstage_lines', unstageLinesArgs(root, tab.path, selected, diff));
  const stageWholeFile = () => root && act('git_stage', { root, path: tab.path });
  const revertChange = () => selected && diff && root && act('git_discard_lines', discardLinesArgs(root, tab.path, selected, diff));
  // Line endings alone are no change the editor lists: the whole file is acted on instead.
  const revertWholeFile = () => diff && root && act('git_discard_lines', discardLinesArgs(root, tab.path, wholeFileChange(diff), diff));
  const unstageWholeFile = () => root && act('git_unstage', { root, path: tab.path });

  const resetFile = async () => {
    setConfirmReset(false);
    if (root === null) return;
    try {
      await invoke('git_discard_file', { root, path: tab.path });
      await useGitStore.getState().refresh(root);
      if (useGitStore.getState().status.files.some((f) => f.path === tab.path)) setReload((n) => n + 1);
      else useUiStore.getState().closeTab(tabKey(tab));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const short = (sha: string | null | undefined) => (sha ?? '').slice(0, 7);
  // The staged view compares the index with HEAD; the unstaged one the work tree with the index.
  const from = isWorking ? (staged ? G.head : G.index) : tab.fromSha ? short(tab.fromSha) : `${short(tab.toSha)}^`;
  const to = isWorking ? (staged ? G.index : G.workingTree) : short(tab.toSha);
  const noChanges = changes.length === 0;
  // The editor is still comparing the texts (a big diff takes seconds): say so, not "0/0".
  const computing = diff !== null && error === null && !diff.isBinary && !diff.isNonUtf8 && !changesKnown;
  // Changes the editor's lines cannot show (line breaks, a byte order mark, the file mode): said
  // over the diff, with the whole-file actions.
  const unseen: string[] = [];
  if (isWorking && diff !== null && error === null && !diff.isBinary && !diff.isNonUtf8) {
    if (diff.lineEndingsChanged) unseen.push(G.lineEndingsChanged(lineEndingsShift(diff.original, diff.modified)));
    const bom = bomShift(diff.original, diff.modified);
    if (bom) unseen.push(G.bomChanged(bom));
  }
  if (isWorking && diff !== null && error === null && diff.modes) unseen.push(G.modeChanged(diff.modes[0], diff.modes[1]));
  const barButton = 'flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-hover disabled:opacity-40 disabled:hover:bg-transparent';

  let body;
  if (error !== null)
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-4">
        <Notice testId="diff-error" text={G.failedDiff(error)} danger />
        <button data-testid="diff-reload" className={`${barButton} border border-border`} onClick={() => setReload((n) => n + 1)}>
          <RotateCw size={12} />
          {G.reloadDiff}
        </button>
      </div>
    );
  else if (clean) body = <Notice testId="diff-clean" text={G.fileClean} />;
  else if (!diff) body = <Notice testId="diff-loading" text={G.loadingDiff} />;
  else if (diff.isBinary) body = <Notice testId="diff-binary" text={G.binaryDiff} />;
  else if (diff.isNonUtf8) body = <Notice testId="diff-non-utf8" text={G.nonUtf8} />;
  else
    body = (
      <Suspense fallback={<Notice text={G.loadingDiff} />}>
        <MonacoDiff
          key={loadNo}
          original={diff.original}
          modified={diff.modified}
          language={languageForPath(tab.path)}
          sideBySide={diffMode === 'split'}
          fontSize={fontSize}
          onChanges={onChanges}
          onReady={onReady}
        />
      </Suspense>
    );

  return (
    <div data-testid="diff-view" className="flex h-full min-h-0 flex-col">
      <Breadcrumb path={tab.path} />
      <div data-testid="diff-bar" className="flex h-8 shrink-0 items-center gap-2 border-b border-border px-3 text-[11.5px] text-fg-muted">
        <span className="font-mono">{from}</span>
        <span>{LR_ARROW}</span>
        <span className="font-mono">{to}</span>
        {counts && (
          <LineCounts additions={counts.additions} deletions={counts.deletions} />
        )}
        {!clean && (
        <span className="ml-2 flex items-center gap-0.5">
          <button title={G.previousChange} aria-label={G.previousChange} disabled={noChanges} className={barButton} onClick={() => step(-1)}>
            <ChevronLeft size={13} />
          </button>
          <span data-testid="diff-counter" className="min-w-[2.5rem] text-center font-mono">
            {computing ? G.computingChanges : noChanges ? '0/0' : `${Math.min(index, changes.length - 1) + 1}/${changes.length}`}
          </span>
          <button title={G.nextChange} aria-label={G.nextChange} disabled={noChanges} className={barButton} onClick={() => step(1)}>
            <ChevronRight size={13} />
          </button>
        </span>
        )}
        {isWorking && !staged && !clean && (
          <>
            <button
              data-testid="diff-revert-change"
              title={conflicted ? G.revertChangeConflicted : G.revertChangeTitle}
              disabled={noChanges || conflicted}
              className={barButton}
              onClick={revertChange}
            >
              <Undo2 size={12} />
              {G.revertChange}
            </button>
            {untracked ? (
              <StageFileButton testId="diff-stage-file" title={G.stageFileTitle} locked={conflictMode} className={barButton} onClick={stageWholeFile} />
            ) : (
              <button
                data-testid="diff-stage-change"
                title={conflictMode ? G.stageChangeLocked : G.stageChangeTitle}
                disabled={noChanges || conflictMode}
                className={`${barButton} text-accent`}
                onClick={stageChange}
              >
                <Plus size={12} />
                {G.stageChange}
              </button>
            )}
          </>
        )}
        {isWorking && staged && !clean && (
          <button
            data-testid="diff-unstage-change"
            title={conflictMode ? G.unstageChangeLocked : G.unstageChangeTitle}
            disabled={noChanges || conflictMode}
            className={barButton}
            onClick={unstageChange}
          >
            <Minus size={12} />
            {G.unstageChange}
          </button>
        )}
        <span className="flex-1" />
        <button
          data-testid="diff-mode"
          title={diffMode === 'split' ? G.toInline : G.toSideBySide}
          className={barButton}
          onClick={toggleDiffMode}
        >
          {diffMode === 'split' ? <Columns2 size={12} /> : <Rows2 size={12} />}
          {diffMode === 'split' ? G.sideBySide : G.inline}
        </button>
        {isWorking && (
          <button data-testid="diff-reset-file" title={G.resetFileTitle} className={`${barButton} text-danger`} onClick={() => setConfirmReset(true)}>
            <RotateCcw size={12} />
            {G.resetFile}
          </button>
        )}
      </div>
      {unseen.length > 0 && diff && (
        <div data-testid="diff-line-endings" className="flex shrink-0 items-center gap-2 border-b border-border bg-yellow/10 px-3 py-1 text-[11.5px] text-yellow">
          <span className="flex-1">{unseen.join(' ')}</span>
          {staged ? (
            <button data-testid="diff-unstage-file" title={conflictMode ? G.unstageChangeLocked : G.unstageFileTitle} disabled={conflictMode} className={barButton} onClick={unstageWholeFile}>
              <Minus size={12} />
              {G.unstageFile}
            </button>
          ) : (
            <>
              {/* Reverting by lines gives the text back, not the mode: Reset File does that. */}
              {!diff.modes && (
                <button data-testid="diff-revert-file" title={G.revertFileTitle} className={barButton} onClick={revertWholeFile}>
                  <Undo2 size={12} />
                  {G.revertFile}
                </button>
              )}
              <StageFileButton testId="diff-stage-whole-file" title={G.stageWholeFileTitle} locked={conflictMode} className={barButton} onClick={stageWholeFile} />
            </>
          )}
        </div>
      )}
      {notice !== null && (
        <div data-testid="diff-notice" className="shrink-0 border-b border-border bg-yellow/10 px-3 py-1 text-[11.5px] text-yellow">
          {notice}
        </div>
      )}
      <div className="min-h-0 flex-1">{body}</div>
      {confirmReset && (
        <ConfirmDialog
          title={G.resetFile}
          message={file !== undefined && resetDeletes(file) ? G.resetNewFile(tab.path) : G.resetTracked(tab.path)}
          confirmLabel={G.resetFile}
          danger
          onCancel={() => setConfirmReset(false)}
          onConfirm={() => void resetFile()}
        />
      )}
    </div>
  );
}

/** The back end's refusals of a view whose texts are no longer the current ones. */
export function isStaleRefusal(text: string): boolean {
  return text.endsWith('reload the diff and try again');
}

/** "Stage file": the whole file at once, locked in Conflict Mode. */
function StageFileButton(p: { testId: string; title: string; locked: boolean; className: string; onClick: () => void }) {
  return (
    <button data-testid={p.testId} title={p.locked ? G.stageChangeLocked : p.title} disabled={p.locked} className={`${p.className} text-accent`} onClick={p.onClick}>
      <Plus size={12} />
      {G.stageFile}
    </button>
  );
}

function Notice({ text, danger = false, testId }: { text: string; danger?: boolean; testId?: string }) {
  return (
    <div data-testid={testId} className={`flex h-full items-center justify-center p-4 text-center text-[12px] ${danger ? 'text-danger' : 'text-fg-muted'}`}>
      {text}
    </div>
  );
}
