import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from 'react';
import { AlertTriangle, Check, CheckCircle2, HelpCircle, Loader2, Send, UserCheck, X } from 'lucide-react';
import { errorText, invoke } from '../../lib/ipc';
import { languageForPath } from '../../lib/language';
import { useGitStore } from '../../stores/gitStore';
import { useUiStore } from '../../stores/uiStore';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { useModalKeys } from '../../components/useModalKeys';
import { writeClipboard } from '../../editor/clipboard';
import { analyzeConflict, askAboutConflict } from './assistant';
import { currentText, evidenceFor, reviewPacket, type ResolutionRecord } from './conflictText';
import { acceptResolution, keepDeleted, keepSide, stillTrivial } from './finish';
import { useResolutionStore } from './resolutionStore';

// Monaco is loaded only when a proposal is shown.
const CodeEditor = lazy(() => import('../../editor/CodeEditor'));

export const R = {
  notMerge: (op: string) =>
    `Norvi can explain this conflict, but it cannot safely continue a ${op} yet \u2014 apply the resolution in the integrated terminal after reviewing.`,
  badge: { 'modify-delete': 'edited + deleted', binary: 'binary', content: 'content' } as Record<string, string>,
  noLonger: 'This file is no longer in conflict \u2014 it may already be resolved.',
  preparing: 'Preparing\u2026',
  modifyDelete: 'One side edited this file while the other side deleted it \u2014 git cannot decide for you.',
  current: 'The current branch',
  incoming: 'The incoming work',
  keepModified: 'Keep modified',
  keepDeleted: 'Keep deleted',
  keepDeletedTitle: 'Keep the File Deleted',
  keepDeletedMessage: (path: string) =>
    `The deletion will be staged and ${path} removed from your working tree. The modified content will be lost.`,
  binary: 'Both sides changed this binary file. Norvi cannot merge binary content \u2014 pick which version stays.',
  keepCurrent: 'Keep current',
  keepIncoming: 'Keep incoming',
  analyzing: 'Norvi is analyzing what each change was trying to accomplish\u2026',
  analysisFailed: 'Analysis failed',
  retry: 'Retry analysis',
  storyHeading: 'AI interpretation \u2014 what each side was trying to do',
  confidence: (c: string, trivial: boolean) => `AI confidence: ${c}${trivial ? ' \u00b7 trivial (mechanical)' : ''}`,
  factsHeading: 'Verified \u2014 tool-generated facts',
  proposalHeading: 'Proposed resolution',
  edited: 'edited by you',
  askPlaceholder: 'Ask Norvi about this conflict\u2026 (read-only \u2014 it explains, never edits)',
  originalsHeading: 'Original versions (advanced)',
  oursColumn: 'Current branch',
  theirsColumn: 'Incoming work',
  loading: 'Loading\u2026',
  unavailable: '(unavailable)',
  accept: 'Accept resolution',
  ask: 'Ask Norvi',
  showOriginals: 'Show originals',
  hideOriginals: 'Hide originals',
  originalsTitle: 'Show the two original versions side by side',
  requestReview: 'Request review',
  requestReviewTitle: 'Copy the full context (story, verified facts, proposal) and hand this decision to a teammate',
  reviewCopied: 'Review packet copied',
};

/** The open conflict's dialog: the assistant's proposal with its facts and the actions that resolve the file. */
export function ResolutionDialog() {
  const path = useUiStore((s) => s.resolutionPath);
  return path === null ? null : <ResolutionBox path={path} />;
}

function ResolutionBox({ path }: { path: string }) {
  const root = useUiStore((s) => s.workspacePath);
  const entry = useGitStore((s) => s.conflicts.find((c) => c.path === path));
  const operation = useGitStore((s) => s.mergeInfo.operation);
  const record = useResolutionStore((s) => (path === null ? undefined : s.records.get(path)));
  const entryPath = entry?.path;
  // A new operation on the same path (the last one ended in the terminal) gets its own analysis.
  const generation = useResolutionStore((s) => s.generation);

  useEffect(() => {
    if (root !== null && entryPath !== undefined) void analyzeConflict(root, path);
  }, [path, root, entryPath, generation]);

  const close = () => useUiStore.getState().closeResolution();
  const box = useRef<HTMLDivElement>(null);
  // Every action here writes the work tree, and the proposal can change under the
  // reader while the analysis streams in: Enter resolves nothing. The focus starts
  // on the text, Escape closes.
  useModalKeys(box, { onEscape: close });
  const isMerge = operation === null || operation === 'merge';
  const kind = record?.kind ?? (entry?.binary ? 'binary' : entry?.conflictType === 'modify-delete' ? 'modify-delete' : 'content');

  let body: ReactNode;
  if (!entry) {
    body = (
      <div className="flex items-center gap-2 text-fg-muted">
        <CheckCircle2 size={14} className="text-accent" />
        {R.noLonger}
      </div>
    );
  } else if (!record) {
    body = (
      <div className="flex items-center gap-2 text-fg-muted">
        <Loader2 size={14} className="animate-spin" />
        {R.preparing}
      </div>
    );
  } else if (record.kind === 'modify-delete') {
    body = <ModifyDeletePane record={record} root={root} oursHasFile={entry.ours !== undefined} isMerge={isMerge} />;
  } else if (record.kind === 'binary') {
    body = <BinaryPane record={record} root={root} isMerge={isMerge} />;
  } else {
    body = <ContentPane record={record} root={root} isMerge={isMerge} />;
  }

  return (
    <div data-testid="resolution-dialog" className="fixed inset-0 z-40 flex items-center justify-center bg-black/60" onMouseDown={close}>
      <div
        ref={box}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label={path}
        className="flex max-h-[85vh] w-[860px] max-w-[94vw] flex-col rounded-lg border border-border bg-panel text-[12.5px] shadow-2xl outline-none"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="flex items-center gap-2 border-b border-border px-4 py-2.5">
          <AlertTriangle size={14} className="shrink-0 text-yellow" />
          <span className="min-w-0 truncate font-mono text-fg" title={path}>
            {path}
          </span>
          <span className="shrink-0 rounded bg-hover px-1.5 py-0.5 text-[10.5px] text-fg-muted">{R.badge[kind]}</span>
          <div className="flex-1" />
          <button aria-label="Close" data-testid="resolution-close" className="rounded p-1 text-fg-muted hover:bg-hover" onClick={close}>
            <X size={14} />
          </button>
        </div>
        <div data-autofocus tabIndex={-1} data-testid="resolution-body" className="min-h-0 flex-1 overflow-y-auto px-4 py-3 outline-none">
          {!isMerge && operation !== null && <div className="mb-3 rounded border border-yellow/40 bg-yellow/10 px-3 py-2 text-fg">{R.notMerge(operation)}</div>}
          {body}
        </div>
      </div>
    </div>
  );
}

/** One action's busy flag and error; success closes the dialog. */
function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (fn: () => Promise<void>) => {
    setError(null);
    setBusy(true);
    try {
      await fn();
      useUiStore.getState().closeResolution();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}

function ErrorStrip({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <div className="mt-2 flex items-start gap-2 rounded border border-danger/40 bg-danger/10 px-3 py-2 text-danger" data-testid="resolution-error">
      <AlertTriangle size={13} className="mt-0.5 shrink-0" />
      <span className="whitespace-pre-wrap">{text}</span>
    </div>
  );
}

function Button({ onClick, disabled, busy, tone = 'plain', icon, children, title }: {
  onClick: () => void;
  disabled?: boolean;
  busy?: boolean;
  tone?: 'accent' | 'danger' | 'plain';
  icon?: ReactNode;
  children: ReactNode;
  title?: string;
}) {
  const tones = {
    accent: 'bg-accent text-white hover:bg-accent/90',
    danger: 'bg-danger text-white hover:bg-danger/90',
    plain: 'border border-border text-fg hover:bg-hover',
  };
  return (
    <button title={title} disabled={disabled || busy} onClick={onClick} className={`flex items-center gap-1.5 rounded px-2.5 py-1 disabled:opacity-50 ${tones[tone]}`}>
      {busy ? <Loader2 size={12} className="animate-spin" /> : icon}
      {children}
    </button>
  );
}

function RequestReview({ record }: { record: ResolutionRecord }) {
  const copied = record.status === 'review-requested';
  const click = async () => {
    if (await writeClipboard(reviewPacket(record))) useResolutionStore.getState().markReviewRequested(record.path);
  };
  return (
    <Button title={R.requestReviewTitle} onClick={() => void click()} icon={copied ? <Check size={12} className="text-green" /> : <UserCheck size={12} />}>
      {copied ? R.reviewCopied : R.requestReview}
    </Button>
  );
}

function ModifyDeletePane({ record, root, oursHasFile, isMerge }: { record: ResolutionRecord; root: string | null; oursHasFile: boolean; isMerge: boolean }) {
  const keep = useAction();
  const remove = useAction();
  const [asking, setAsking] = useState(false);
  const [modifier, deleter] = oursHasFile ? [R.current, R.incoming] : [R.incoming, R.current];
  const off = keep.busy || remove.busy || root === null;
  return (
    <div>
      <p className="text-fg">{R.modifyDelete}</p>
      <p className="mt-2 text-fg-muted">{`\u2022 ${modifier} modified ${record.path}`}</p>
      <p className="text-fg-muted">{`\u2022 ${deleter} deleted it`}</p>
      <div className="mt-3 flex items-center gap-2">
        {isMerge && (
          <>
            <Button tone="accent" icon={<Check size={12} />} busy={keep.busy} disabled={off} onClick={() => void keep.run(() => keepSide(root!, record.path, oursHasFile ? 'ours' : 'theirs'))}>
              {R.keepModified}
            </Button>
            <Button tone="danger" icon={<X size={12} />} busy={remove.busy} disabled={off} onClick={() => setAsking(true)}>
              {R.keepDeleted}
            </Button>
          </>
        )}
        <div className="flex-1" />
        <RequestReview record={record} />
      </div>
      <ErrorStrip text={keep.error ?? remove.error} />
      {asking && (
        <ConfirmDialog
          title={R.keepDeletedTitle}
          message={R.keepDeletedMessage(record.path)}
          confirmLabel={R.keepDeleted}
          danger
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            void remove.run(() => keepDeleted(root!, record.path));
          }}
        />
      )}
    </div>
  );
}

function BinaryPane({ record, root, isMerge }: { record: ResolutionRecord; root: string | null; isMerge: boolean }) {
  const ours = useAction();
  const theirs = useAction();
  const off = ours.busy || theirs.busy || root === null;
  return (
    <div>
      <p className="text-fg">{R.binary}</p>
      <div className="mt-3 flex items-center gap-2">
        {isMerge && (
          <>
            <Button busy={ours.busy} disabled={off} onClick={() => void ours.run(() => keepSide(root!, record.path, 'ours'))}>
              {R.keepCurrent}
            </Button>
            <Button busy={theirs.busy} disabled={off} onClick={() => void theirs.run(() => keepSide(root!, record.path, 'theirs'))}>
              {R.keepIncoming}
            </Button>
          </>
        )}
        <div className="flex-1" />
        <RequestReview record={record} />
      </div>
      <ErrorStrip text={ours.error ?? theirs.error} />
    </div>
  );
}

function Section({ heading, badge, children }: { heading: string; badge?: ReactNode; children: ReactNode }) {
  return (
    <div className="mb-3">
      <div className="mb-1 flex items-center gap-2 text-[11px] font-medium uppercase tracking-wide text-fg-muted">
        {heading}
        {badge}
      </div>
      {children}
    </div>
  );
}

function ContentPane({ record, root, isMerge }: { record: ResolutionRecord; root: string | null; isMerge: boolean }) {
  const accept = useAction();
  const [askOpen, setAskOpen] = useState(false);
  const [question, setQuestion] = useState('');
  const [asking, setAsking] = useState(false);
  const [askError, setAskError] = useState<string | null>(null);
  const [originalsOpen, setOriginalsOpen] = useState(false);
  // The two sides are read once per dialog: hiding keeps what was read.
  const [originalsRead, setOriginalsRead] = useState(false);
  const text = currentText(record);
  const evidence = evidenceFor(record);

  const send = async () => {
    const q = question.trim();
    if (q === '' || root === null || asking) return;
    setAskError(null);
    setQuestion('');
    setAsking(true);
    try {
      await askAboutConflict(root, record, q);
    } catch (e) {
      setAskError(errorText(e));
    } finally {
      setAsking(false);
    }
  };

  return (
    <div>
      {(record.status === 'detected' || record.status === 'analyzing') && (
        <div className="mb-3 flex items-center gap-2 text-fg-muted" data-testid="resolution-analyzing">
          <Loader2 size={14} className="animate-spin" />
          {R.analyzing}
        </div>
      )}
      {record.status === 'error' && (
        <div className="mb-3">
          <div className="whitespace-pre-wrap text-danger">{record.error ?? R.analysisFailed}</div>
          {root !== null && (
            <div className="mt-2">
              <Button onClick={() => void analyzeConflict(root, record.path)}>{R.retry}</Button>
            </div>
          )}
        </div>
      )}
      {record.story !== undefined && (
        <Section heading={R.storyHeading}>
          <div className="whitespace-pre-wrap text-fg">{record.story}</div>
          {(record.reasoningPoints ?? []).map((p, i) => (
            <div key={i} className="text-fg-muted">{`\u2022 ${p}`}</div>
          ))}
          <div className="mt-1 text-[11px] text-fg-muted">{R.confidence(record.confidence ?? 'medium', stillTrivial(record))}</div>
        </Section>
      )}
      {evidence.length > 0 && (
        <Section heading={R.factsHeading}>
          {evidence.map((e) => (
            <div key={e.kind} className="flex items-center gap-1.5" title={e.detail}>
              {e.ok ? <Check size={12} className="text-green" /> : <AlertTriangle size={12} className="text-yellow" />}
              <span className="text-fg">{e.label}</span>
            </div>
          ))}
        </Section>
      )}
      {text !== undefined && (
        <Section heading={R.proposalHeading} badge={record.editDraft !== null ? <span className="rounded bg-accent/20 px-1.5 text-[10px] normal-case text-accent">{R.edited}</span> : undefined}>
          <div className="h-[256px] overflow-hidden rounded border border-border">
            <Suspense fallback={<div className="p-2 text-fg-muted">{R.loading}</div>}>
              <CodeEditor
                language={languageForPath(record.path)}
                value={text}
                onChange={(t) => useResolutionStore.getState().setDraft(record.path, t === record.proposal ? null : t)}
              />
            </Suspense>
          </div>
        </Section>
      )}
      {record.qa.map((pair, i) => (
        <div key={i} className="mb-2">
          <div className="font-medium text-fg">{`Q: ${pair.question}`}</div>
          <div className="whitespace-pre-wrap text-fg-muted">{pair.answer}</div>
        </div>
      ))}
      {askError !== null && <div className="mb-2 whitespace-pre-wrap text-danger">{askError}</div>}
      {askOpen && (
        <div className="mb-3 flex items-center gap-2 rounded border border-border px-2 py-1">
          <input
            data-testid="resolution-question"
            className="min-w-0 flex-1 bg-transparent text-fg outline-none"
            placeholder={R.askPlaceholder}
            value={question}
            onChange={(e) => setQuestion(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void send();
            }}
          />
          {asking ? <Loader2 size={13} className="animate-spin text-fg-muted" /> : <Send size={13} className="text-fg-muted" />}
        </div>
      )}
      {originalsRead && root !== null && (
        <div hidden={!originalsOpen}>
          <Originals root={root} path={record.path} />
        </div>
      )}
      <div className="mt-3 flex items-center gap-2">
        {isMerge && text !== undefined && (
          <Button tone="accent" icon={<Check size={12} />} busy={accept.busy} disabled={root === null} onClick={() => void accept.run(() => acceptResolution(root!, record.path))}>
            {R.accept}
          </Button>
        )}
        <Button icon={<HelpCircle size={12} />} onClick={() => setAskOpen((v) => !v)}>
          {R.ask}
        </Button>
        <RequestReview record={record} />
        <div className="flex-1" />
        <Button title={R.originalsTitle} onClick={() => {
            setOriginalsRead(true);
            setOriginalsOpen((v) => !v);
          }}
        >
          {originalsOpen ? R.hideOriginals : R.showOriginals}
        </Button>
      </div>
      <ErrorStrip text={accept.error} />
    </div>
  );
}

function Originals({ root, path }: { root: string; path: string }) {
  const [sides, setSides] = useState<{ ours: string; theirs: string } | null | 'failed'>(null);
  useEffect(() => {
    let live = true;
    Promise.all([
      invoke<string>('git_read_conflict_file', { root, path, stage: 'ours' }),
      invoke<string>('git_read_conflict_file', { root, path, stage: 'theirs' }),
    ]).then(
      ([ours, theirs]) => live && setSides({ ours, theirs }),
      () => live && setSides('failed'),
    );
    return () => {
      live = false;
    };
  }, [root, path]);
  const show = (side: 'ours' | 'theirs') => (sides === null ? R.loading : sides === 'failed' ? R.unavailable : sides[side]);
  return (
    <Section heading={R.originalsHeading}>
      <div className="grid grid-cols-2 gap-2">
        {(['ours', 'theirs'] as const).map((side) => (
          <div key={side}>
            <div className="mb-1 text-[11px] text-fg-muted">{side === 'ours' ? R.oursColumn : R.theirsColumn}</div>
            <pre className="max-h-[240px] overflow-auto rounded border border-border bg-base p-2 font-mono text-[11.5px] text-fg">{show(side)}</pre>
          </div>
        ))}
      </div>
    </Section>
  );
}
