import { useUiStore } from '../stores/uiStore';
import { MIDDLE_DOT, T } from '../lib/texts';
import { HistoryList } from '../git/HistoryList';
import { FileTree } from '../files/FileTree';
import { SearchPanel } from '../search/SearchPanel';

export function SidePanel() {
  const activity = useUiStore((s) => s.activity);
  const sidebarVisible = useUiStore((s) => s.sidebarVisible);
  const mode = useUiStore((s) => s.editorPanelMode);
  const setMode = useUiStore((s) => s.setEditorPanelMode);

  if (!sidebarVisible || (activity !== 'editor' && activity !== 'history')) return null;

  const modeButton = (m: 'files' | 'search', label: string) => (
    <button
      data-testid={`panel-mode-${m}`}
      className={`uppercase ${mode === m ? 'text-fg' : 'text-fg-muted hover:text-fg'}`}
      onClick={() => setMode(m)}
    >
      {label}
    </button>
  );

  return (
    <div data-testid="side-panel" className="flex w-[240px] shrink-0 flex-col border-r border-border bg-panel">
      <div className="flex h-8 shrink-0 items-center gap-1.5 px-3 text-[11px] font-semibold tracking-wide text-fg-muted">
        {activity === 'editor' ? (
          <>
            {modeButton('files', T.files)}
            <span>{MIDDLE_DOT}</span>
            {modeButton('search', T.search)}
          </>
        ) : (
          <span className="uppercase">{T.history}</span>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {activity === 'history' ? (
          <HistoryList />
        ) : mode === 'search' ? (
          <SearchPanel />
        ) : (
          <FileTree />
        )}
      </div>
    </div>
  );
}
