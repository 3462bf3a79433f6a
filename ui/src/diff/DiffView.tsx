import { Suspense, lazy, useCallback, useEffect, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight, Columns2, Minus, Plus, RotateCcw, Rows2, Undo2 } from 'lucide-react';
import { useGitStore } from '../stores/gitStore';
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
  revealLineOf,
  stageLinesArgs,
  stepChange,
  unstageLinesArgs,
} from './changes';
import type { DiffEditorApi } from './MonacoDiff';

const MonacoDiff = lazy(() => import('./MonacoDiff'));

interface Loaded {
  original: string;
  modified: string;
  isBinary: boolean;
  isNonUtf8: boolean;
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
  const counts = useGitStore((s) =>
    isWorking
      ? (s.diffSummary.staged.find((e) => e.path === tab.path) ?? s.diffSummary.unstaged.find((e) => e.path === tab.path))
      : undefined,
  );

  const [diff, setDiff] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [changes, setChanges] = useState<LineChange[]>([]);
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
    setIndex(0);
    const call = isWorking
      ? invoke<GitDiffFile>('git_diff_file', { root, path: tab.path, staged })
      : invoke<GitDiffFile>('git_diff_commit_file', { root, path: tab.path, fromSha: tab.fromSha ?? null, toSha: tab.toSha });
    call.then(
      (d) => {
        if (gone) return;
        setDiff({ original: d.original, modified: d.modified, isBinary: d.isBinary, isNonUtf8: isNonUtf8(d) });
        setLoadNo((n) => n + 1);
      },
      (e) => !gone && setError(errorText(e)),
    );
    return () => {
      gone = true;
    };
  }, [root, tab.path, staged, tab.kind, tab.fromSha, tab.toSha, reload, isWorking]);

  const onReady = useCallback((a: DiffEditorApi | null) => {
    api.current = a;
    setIndex(0);
    if (a) setApiReady((n) => n + 1);
  }, []);

  // A line requested for this path is shown on the modified side once it holds the loaded text.
  useEffect(() => {
    if (!reveal || reveal.path !== tab.path || !diff || !api.current) return;
    if (api.current.modifiedText() !== diff.modified) return;
    api.current.showLine(reveal.line);
    useUiStore.getState().consumeRevealLine(reveal.nonce);
  }, [reveal, tab.path, diff, apiReady]);

  const step = (delta: 1 | -1) => {
    if (changes.length === 0) return;
    const next = stepChange(index, changes.length, delta);
    setIndex(next);
    api.current?.revealLine(revealLineOf(changes[next]));
  };

  const act = async (cmd: string, args: Record<string, unknown>) => {
    if (busy.current || root === null) return;
    busy.current = true;
    try {
      await invoke(cmd, args);
      await useGitStore.getState().refresh(root);
      setReload((n) => n + 1);
    } catch (e) {
      setError(errorText(e));
    } finally {
      busy.current = false;
    }
  };

  const selected = diff && !error && changes.length > 0 ? changes[Math.min(index, changes.length - 1)] : null;
  const stageChange = () => selected && diff && root && act('git_stage_lines', stageLinesArgs(root, tab.path, selected, diff));
  const unstageChange = () => selected && diff && root && act('git_unstage_lines', unstageLinesArgs(root, tab.path, selected, diff));
  const revertChange = () => selected && diff && root && act('git_discard_lines', discardLinesArgs(root, tab.path, selected, diff));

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
  const from = isWorking ? G.head : tab.fromSha ? short(tab.fromSha) : `${short(tab.toSha)}^`;
  const to = isWorking ? G.workingTree : short(tab.toSha);
  const noChanges = changes.length === 0;
  const barButton = 'flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-hover disabled:opacity-40 disabled:hover:bg-transparent';

  let body;
  if (error !== null) body = <Notice testId="diff-error" text={G.failedDiff(error)} danger />;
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
          onChanges={setChanges}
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
        <span className="ml-2 flex items-center gap-0.5">
          <button title={G.previousChange} aria-label={G.previousChange} disabled={noChanges} className={barButton} onClick={() => step(-1)}>
            <ChevronLeft size={13} />
          </button>
          <span data-testid="diff-counter" className="min-w-[2.5rem] text-center font-mono">
            {noChanges ? '0/0' : `${Math.min(index, changes.length - 1) + 1}/${changes.length}`}
          </span>
          <button title={G.nextChange} aria-label={G.nextChange} disabled={noChanges} className={barButton} onClick={() => step(1)}>
            <ChevronRight size={13} />
          </button>
        </span>
        {isWorking && !staged && (
          <>
            <button data-testid="diff-revert-change" title={G.revertChangeTitle} disabled={noChanges} className={barButton} onClick={revertChange}>
              <Undo2 size={12} />
              {G.revertChange}
            </button>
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
          </>
        )}
        {isWorking && staged && (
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
      <div className="min-h-0 flex-1">{body}</div>
      {confirmReset && (
        <ConfirmDialog
          title={G.resetFile}
          message={G.resetTracked(tab.path)}
          confirmLabel={G.resetFile}
          danger
          onCancel={() => setConfirmReset(false)}
          onConfirm={() => void resetFile()}
        />
      )}
    </div>
  );
}

function Notice({ text, danger = false, testId }: { text: string; danger?: boolean; testId?: string }) {
  return (
    <div data-testid={testId} className={`flex h-full items-center justify-center p-4 text-center text-[12px] ${danger ? 'text-danger' : 'text-fg-muted'}`}>
      {text}
    </div>
  );
}
