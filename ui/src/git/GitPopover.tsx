import { type CSSProperties, type ReactNode, useEffect, useRef, useState } from 'react';
import { Check, CloudDownload, GitBranch, GitBranchPlus, Loader2, RefreshCw, Upload, X } from 'lucide-react';
import { useGitStore } from '../stores/gitStore';
import { useUiStore } from '../stores/uiStore';
import { errorText, invoke } from '../lib/ipc';
import type { GitBranchEntry, GitMergeInProgress, GitOpResult } from './types';
import { G } from './texts';

export interface PopoverPosition {
  top?: number | string;
  left?: number | string;
  bottom?: number | string;
}

// Just above the status bar's branch chip.
const DEFAULT_POSITION: PopoverPosition = { bottom: '1.75rem', left: '0.75rem' };

type Action = null | 'fetch' | 'pull' | 'push' | 'create' | `switch:${string}`;

async function inProgressNow(root: string): Promise<boolean> {
  try {
    return (await invoke<GitMergeInProgress>('git_merge_in_progress', { root })).inProgress;
  } catch {
    return false;
  }
}

/** The small git menu: fetch, pull, push, the branch list, and a new branch. */
export function GitPopover({ onClose, position = DEFAULT_POSITION }: { onClose: () => void; position?: PopoverPosition }) {
  const root = useUiStore((s) => s.workspacePath);
  const conflictMode = useGitStore((s) => s.mergeInfo.inProgress);
  const [branches, setBranches] = useState<GitBranchEntry[]>([]);
  const [running, setRunning] = useState<Action>(null);
  const [result, setResult] = useState<GitOpResult | null>(null);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  // The state may lag a click by a render; the ref never does, so a double click runs one action.
  const busy = useRef(false);
  const creatingRef = useRef(false);
  creatingRef.current = creating;

  useEffect(() => {
    if (root === null) return;
    let gone = false;
    invoke<GitBranchEntry[]>('git_list_branches', { root }).then(
      (list) => !gone && setBranches(list),
      () => !gone && setBranches([]),
    );
    return () => {
      gone = true;
    };
  }, [root]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      if (creatingRef.current) {
        setCreating(false);
        setName('');
      } else onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const run = async (action: Exclude<Action, null>, work: (root: string) => Promise<GitOpResult | 'close' | null>) => {
    if (busy.current || root === null) return;
    busy.current = true;
    setRunning(action);
    setResult(null);
    try {
      const r = await work(root);
      if (r === 'close') {
        onClose();
        return;
      }
      if (r !== null) setResult(r);
    } catch (e) {
      setResult({ ok: false, message: errorText(e) });
    } finally {
      busy.current = false;
      setRunning(null);
    }
  };

  const refresh = (r: string) => useGitStore.getState().refresh(r);
  const conflictResult = async (r: string): Promise<GitOpResult | null> => {
    if (!(await inProgressNow(r))) return null;
    await refresh(r);
    return { ok: false, message: G.conflictResult };
  };

  const fetch = () =>
    run('fetch', async (r) => {
      const res = await invoke<GitOpResult>('git_fetch', { root: r });
      void refresh(r);
      return res;
    });
  const pull = () =>
    run('pull', async (r) => {
      const res = await invoke<GitOpResult>('git_pull', { root: r });
      await refresh(r);
      return (await conflictResult(r)) ?? res;
    });
  const push = () =>
    run('push', async (r) => {
      const res = await invoke<GitOpResult>('git_push', { root: r });
      await refresh(r);
      return res;
    });
  const switchTo = (b: GitBranchEntry) => {
    if (b.isHead || conflictMode) return;
    void run(`switch:${b.name}`, async (r) => {
      await invoke(b.isRemote ? 'git_checkout_remote_branch' : 'git_checkout_branch', { root: r, name: b.name });
      const conflicts = await conflictResult(r);
      if (conflicts) return conflicts;
      await refresh(r);
      return 'close';
    });
  };
  const create = () => {
    const trimmed = name.trim();
    if (trimmed === '' || conflictMode) return;
    void run('create', async (r) => {
      await invoke('git_create_branch', { root: r, name: trimmed });
      await refresh(r);
      return 'close';
    });
  };

  const style: CSSProperties = { position: 'fixed', width: 288, ...position };

  return (
    <div data-testid="git-popover-layer" className="fixed inset-0 z-40" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        data-testid="git-popover"
        data-no-drag=""
        style={style}
        className="overflow-hidden rounded-md border border-border bg-panel text-[12px] text-fg shadow-xl"
      >
        <div className="flex items-center gap-1.5 border-b border-border px-3 py-2 font-medium">
          <GitBranch size={13} className="text-fg-muted" />
          <span className="flex-1">{G.git}</span>
          <button title={G.close} aria-label={G.close} className="rounded p-0.5 text-fg-muted hover:bg-hover hover:text-fg" onClick={onClose}>
            <X size={13} />
          </button>
        </div>
        {result && (
          <div data-testid="git-popover-result" className={`whitespace-pre-wrap border-b border-border px-3 py-2 ${result.ok ? 'text-accent' : 'text-danger'}`}>
            {result.message}
          </div>
        )}
        <div className="py-1">
          <ActionRow testId="git-fetch" icon={<RefreshCw size={14} />} title={G.fetch} hint={G.fetchHint} spinning={running === 'fetch'} disabled={running === 'fetch'} onClick={fetch} />
          <ActionRow testId="git-pull" icon={<CloudDownload size={14} />} title={G.pull} hint={G.pullHint} spinning={running === 'pull'} disabled={running === 'pull'} onClick={pull} />
          <ActionRow testId="git-push" icon={<Upload size={14} />} title={G.push} hint={G.pushHint} spinning={running === 'push'} disabled={running === 'push'} onClick={push} />
        </div>
        <div className="border-t border-border px-3 pt-2 pb-1 text-[11px] text-fg-muted">{G.switchBranch}</div>
        {conflictMode && <div className="px-3 pb-1 text-[11px] text-yellow">{G.switchLocked}</div>}
        <div className="max-h-[160px] overflow-y-auto pb-1">
          {branches.length === 0 ? (
            <div className="px-3 py-1 text-fg-muted">{G.noBranches}</div>
          ) : (
            branches.map((b) => {
              const switching = running === `switch:${b.name}`;
              return (
                <button
                  key={`${b.isRemote ? 'r' : 'l'}:${b.name}`}
                  data-testid="git-branch-row"
                  title={b.isRemote ? G.remoteTooltip : undefined}
                  disabled={running !== null || conflictMode || b.isHead}
                  className={`flex w-full items-center gap-1.5 px-3 py-1 text-left ${b.isHead ? 'text-accent' : 'hover:bg-hover disabled:opacity-50 disabled:hover:bg-transparent'}`}
                  onClick={() => switchTo(b)}
                >
                  <span className="flex w-[13px] shrink-0 justify-center">
                    {switching ? <Loader2 size={12} className="animate-spin" /> : b.isHead ? <Check size={12} /> : null}
                  </span>
                  <span className="min-w-0 flex-1 truncate font-mono text-[11.5px]">{b.name}</span>
                  {b.isRemote && <span className="rounded bg-hover px-1 text-[9.5px] text-fg-muted">{G.serverTag}</span>}
                </button>
              );
            })
          )}
        </div>
        <div className="border-t border-border py-1">
          {creating ? (
            <div className="px-3 py-1">
              <input
                data-testid="git-new-branch-input"
                autoFocus
                value={name}
                placeholder={G.newBranchPlaceholder}
                className="w-full rounded border border-border bg-base px-2 py-1 font-mono text-[12px] outline-none focus:border-accent"
                onChange={(e) => setName(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    create();
                  }
                }}
              />
              <div className="pt-1 text-[10.5px] text-fg-muted">{G.newBranchKeys}</div>
            </div>
          ) : (
            <ActionRow
              testId="git-new-branch"
              icon={<GitBranchPlus size={14} />}
              title={G.newBranch}
              hint={conflictMode ? G.newBranchLocked : G.newBranchHint}
              spinning={running === 'create'}
              disabled={conflictMode}
              onClick={() => {
                setResult(null);
                setCreating(true);
              }}
            />
          )}
        </div>
      </div>
    </div>
  );
}

function ActionRow(props: { testId: string; icon: ReactNode; title: string; hint: string; spinning: boolean; disabled: boolean; onClick: () => void }) {
  return (
    <button
      data-testid={props.testId}
      disabled={props.disabled}
      className="flex w-full items-start gap-2 px-3 py-1.5 text-left hover:bg-hover disabled:opacity-50 disabled:hover:bg-transparent"
      onClick={props.onClick}
    >
      <span className="mt-0.5 text-fg-muted">{props.spinning ? <Loader2 size={14} className="animate-spin" /> : props.icon}</span>
      <span className="min-w-0">
        <span className="block">{props.title}</span>
        <span className="block text-[11px] text-fg-muted">{props.hint}</span>
      </span>
    </button>
  );
}
