import { useEffect, useMemo, useRef, useState } from 'react';
import { File } from 'lucide-react';
import { useFileStore } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { FT, walkNotice } from '../files/fileTexts';
import { rankPaths } from './quickOpen';
import { focusEditorOf } from '../editor/liveEditors';

/** The file finder over the workspace's file list. */
export function QuickOpen() {
  const visible = useUiStore((s) => s.quickOpenVisible);
  const onWorkspace = useUiStore((s) => s.screen === 'workspace');
  if (!visible || !onWorkspace) return null;
  return <QuickOpenBox />;
}

function QuickOpenBox() {
  const fileIndex = useFileStore((s) => s.fileIndex);
  const leftOut = useFileStore((s) => s.indexLeftOut);
  const [typed, setTyped] = useState('');
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const results = useMemo(() => rankPaths(fileIndex, typed), [fileIndex, typed]);

  // Where the keyboard was when the box opened: it goes back there when the box closes without
  // opening a file (Escape, a click beside it, the key again).
  const [before] = useState(() => document.activeElement);
  const opened = useRef(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => input.current?.focus());
    return () => {
      cancelAnimationFrame(frame);
      const at = document.activeElement;
      const lost = at === null || at === document.body || !at.isConnected || at === input.current;
      if (!opened.current && lost && before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, [before]);
  useEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);

  const close = () => useUiStore.getState().setQuickOpenVisible(false);
  const open = (path: string) => {
    opened.current = true;
    close();
    useUiStore.getState().openFile(path);
    focusEditorOf(path);
  };

  return (
    <div data-testid="quick-open" className="fixed inset-0 z-50 bg-black/40" onMouseDown={close}>
      <div
        className="mx-auto mt-[12vh] w-[520px] overflow-hidden rounded-lg border border-border bg-panel shadow-2xl"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <input
          ref={input}
          data-testid="quick-open-input"
          className="w-full border-b border-border bg-transparent px-3 py-2 font-mono text-[13px] text-fg outline-none"
          placeholder={FT.quickOpenPlaceholder}
          value={typed}
          spellCheck={false}
          onChange={(e) => {
            setTyped(e.target.value);
            setActive(0);
          }}
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown') {
              e.preventDefault();
              setActive((i) => Math.min(i + 1, results.length - 1));
            } else if (e.key === 'ArrowUp') {
              e.preventDefault();
              setActive((i) => Math.max(i - 1, 0));
            } else if (e.key === 'Enter') {
              e.preventDefault();
              if (results[active] !== undefined) open(results[active]);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              close();
            }
          }}
        />
        {leftOut.leftOut > 0 && (
          <div data-testid="quick-open-left-out" role="note" className="border-b border-border px-3 py-1.5 text-[11.5px] text-fg-muted italic">
            {walkNotice(leftOut, 'quick open')}
          </div>
        )}
        <div ref={list} className="max-h-[320px] overflow-y-auto py-1">
          {results.length === 0 ? (
            <div className="px-3 py-2 text-[12px] text-fg-muted">{FT.noMatchingFiles}</div>
          ) : (
            results.map((path, i) => (
              <div
                key={path}
                data-index={i}
                data-testid="quick-open-row"
                aria-selected={i === active}
                className={`flex cursor-pointer items-center gap-2 px-3 py-1 text-[12.5px] ${i === active ? 'bg-active text-fg' : 'text-fg-muted'}`}
                onMouseEnter={() => setActive(i)}
                onClick={() => open(path)}
              >
                <File size={13} className="shrink-0" />
                <span className="truncate">{path}</span>
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
