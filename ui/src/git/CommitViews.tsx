import { type ReactNode, useEffect, useState } from 'react';
import { Copy, FileText, GitCompare, TriangleAlert } from 'lucide-react';
import { useUiStore } from '../stores/uiStore';
import { errorText, invoke } from '../lib/ipc';
import { writeClipboard } from '../editor/clipboard';
import type { GitDiffCommits, GitDiffEntry, GitShowCommit } from './types';
import { letterColour, shortSha } from './types';
import { commitAge, dateTime } from './historyTime';
import { LineCounts } from './LineCounts';
import { G, RIGHT_ARROW } from './texts';

type Load<T> = { state: 'loading' } | { state: 'error'; text: string } | { state: 'done'; data: T };

/** Loads once per key while shown; a reply for a key that has been left is dropped. */
function useLoad<T>(key: string, root: string | null, call: (root: string) => Promise<T>): Load<T> {
  const [load, setLoad] = useState<{ key: string; value: Load<T> }>({ key, value: { state: 'loading' } });
  useEffect(() => {
    if (root === null) return;
    let gone = false;
    setLoad({ key, value: { state: 'loading' } });
    call(root).then(
      (data) => !gone && setLoad({ key, value: { state: 'done', data } }),
      (e) => !gone && setLoad({ key, value: { state: 'error', text: errorText(e) } }),
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, root]);
  return load.key === key ? load.value : { state: 'loading' };
}

const sums = (files: GitDiffEntry[]) => ({
  additions: files.reduce((n, f) => n + f.additions, 0),
  deletions: files.reduce((n, f) => n + f.deletions, 0),
  unknown: files.some((f) => f.countsUnknown === true),
});

function Centred({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div data-testid={testId} className="flex h-full flex-col items-center justify-center gap-2 p-4 text-center text-[12px] text-fg-muted">
      {children}
    </div>
  );
}

function Failure({ label, text }: { label: string; text: string }) {
  return (
    <Centred testId="commit-view-error">
      <TriangleAlert size={22} className="text-yellow" />
      <div className="font-mono text-fg">{label}</div>
      <div className="max-w-[420px]">{text}</div>
    </Centred>
  );
}

function FileRows({ files, title, onOpen, empty }: { files: GitDiffEntry[]; title: (path: string) => string; onOpen: (path: string) => void; empty: string }) {
  if (files.length === 0) return <div className="px-4 py-3 text-[12px] text-fg-muted">{empty}</div>;
  return (
    <div className="py-1">
      {files.map((f) => (
        <button
          key={`${f.oldPath ?? ''}:${f.path}`}
          data-testid="commit-file-row"
          title={title(f.path)}
          className="flex w-full items-center gap-2 px-4 py-1 text-left text-[12px] hover:bg-hover"
          onClick={() => onOpen(f.path)}
        >
          <FileText size={13} className="shrink-0 text-fg-muted" />
          <span className="min-w-0 flex-1 truncate">{f.oldPath !== undefined ? `${f.oldPath} ${RIGHT_ARROW} ${f.path}` : f.path}</span>
          <LineCounts additions={f.additions} deletions={f.deletions} unknown={f.countsUnknown === true} />
          <span className={`w-3 text-center font-mono ${letterColour(f.status)}`}>{f.status}</span>
        </button>
      ))}
    </div>
  );
}

/** One commit's message and changed files; the sha is the tab's path. */
export function CommitView({ sha }: { sha: string }) {
  const root = useUiStore((s) => s.workspacePath);
  const load = useLoad(sha, root, (r) => invoke<GitShowCommit>('git_show', { root: r, sha }));
  const short = shortSha(sha);
  if (load.state === 'loading') return <Centred testId="commit-loading">{G.loadingCommit(short)}</Centred>;
  if (load.state === 'error') return <Failure label={short} text={load.text} />;
  const c = load.data;
  const [first, ...rest] = c.message.split('\n');
  const body = rest.join('\n').trim();
  const total = sums(c.files);
  return (
    <div data-testid="commit-view" className="h-full overflow-y-auto">
      <div className="border-b border-border px-4 py-3">
        <div className="text-[14px] font-medium text-fg">{first === '' ? G.noMessage : first}</div>
        {body !== '' && <pre data-testid="commit-body" className="mt-2 font-sans text-[12px] whitespace-pre-wrap text-fg-muted select-text">{body}</pre>}
        <div className="mt-2 flex flex-wrap items-center gap-2 text-[11.5px] text-fg-muted">
          <span className="text-fg">{c.author}</span>
          <span title={dateTime(c.time)}>{commitAge(c.time)}</span>
          <button title={G.copyFull(c.sha)} className="flex items-center gap-1 rounded px-1 font-mono hover:bg-hover" onClick={() => void writeClipboard(c.sha)}>
            {c.shortSha}
            <Copy size={11} />
          </button>
          {c.isMerge && <span className="rounded bg-hover px-1 text-[10px]">{G.mergeParents(c.parentCount)}</span>}
          {/* The files of a merge are not listed, so neither are figures that would count none. */}
          {!c.isMerge && <LineCounts {...total} />}
          {!c.isMerge && <span>{G.fileCount(c.files.length)}</span>}
        </div>
      </div>
      {c.isMerge ? (
        <div data-testid="merge-notice" className="px-4 py-3 text-[12px] text-fg-muted">{G.mergeNotice}</div>
      ) : (
        <FileRows
          files={c.files}
          empty={G.noFileChanges}
          title={(p) => G.showInCommit(p, c.shortSha)}
          onOpen={(p) => useUiStore.getState().openCommitFileDiff(p, c.sha, null)}
        />
      )}
    </div>
  );
}

/** Every file that differs between two commits. */
export function CompareView({ fromSha, toSha }: { fromSha: string; toSha: string }) {
  const root = useUiStore((s) => s.workspacePath);
  const load = useLoad(`${fromSha}..${toSha}`, root, (r) => invoke<GitDiffCommits>('git_diff_commits', { root: r, fromSha, toSha }));
  const from = shortSha(fromSha);
  const to = shortSha(toSha);
  if (load.state === 'loading') return <Centred testId="compare-loading">{G.comparing(from, to)}</Centred>;
  if (load.state === 'error') return <Failure label={`${from}..${to}`} text={load.text} />;
  const files = load.data.files;
  return (
    <div data-testid="compare-view" className="h-full overflow-y-auto">
      <div className="flex items-center gap-2 border-b border-border px-4 py-3 text-[12px] text-fg-muted">
        <GitCompare size={14} className="text-accent" />
        <span className="font-mono text-fg">{from}</span>
        <span>{RIGHT_ARROW}</span>
        <span className="font-mono text-fg">{to}</span>
        <LineCounts {...sums(files)} />
        <span>{G.fileCount(files.length)}</span>
      </div>
      <FileRows
        files={files}
        empty={G.noDifferences}
        title={(p) => G.showInCompare(p, from, to)}
        onOpen={(p) => useUiStore.getState().openCommitFileDiff(p, toSha, fromSha)}
      />
    </div>
  );
}
