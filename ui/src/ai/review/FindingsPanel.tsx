import { useEffect, useState } from 'react';
import { Bug, ChevronDown, ChevronRight, Loader2, RotateCw, ShieldAlert, Sparkles, UserCheck, X, type LucideIcon } from 'lucide-react';
import { errorText } from '../../lib/ipc';
import { useUiStore } from '../../stores/uiStore';
import { useGitStore } from '../../stores/gitStore';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { MarkdownView } from '../../markdown/MarkdownView';
import { useLlmConfigStore } from '../llmStore';
import { isUsable } from '../llmSettings';
import { runAutoReview, CHUNK_CAP, TooManyChunksError } from './engine';
import { coverageSummary, type ReviewCoverage } from './diffChunks';
import { useFindingsStore, type StoredFinding } from './findingsStore';
import type { FindingCategory } from './findings';

const CATEGORIES: { key: FindingCategory; label: string; Icon: LucideIcon; colour: string; edge: string }[] = [
  { key: 'bug', label: 'Bug', Icon: Bug, colour: 'text-danger', edge: 'border-l-danger' },
  { key: 'risk', label: 'Risk', Icon: ShieldAlert, colour: 'text-yellow', edge: 'border-l-yellow' },
  { key: 'human-review', label: 'Human Review', Icon: UserCheck, colour: 'text-accent', edge: 'border-l-accent' },
];

export const F = {
  configure: 'Configure an LLM to use Auto Review',
  openSettings: 'Open Settings',
  title: 'Auto Review',
  starting: 'starting\u2026',
  counts: (open: number, closed: number) => `${open} open \u00b7 ${closed} closed`,
  cancel: 'cancel',
  cancelTitle: 'Stop the review \u2014 findings collected so far are kept',
  rerun: 're-run',
  rerunTitle: 'Re-run Auto Review on the staged diff',
  empty: 'No findings yet',
  emptyHint: 'Stage your changes and press Auto Review \u2014 findings appear here grouped by Bug / Risk / Human Review.',
  thinking: (s: number) => `Thinking\u2026 ${s}s`,
  closed: (n: number) => `Closed \u00b7 ${n}`,
  openDiff: 'Open the diff for this file',
  openFile: 'Open this file',
  suggestion: 'Suggestion: ',
  largeTitle: 'Large staged diff',
  largeMessage: (n: number) =>
    `This staged diff needs ${n} AI review chunks (the safety cap is ${CHUNK_CAP}) \u2014 each chunk is a separate model request. Review anyway?`,
  largeConfirm: 'Review anyway',
  leftOut: (n: number) => `Left out \u00b7 ${n}`,
};

/** The Auto Review findings under the review tab area. */
export function FindingsPanel() {
  const config = useLlmConfigStore((s) => s.config);
  const configLoaded = useLlmConfigStore((s) => s.configLoaded);
  const root = useUiStore((s) => s.workspacePath);
  const findings = useFindingsStore((s) => s.findings);
  const running = useFindingsStore((s) => s.running);
  const phase = useFindingsStore((s) => s.phase);
  const storeError = useFindingsStore((s) => s.error);
  const [panelError, setPanelError] = useState<string | null>(null);
  const [confirmChunks, setConfirmChunks] = useState<TooManyChunksError | null>(null);
  const coverage = useFindingsStore((s) => s.coverage);

  useEffect(() => {
    if (!configLoaded) void useLlmConfigStore.getState().loadConfig();
  }, [configLoaded]);

  if (!isUsable(config)) {
    return (
      <div data-testid="findings-panel" className="flex h-full flex-col items-center justify-center gap-2 text-center text-[12px] text-fg-muted">
        <Sparkles size={20} className="text-accent" />
        <div>{F.configure}</div>
        <button className="rounded bg-accent px-3 py-1 text-[12px] text-white hover:bg-accent/90" onClick={() => useUiStore.getState().openSettings('llm')}>
          {F.openSettings}
        </button>
      </div>
    );
  }

  const run = async (allowManyChunks: boolean) => {
    if (root === null || useFindingsStore.getState().running) return;
    setPanelError(null);
    try {
      await runAutoReview(root, { allowManyChunks });
    } catch (e) {
      if (e instanceof TooManyChunksError) setConfirmChunks(e);
      else setPanelError(errorText(e));
    }
  };

  const open = findings.filter((f) => !f.done).length;
  return (
    <div data-testid="findings-panel" className="flex h-full flex-col text-[12px]">
      <div className="flex h-8 shrink-0 items-center gap-2 border-b border-border px-3 text-[11px] uppercase tracking-wide text-fg-muted">
        <Sparkles size={13} className="text-accent" />
        <span className="text-fg">{F.title}</span>
        {running ? (
          <span className="flex items-center gap-1 normal-case" data-testid="findings-phase">
            <Loader2 size={12} className="animate-spin" />
            {phase ?? F.starting}
          </span>
        ) : (
          findings.length > 0 && <span className="normal-case">{F.counts(open, findings.length - open)}</span>
        )}
        <div className="flex-1" />
        {running ? (
          <button title={F.cancelTitle} className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-hover" onClick={() => useFindingsStore.getState().cancel()}>
            <X size={12} />
            {F.cancel}
          </button>
        ) : (
          <button title={F.rerunTitle} className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-hover" onClick={() => void run(false)}>
            <RotateCw size={12} />
            {F.rerun}
          </button>
        )}
      </div>
      {coverage !== null && <Coverage coverage={coverage} />}
      {storeError !== null && <div className="px-3 py-1 text-danger whitespace-pre-wrap">{storeError}</div>}
      {panelError !== null && <div className="px-3 py-1 text-danger whitespace-pre-wrap">{panelError}</div>}
      <div className="min-h-0 flex-1 overflow-y-auto px-3 py-2">
        {findings.length === 0 && !running && (
          <div className="flex h-full flex-col items-center justify-center gap-1 text-center text-fg-muted">
            <div className="text-[12.5px]">{F.empty}</div>
            <div className="text-[11px]">{F.emptyHint}</div>
          </div>
        )}
        {findings.length === 0 && running && <Thinking />}
        {CATEGORIES.map((c) => {
          const list = findings.filter((f) => f.category === c.key);
          return list.length === 0 ? null : <Group key={c.key} category={c} findings={list} />;
        })}
      </div>
      {confirmChunks !== null && (
        <ConfirmDialog
          title={F.largeTitle}
          message={
            confirmChunks.coverage === null
              ? F.largeMessage(confirmChunks.chunks)
              : `${F.largeMessage(confirmChunks.chunks)}\n\n${coverageSummary(confirmChunks.coverage)}`
          }
          confirmLabel={F.largeConfirm}
          onCancel={() => setConfirmChunks(null)}
          onConfirm={() => {
            setConfirmChunks(null);
            void run(true);
          }}
        />
      )}
    </div>
  );
}

/** A partial review says so, and names every file it did not read. */
function Coverage({ coverage }: { coverage: ReviewCoverage }) {
  return (
    <div data-testid="findings-coverage" className="border-b border-border px-3 py-1 text-yellow">
      <div className="whitespace-pre-wrap">{coverageSummary(coverage)}</div>
      {coverage.leftOut.length > 0 && (
        <details className="text-fg-muted">
          <summary className="cursor-pointer">{F.leftOut(coverage.leftOut.length)}</summary>
          <div className="max-h-32 overflow-y-auto font-mono text-[11px]">
            {coverage.leftOut.map((p) => (
              <div key={p} className="truncate" title={p}>
                {p}
              </div>
            ))}
          </div>
        </details>
      )}
    </div>
  );
}

function Thinking() {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const started = Date.now();
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - started) / 1000)), 1000);
    return () => clearInterval(timer);
  }, []);
  return (
    <div className="flex items-center gap-2 py-2 text-fg-muted" data-testid="findings-thinking">
      <span className="flex gap-0.5">
        {[0, 150, 300].map((d) => (
          <span key={d} className="h-1.5 w-1.5 animate-bounce rounded-full bg-fg-muted" style={{ animationDelay: `${d}ms` }} />
        ))}
      </span>
      {F.thinking(seconds)}
    </div>
  );
}

function Group({ category, findings }: { category: (typeof CATEGORIES)[number]; findings: StoredFinding[] }) {
  const [showClosed, setShowClosed] = useState(false);
  const open = findings.filter((f) => !f.done);
  const closed = findings.filter((f) => f.done);
  const { Icon } = category;
  return (
    <div className="mb-3" data-testid={`findings-group-${category.key}`}>
      <div className={`mb-1 flex items-center gap-1.5 font-medium ${category.colour}`}>
        <Icon size={13} />
        <span>{`${category.label} \u00b7 ${open.length}`}</span>
      </div>
      {open.map((f) => (
        <Card key={f.id} finding={f} edge={category.edge} />
      ))}
      {closed.length > 0 && (
        <>
          <button className="flex items-center gap-1 py-0.5 text-[11px] text-fg-muted hover:text-fg" onClick={() => setShowClosed((v) => !v)}>
            {showClosed ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            {F.closed(closed.length)}
          </button>
          {showClosed && closed.map((f) => <Card key={f.id} finding={f} edge={category.edge} />)}
        </>
      )}
    </div>
  );
}

function Card({ finding: f, edge }: { finding: StoredFinding; edge: string }) {
  const statusPaths = useGitStore((s) => s.status.files);
  const inStatus = f.file !== undefined && statusPaths.some((p) => p.path === f.file);
  const openLocation = () => {
    if (f.file === undefined) return;
    const ui = useUiStore.getState();
    // A finding's line numbers the staged text the review read.
    if (inStatus) ui.openDiff(f.file, f.line ?? null, true);
    else ui.openFile(f.file, f.line ?? null);
  };
  return (
    <div data-testid="finding-card" className={`mb-1.5 flex gap-2 rounded border border-border border-l-2 ${edge} bg-base/40 p-2 ${f.done ? 'opacity-60' : ''}`}>
      <input type="checkbox" className="mt-0.5" checked={f.done} onChange={() => useFindingsStore.getState().toggleDone(f.id)} />
      <div className="min-w-0 flex-1">
        <div className={`text-fg ${f.done ? 'line-through' : ''}`}>{f.title}</div>
        {(f.file !== undefined || f.line !== undefined) && (
          <button
            data-testid="finding-location"
            title={inStatus ? F.openDiff : F.openFile}
            className="font-mono text-[11px] text-accent hover:underline"
            onClick={openLocation}
          >
            {`${f.file ?? ''}${f.line !== undefined ? `:${f.line}` : ''}`}
          </button>
        )}
        {f.detail !== undefined && <MarkdownView text={f.detail} className="mt-1 text-fg-muted" />}
        {f.suggestion !== undefined && (
          <div className="mt-1 italic text-fg-muted">
            {F.suggestion}
            {f.suggestion}
          </div>
        )}
      </div>
    </div>
  );
}
