import { type ReactNode, useEffect, useMemo, useRef, useState } from 'react';
import { CaseSensitive, ChevronDown, ChevronRight, File, Regex, Replace, ReplaceAll, X } from 'lucide-react';
import { bufferText, useFileStore } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { invoke, errorText } from '../lib/ipc';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { FT, SEARCH_REPLY_CUT, walkNotice } from '../files/fileTexts';
import { whenEditorShows } from '../editor/liveEditors';
import {
  editorColumns,
  groupMatches,
  highlightParts,
  lineOf,
  replaceAllMessage,
  replaceNotice,
  resultsSummary,
  SEARCH_DEBOUNCE_MS,
  toTarget,
  type ReplaceSummary,
  type ReplaceTarget,
  type SearchMatch,
  type SearchReply,
} from './searchModel';

function openHit(m: SearchMatch): void {
  useUiStore.getState().openFile(m.path);
  // The hit carries only a window of its line: the columns come from the line the editor shows.
  whenEditorShows(m.path, (e) => {
    const [from, to] = editorColumns(lineOf(bufferText(m.path) ?? e.text(), m.line), m);
    e.selectOnLine(m.line, from, to);
  });
}

function IconToggle({ on, title, onClick, children }: { on: boolean; title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      title={title}
      aria-pressed={on}
      className={`rounded p-0.5 ${on ? 'text-accent' : 'text-fg-muted hover:text-fg'}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

const fieldClass =
  'w-full min-w-0 rounded border border-border bg-base px-2 py-1 text-[12px] text-fg outline-none placeholder:text-fg-muted focus:border-accent/60';

export function SearchPanel() {
  const root = useUiStore((s) => s.workspacePath);
  const focusNonce = useUiStore((s) => s.searchFocusNonce);
  const showHidden = useFileStore((s) => s.showHiddenFiles);
  const [query, setQuery] = useState('');
  const [replacement, setReplacement] = useState('');
  const [regex, setRegex] = useState(false);
  const [matchCase, setMatchCase] = useState(false);
  const [include, setInclude] = useState('');
  const [exclude, setExclude] = useState('');
  const [results, setResults] = useState<SearchMatch[]>([]);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // What the last search could not cover: it is not shown as a whole answer.
  const [uncovered, setUncovered] = useState<Omit<SearchReply, 'matches'> | null>(null);
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [rerun, setRerun] = useState(0);
  const searchNumber = useRef(0);
  const queryField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    queryField.current?.focus();
    queryField.current?.select();
  }, [focusNonce]);

  // A new search by the user (not the rerun after a replace) clears the notice.
  const firstRun = useRef(true);
  useEffect(() => {
    if (firstRun.current) firstRun.current = false;
    else setNotice(null);
  }, [query, matchCase, regex, include, exclude, showHidden]);

  useEffect(() => {
    const number = ++searchNumber.current;
    if (root === null || query.trim() === '') {
      setResults([]);
      setUncovered(null);
      setError(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      invoke<SearchReply | SearchMatch[]>('search_files', {
        root,
        query,
        caseSensitive: matchCase,
        isRegex: regex,
        include,
        exclude,
        includeHidden: showHidden,
        countLeftOut: true,
      }).then(
        (reply) => {
          if (number !== searchNumber.current) return;
          // The plain list is what a back end that does not count sends.
          if (Array.isArray(reply)) {
            setResults(reply);
            setUncovered(null);
          } else {
            const { matches, ...rest } = reply;
            setResults(matches);
            setUncovered(rest);
          }
          setError(null);
          setSearching(false);
        },
        (e) => {
          if (number !== searchNumber.current) return;
          setError(errorText(e));
          setSearching(false);
        },
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [root, query, matchCase, regex, include, exclude, showHidden, rerun]);

  const groups = useMemo(() => groupMatches(results), [results]);

  const replace = async (targets: ReplaceTarget[] | null) => {
    if (root === null || query.trim() === '') return;
    try {
      const summaries = await invoke<ReplaceSummary[]>('replace_in_files', {
        root,
        query,
        replacement,
        caseSensitive: matchCase,
        isRegex: regex,
        include,
        exclude,
        includeHidden: showHidden,
        targets,
      });
      await useFileStore.getState().refreshFiles(root, summaries.filter((s) => !s.error).map((s) => s.path));
      if (summaries.some((s) => s.error)) setError(replaceNotice(summaries));
      else setNotice(replaceNotice(summaries));
      setRerun((n) => n + 1);
    } catch (e) {
      setError(errorText(e));
    }
  };

  let status: ReactNode = null;
  if (error !== null) status = <span className="text-danger">{error}</span>;
  else if (notice !== null) status = <span className="text-green">{notice}</span>;
  else if (query.trim() !== '' && !searching) {
    const partial = uncovered
      ? [walkNotice({ leftOut: uncovered.leftOut, notEntered: uncovered.notEntered }, 'search'), uncovered.cut ? SEARCH_REPLY_CUT : '']
          .filter((t) => t !== '')
          .join(' ')
      : '';
    status = (
      <span>
        {resultsSummary(results, uncovered?.cut ?? false)}
        {partial !== '' && (
          <span data-testid="search-left-out" className="block italic">
            {partial}
          </span>
        )}
      </span>
    );
  }

  return (
    <div
      data-testid="search-panel"
      className="flex h-full flex-col gap-1.5 p-2"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !confirmOpen) useUiStore.getState().setEditorPanelMode('files');
      }}
    >
      <div className="relative flex items-center">
        <input
          ref={queryField}
          data-testid="search-query"
          className={`${fieldClass} pr-16`}
          placeholder={regex ? FT.searchRegexPlaceholder : FT.searchPlaceholder}
          value={query}
          spellCheck={false}
          onChange={(e) => setQuery(e.target.value)}
        />
        <div className="absolute right-1 flex items-center gap-0.5">
          {query !== '' && (
            <IconToggle on={false} title={FT.clear} onClick={() => setQuery('')}>
              <X size={13} />
            </IconToggle>
          )}
          <IconToggle on={matchCase} title={FT.matchCase} onClick={() => setMatchCase((v) => !v)}>
            <CaseSensitive size={14} />
          </IconToggle>
          <IconToggle on={regex} title={FT.useRegex} onClick={() => setRegex((v) => !v)}>
            <Regex size={13} />
          </IconToggle>
        </div>
      </div>
      <div className="flex items-center gap-1">
        <input
          data-testid="search-replacement"
          className={fieldClass}
          placeholder={regex ? FT.replaceRegexPlaceholder : FT.replacePlaceholder}
          value={replacement}
          spellCheck={false}
          onChange={(e) => setReplacement(e.target.value)}
        />
        <button
          data-testid="search-replace-all"
          title={FT.replaceAll}
          disabled={searching || results.length === 0}
          className="rounded p-1 text-fg-muted hover:text-fg disabled:opacity-40"
          onClick={() => setConfirmOpen(true)}
        >
          <ReplaceAll size={14} />
        </button>
      </div>
      <input className={fieldClass} placeholder={FT.includePlaceholder} value={include} onChange={(e) => setInclude(e.target.value)} />
      <input className={fieldClass} placeholder={FT.excludePlaceholder} value={exclude} onChange={(e) => setExclude(e.target.value)} />
      <div data-testid="search-status" className="min-h-[16px] px-0.5 text-[11.5px] text-fg-muted">
        {status}
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {groups.map((g) => {
          const folded = collapsed.has(g.path);
          return (
            <div key={g.path} data-testid="search-group">
              <div
                className="group flex cursor-pointer items-center gap-1 rounded px-1 py-0.5 text-[12px] text-fg hover:bg-hover"
                onClick={() =>
                  setCollapsed((s) => {
                    const next = new Set(s);
                    if (folded) next.delete(g.path);
                    else next.add(g.path);
                    return next;
                  })
                }
              >
                {folded ? <ChevronRight size={12} /> : <ChevronDown size={12} />}
                <File size={12} className="shrink-0 text-fg-muted" />
                <span className="min-w-0 flex-1 truncate" title={g.path}>
                  {g.path}
                </span>
                <button
                  title={FT.replaceAllIn(g.matches.length, g.path)}
                  className="hidden rounded p-0.5 text-fg-muted group-hover:block hover:text-fg"
                  onClick={(e) => {
                    e.stopPropagation();
                    void replace(g.matches.map(toTarget));
                  }}
                >
                  <ReplaceAll size={12} />
                </button>
                <span className="rounded bg-active px-1 text-[10.5px] text-fg-muted">{g.matches.length}</span>
              </div>
              {!folded &&
                g.matches.map((m) => {
                  const [before, hit, after] = highlightParts(m);
                  return (
                    <div
                      key={`${m.line}:${m.column}`}
                      data-testid="search-hit"
                      className="group flex cursor-pointer items-center gap-1.5 rounded py-0.5 pr-1 pl-6 text-[11.5px] hover:bg-hover"
                      onClick={() => openHit(m)}
                    >
                      <span className="shrink-0 text-fg-muted">{m.line}</span>
                      {/* The side panel cuts long lines, often before the hit: the whole line on hover. */}
                      <span className="min-w-0 flex-1 truncate font-mono text-fg-muted" title={`${before}${hit}${after}`}>
                        {before}
                        <span className="rounded-sm bg-accent/20 text-accent">{hit}</span>
                        {after}
                      </span>
                      <button
                        title={FT.replaceOne}
                        className="hidden rounded p-0.5 text-fg-muted group-hover:block hover:text-fg"
                        onClick={(e) => {
                          e.stopPropagation();
                          void replace([toTarget(m)]);
                        }}
                      >
                        <Replace size={12} />
                      </button>
                    </div>
                  );
                })}
            </div>
          );
        })}
      </div>
      {confirmOpen && (
        <ConfirmDialog
          title={FT.replaceAll}
          message={replaceAllMessage(results)}
          confirmLabel={FT.replaceOne}
          onCancel={() => setConfirmOpen(false)}
          onConfirm={() => {
            setConfirmOpen(false);
            void replace(null);
          }}
        />
      )}
    </div>
  );
}
