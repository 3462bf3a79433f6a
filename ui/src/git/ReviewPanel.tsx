import { type MouseEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import {
  Check,
  ChevronDown,
  FileDiff,
  GitBranch,
  Loader2,
  Minus,
  Plus,
  RefreshCw,
  RotateCcw,
  Sparkles,
  TriangleAlert,
  Upload,
} from 'lucide-react';
import { branchLabel, resetDeletes, splitChanges, useGitStore } from '../stores/gitStore';
import { useUiStore } from '../stores/uiStore';
import { errorText, invoke } from '../lib/ipc';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ContextMenu, type ContextMenuItem } from '../components/ContextMenu';
import type { GitBranchInfo, GitConflictEntry, GitDiffEntry, GitFileStatus, GitOpResult } from './types';
import { letterColour } from './types';
import { GitPopover, type PopoverPosition } from './GitPopover';
import { useReviewHooks } from './reviewHooks';
import { actionStateKey } from './actionState';
import { LineCounts } from './LineCounts';
import { G } from './texts';
import { useVisibleRows } from '../components/visibleRows';

/** The push button's tooltip and whether it is locked, by the first matching case. */
export function pushState(info: GitBranchInfo, mergeInProgress: boolean): { title: string; locked: boolean } {
  if (info.detached) return { title: G.pushDetached, locked: true };
  if (mergeInProgress) return { title: G.pushMerge, locked: true };
  if (info.hasUpstream && info.ahead === 0) return { title: G.pushNothing, locked: true };
  if (info.hasUpstream) return { title: G.pushCount(info.ahead), locked: false };
  return { title: G.pushFirst, locked: false };
}

interface PendingReset {
  path: string;
  isNew: boolean;
}

export function ReviewPanel() {
  const root = useUiStore((s) => s.workspacePath);
  const openDiff = useUiStore((s) => s.openDiff);
  const openFile = useUiStore((s) => s.openFile);
  const openResolution = useUiStore((s) => s.openResolution);
  const status = useGitStore((s) => s.status);
  const branchInfo = useGitStore((s) => s.branchInfo);
  const summary = useGitStore((s) => s.diffSummary);
  const loading = useGitStore((s) => s.loading);
  const mergeInfo = useGitStore((s) => s.mergeInfo);
  const conflicts = useGitStore((s) => s.conflicts);
  const resolvedPaths = useGitStore((s) => s.resolvedPaths);
  const hooks = useReviewHooks();

  const message = useGitStore((s) => (root === null ? '' : (s.commitMessages[root] ?? '')));
  const stageProgress = useGitStore((s) => s.stageProgress);
  const [commitError, setCommitError] = useState<string | null>(null);
  const [committing, setCommitting] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [pendingReset, setPendingReset] = useState<PendingReset | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; items: ContextMenuItem[] } | null>(null);
  // An action's error describes the repository as it was then: once the staged files, the
  // changes or the merge are different, it no longer holds and is not shown.
  const [actionErrorAt, setActionErrorAt] = useState<{ text: string; state: string } | null>(null);
  const setActionError = (text: string | null) =>
    setActionErrorAt(text === null ? null : { text, state: actionStateKey(useGitStore.getState()) });
  const [finishing, setFinishing] = useState(false);
  // The back end's refusal of conflict markers, waiting for the user to finish anyway or not.
  const [markerRefusal, setMarkerRefusal] = useState<string | null>(null);
  const [pushing, setPushing] = useState(false);
  const [pushResult, setPushResult] = useState<GitOpResult | null>(null);
  const [popoverAt, setPopoverAt] = useState<PopoverPosition | null>(null);
  const branchButton = useRef<HTMLButtonElement>(null);
  const pushingRef = useRef(false);

  useEffect(() => {
    if (root !== null) void useGitStore.getState().refresh(root);
  }, [root]);

  const git = useGitStore.getState;
  // Kept in the store per workspace: switching activity or workspace loses nothing typed.
  const setMessageOf = (at: string | null, text: string) => at !== null && git().setCommitMessage(at, text);
  const setMessage = (text: string) => setMessageOf(root, text);
  const { staged, unstaged } = splitChanges(status, conflicts);
  const actionError =
    actionErrorAt !== null && actionErrorAt.state === actionStateKey({ status, diffSummary: summary, mergeInfo, conflicts }) ? actionErrorAt.text : null;
  const inMerge = mergeInfo.inProgress;
  const push = pushState(branchInfo, inMerge);
  const stagedCounts = new Map(summary.staged.map((e) => [e.path, e]));
  const unstagedCounts = new Map(summary.unstaged.map((e) => [e.path, e]));

  const doPush = async () => {
    if (pushingRef.current || root === null) return;
    pushingRef.current = true;
    setPushing(true);
    setPushResult(null);
    try {
      setPushResult(await invoke<GitOpResult>('git_push', { root }));
    } catch (e) {
      setPushResult({ ok: false, message: errorText(e) });
    } finally {
      pushingRef.current = false;
      setPushing(false);
      void git().refresh(root);
    }
  };

  const doStageAll = async () => {
    setActionError(null);
    try {
      await git().stageAll();
    } catch (e) {
      setActionError(errorText(e));
    }
  };

  // The manual escape hatch marks a conflict resolved: its refusal (markers left in the file)
  // is shown here, naming the file.
  const doStageResolved = async (path: string) => {
    if (root === null) return;
    setActionError(null);
    try {
      await invoke('git_stage', { root, path });
    } catch (e) {
      setActionError(errorText(e));
    }
    await git().refresh(root);
  };

  const doAutoReview = async () => {
    if (root === null || !hooks.runAutoReview) return;
    setActionError(null);
    try {
      await hooks.runAutoReview(root);
    } catch (e) {
      setActionError(errorText(e));
    }
  };

  const doFinishMerge = async (allowMarkers = false) => {
    if (!hooks.finishMerge || finishing) return;
    setActionError(null);
    setFinishing(true);
    try {
      await hooks.finishMerge(G.mergeMessage(mergeInfo.sourceBranch), allowMarkers);
    } catch (e) {
      const text = errorText(e);
      if (!allowMarkers && isMarkerRefusal(text)) setMarkerRefusal(text);
      else setActionError(text);
    } finally {
      setFinishing(false);
    }
  };

  const doCommit = async () => {
    const at = root;
    setCommitError(null);
    setCommitting(true);
    try {
      const committed = message;
      await git().commit(committed);
      // Text typed while the commit ran (hooks can be slow) is a new message: keep it.
      if (at !== null && (git().commitMessages[at] ?? '') === committed) setMessageOf(at, '');
    } catch (e) {
      setCommitError(errorText(e));
    } finally {
      setCommitting(false);
    }
  };

  const doGenerate = async () => {
    if (root === null || !hooks.writeCommitMessage) return;
    setCommitError(null);
    setGenerating(true);
    try {
      setMessageOf(root, await hooks.writeCommitMessage(root));
    } catch (e) {
      setCommitError(errorText(e));
    } finally {
      setGenerating(false);
    }
  };

  const openBranches = () => {
    const r = branchButton.current?.getBoundingClientRect();
    setPopoverAt(r ? { top: r.bottom + 4, left: r.left } : {});
  };

  const rowMenu = (e: MouseEvent, path: string) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, items: [{ id: 'open-diff', label: G.openDiff, icon: <FileDiff size={13} />, action: () => openDiff(path) }] });
  };

  const notARepo = status.notARepo;
  const nothingStaged = staged.length === 0;
  const resolvedCount = resolvedPaths.length;

  return (
    <div data-testid="review-panel" className="flex flex-col gap-2 p-2 text-[12px] text-fg">
      <div className="flex items-center gap-1">
        <button
          ref={branchButton}
          data-testid="review-branch"
          disabled={notARepo}
          title={notARepo ? undefined : G.branchesTitle}
          className="flex min-w-0 flex-1 items-center gap-1 rounded px-1.5 py-1 text-left hover:bg-hover disabled:opacity-50"
          onClick={openBranches}
        >
          <GitBranch size={13} className="shrink-0 text-fg-muted" />
          <span className="truncate">
            {branchLabel(branchInfo)}
            {G.aheadBehind(branchInfo.ahead, branchInfo.behind)}
          </span>
          <ChevronDown size={12} className="shrink-0 text-fg-muted" />
        </button>
        {!notARepo && (
          <button
            data-testid="review-push"
            title={push.title}
            aria-label={push.title}
            disabled={pushing || push.locked}
            className="rounded p-1.5 text-fg-muted hover:bg-hover hover:text-fg disabled:opacity-40 disabled:hover:bg-transparent"
            onClick={doPush}
          >
            {pushing ? <Loader2 size={13} className="animate-spin" /> : <Upload size={13} />}
          </button>
        )}
        <button
          data-testid="review-refresh"
          title={G.refresh}
          aria-label={G.refresh}
          className="rounded p-1.5 text-fg-muted hover:bg-hover hover:text-fg"
          onClick={() => root !== null && void git().refresh(root)}
        >
          <RefreshCw size={13} className={loading ? 'animate-spin' : ''} />
        </button>
      </div>

      {notARepo ? (
        <div className="px-1.5 text-fg-muted">{G.notARepo}</div>
      ) : (
        <>
          {inMerge && (
            <Section heading={G.conflictsHeading(resolvedCount, conflicts.length + resolvedCount)}>
              <div className="px-1.5 pb-1 text-[11px] text-fg-muted">{G.conflictsHint}</div>
              {conflicts.map((c) => (
                <ConflictRow
                  key={c.path}
                  entry={c}
                  onOpen={() => openResolution(c.path)}
                  onEdit={() => openFile(c.path)}
                  onStage={() => void doStageResolved(c.path)}
                />
              ))}
              {resolvedPaths.map((p) => (
                <button key={p} data-testid="resolved-row" className="flex w-full items-center gap-1.5 rounded px-1.5 py-1 text-left hover:bg-hover" onClick={() => openFile(p)}>
                  <Check size={12} className="shrink-0 text-accent" />
                  <span className="truncate text-fg-muted line-through">{p}</span>
                </button>
              ))}
              {conflicts.length === 0 && resolvedCount > 0 &&
                (mergeInfo.operation === 'merge' ? (
                  <button
                    data-testid="finish-merge"
                    title={G.finishMergeTitle}
                    disabled={finishing || !hooks.finishMerge}
                    className="mt-1 flex w-full items-center justify-center gap-1.5 rounded bg-accent px-2 py-1.5 text-white hover:bg-accent/90 disabled:opacity-50"
                    onClick={() => void doFinishMerge()}
                  >
                    {finishing && <Loader2 size={12} className="animate-spin" />}
                    {G.finishMerge(resolvedCount)}
                  </button>
                ) : (
                  <div className="px-1.5 text-[11px] text-fg-muted">{G.continueInTerminal(mergeInfo.operation)}</div>
                ))}
            </Section>
          )}

          <button
            data-testid="auto-review"
            disabled={hooks.autoReviewRunning || nothingStaged || !hooks.runAutoReview}
            title={nothingStaged ? G.autoReviewNothingStaged : G.autoReviewTitle}
            className="flex w-full items-center justify-center gap-1.5 rounded border border-border px-2 py-1.5 hover:bg-hover disabled:opacity-50 disabled:hover:bg-transparent"
            onClick={doAutoReview}
          >
            {hooks.autoReviewRunning ? <Loader2 size={13} className="animate-spin" /> : <Sparkles size={13} className="text-accent" />}
            {G.autoReview}
          </button>

          {actionError !== null && <div data-testid="review-action-error" className="whitespace-pre-wrap px-1.5 text-danger">{actionError}</div>}
          {pushResult && (
            <div data-testid="review-push-result" className={`whitespace-pre-wrap px-1.5 ${pushResult.ok ? 'text-accent' : 'text-danger'}`}>
              {pushResult.message}
            </div>
          )}

          {staged.length > 0 && (
            <Section heading={G.stagedHeading(staged.length)}>
              <ChangeRows
                files={staged}
                letterOf={(f) => f.staged!}
                counts={stagedCounts}
                onOpen={openDiff}
                onMenu={rowMenu}
                buttons={(f) => (
                  <>
                    <HoverButton title={G.resetTitle} onClick={() => setPendingReset({ path: f.path, isNew: resetDeletes(f) })}>
                      <RotateCcw size={12} />
                    </HoverButton>
                    <HoverButton title={inMerge ? G.unstageChangeLocked : G.unstage} disabled={inMerge} onClick={() => void git().unstageFile(f.path)}>
                      <Minus size={12} />
                    </HoverButton>
                  </>
                )}
              />
            </Section>
          )}

          <Section
            heading={G.changesHeading(unstaged.length)}
            extra={
              unstaged.length > 0 &&
              (stageProgress !== null ? (
                <span data-testid="stage-all-progress" className="flex items-center gap-1 text-fg-muted">
                  <Loader2 size={11} className="animate-spin" />
                  {G.stagingProgress(stageProgress.done, stageProgress.total)}
                </span>
              ) : (
                <button
                  data-testid="stage-all"
                  disabled={inMerge}
                  title={inMerge ? G.stageChangeLocked : undefined}
                  className="text-accent hover:underline disabled:text-fg-muted disabled:no-underline disabled:opacity-60"
                  onClick={doStageAll}
                >
                  {G.stageAll}
                </button>
              ))
            }
          >
            <ChangeRows
              files={unstaged}
              letterOf={(f) => f.unstaged!}
              counts={unstagedCounts}
              onOpen={openDiff}
              onMenu={rowMenu}
              buttons={(f) => (
                <>
                  <HoverButton title={inMerge ? G.stageChangeLocked : G.stage} disabled={inMerge} onClick={() => void git().stageFile(f.path)}>
                    <Plus size={12} />
                  </HoverButton>
                  <HoverButton title={G.resetTitle} onClick={() => setPendingReset({ path: f.path, isNew: resetDeletes(f) })}>
                    <RotateCcw size={12} />
                  </HoverButton>
                </>
              )}
            />
          </Section>
          {staged.length === 0 && unstaged.length === 0 && <div className="px-1.5 text-fg-muted">{G.noChanges}</div>}

          <textarea
            data-testid="commit-message"
            rows={3}
            value={message}
            placeholder={G.commitPlaceholder}
            className="w-full resize-y rounded border border-border bg-base px-2 py-1.5 text-[12px] outline-none focus:border-accent"
            onChange={(e) => setMessage(e.target.value)}
          />
          <div className="flex gap-1.5">
            <button
              data-testid="commit-button"
              disabled={committing || message.trim() === '' || inMerge}
              title={inMerge ? G.commitLocked : undefined}
              className="flex-1 rounded bg-accent px-2 py-1.5 font-medium text-white hover:bg-accent/90 disabled:opacity-50"
              onClick={doCommit}
            >
              {committing ? G.committing : G.commit}
            </button>
            <button
              data-testid="ai-message-button"
              disabled={committing || generating || nothingStaged || !hooks.writeCommitMessage}
              title={nothingStaged ? G.aiNothingStaged : G.aiTitle}
              className="flex items-center gap-1 rounded border border-border px-2 py-1.5 hover:bg-hover disabled:opacity-50 disabled:hover:bg-transparent"
              onClick={doGenerate}
            >
              {generating ? <Loader2 size={12} className="animate-spin" /> : <Sparkles size={12} className="text-accent" />}
              {G.ai}
            </button>
          </div>
          {commitError !== null && <div data-testid="commit-error" className="whitespace-pre-wrap px-1.5 text-danger">{commitError}</div>}
        </>
      )}

      {popoverAt && <GitPopover position={popoverAt} onClose={() => setPopoverAt(null)} />}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
      {markerRefusal !== null && (
        <ConfirmDialog
          title={G.finishWithMarkersTitle}
          message={G.finishWithMarkers(markerRefusal)}
          confirmLabel={G.finishWithMarkersConfirm}
          danger
          onCancel={() => {
            setActionError(markerRefusal);
            setMarkerRefusal(null);
          }}
          onConfirm={() => {
            setMarkerRefusal(null);
            void doFinishMerge(true);
          }}
        />
      )}
      {pendingReset && (
        <ConfirmDialog
          title={G.resetFile}
          message={pendingReset.isNew ? G.resetNewFile(pendingReset.path) : G.resetTracked(pendingReset.path)}
          confirmLabel={G.resetFile}
          danger
          onCancel={() => setPendingReset(null)}
          onConfirm={() => {
            const path = pendingReset.path;
            setPendingReset(null);
            void git().discardFile(path);
          }}
        />
      )}
    </div>
  );
}

/** The back end's refusal to finish a merge over conflict markers it believes the merge left. */
function isMarkerRefusal(text: string): boolean {
  return text.startsWith("can't finish the merge: ") && text.includes('still holds conflict markers');
}

function Section({ heading, extra, children }: { heading: string; extra?: ReactNode; children: ReactNode }) {
  return (
    <div>
      <div className="flex items-center justify-between px-1.5 py-1 text-[11px] font-semibold tracking-wide text-fg-muted uppercase">
        <span>{heading}</span>
        <span className="normal-case">{extra}</span>
      </div>
      {children}
    </div>
  );
}

function HoverButton({ title, onClick, disabled = false, children }: { title: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button
      title={title}
      aria-label={title}
      disabled={disabled}
      className="rounded p-0.5 text-fg-muted hover:bg-active hover:text-fg disabled:opacity-40 disabled:hover:bg-transparent"
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

/** Every change row has this height, so a list of thousands draws only the rows in view. */
export const CHANGE_ROW_PX = 24;

/** A section's change rows: only those in view of the panel's scrolling box are drawn. */
function ChangeRows(props: {
  files: GitFileStatus[];
  letterOf: (f: GitFileStatus) => string;
  counts: Map<string, GitDiffEntry>;
  onOpen: (path: string) => void;
  onMenu: (e: MouseEvent, path: string) => void;
  buttons: (f: GitFileStatus) => ReactNode;
}) {
  const { files } = props;
  const box = useRef<HTMLDivElement>(null);
  const { first, end } = useVisibleRows(box, files.length, CHANGE_ROW_PX);
  return (
    <div ref={box} className="relative" style={{ height: files.length * CHANGE_ROW_PX }}>
      {files.slice(first, end).map((f, i) => (
        <ChangeRow
          key={f.path}
          top={(first + i) * CHANGE_ROW_PX}
          file={f}
          letter={props.letterOf(f)}
          counts={props.counts.get(f.path)}
          onOpen={() => props.onOpen(f.path)}
          onMenu={(e) => props.onMenu(e, f.path)}
          buttons={props.buttons(f)}
        />
      ))}
    </div>
  );
}

function ChangeRow(props: {
  top: number;
  file: GitFileStatus;
  letter: string;
  counts: GitDiffEntry | undefined;
  onOpen: () => void;
  onMenu: (e: MouseEvent) => void;
  buttons: ReactNode;
}) {
  const { file, letter, counts } = props;
  return (
    <div
      data-testid="change-row"
      role="button"
      title={G.rowTitle(file.path)}
      style={{ top: props.top, height: CHANGE_ROW_PX }}
      className="group absolute left-0 flex w-full cursor-default items-center gap-1.5 rounded px-1.5 hover:bg-hover"
      onClick={props.onOpen}
      onContextMenu={props.onMenu}
    >
      <FileDiff size={12} className="shrink-0 text-fg-muted" />
      <span className="min-w-0 flex-1 truncate">{file.path}</span>
      <span className="hidden items-center gap-0.5 group-hover:flex">{props.buttons}</span>
      {counts && (
        <LineCounts additions={counts.additions} deletions={counts.deletions} className="text-[10.5px]" />
      )}
      <span title={letter === 'T' ? G.typeChanged : undefined} className={`w-3 shrink-0 text-center font-mono text-[11px] ${letterColour(letter)}`}>
        {letter}
      </span>
    </div>
  );
}

function ConflictRow({ entry, onOpen, onEdit, onStage }: { entry: GitConflictEntry; onOpen: () => void; onEdit: () => void; onStage: () => void }) {
  const modifyDelete = entry.conflictType === 'modify-delete';
  const title = entry.binary ? G.conflictBinary : modifyDelete ? G.conflictModifyDelete : G.conflictBoth(entry.path);
  return (
    <div data-testid="conflict-row" role="button" title={title} className="group flex cursor-default items-center gap-1.5 rounded px-1.5 py-1 hover:bg-hover" onClick={onOpen}>
      <TriangleAlert size={12} className="shrink-0 text-yellow" />
      <span className="min-w-0 flex-1 truncate">{entry.path}</span>
      {(entry.binary || modifyDelete) && (
        <span className="shrink-0 rounded bg-hover px-1 text-[9.5px] text-fg-muted">{entry.binary ? G.badgeBinary : G.badgeModifyDelete}</span>
      )}
      <span className="hidden items-center gap-0.5 group-hover:flex">
        <HoverButton title={G.openRawTitle} onClick={onEdit}>
          <FileDiff size={12} />
        </HoverButton>
        <HoverButton title={G.stageResolvedTitle} onClick={onStage}>
          <Plus size={12} />
        </HoverButton>
      </span>
    </div>
  );
}
