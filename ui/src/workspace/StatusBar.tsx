import { SquareTerminal } from 'lucide-react';
import { shownArea, useUiStore } from '../stores/uiStore';
import { languageDisplayName, languageForPath } from '../lib/language';
import { T } from '../lib/texts';
import type { TabsByArea } from '../lib/tabs';
import { isImagePath, tabKey } from '../lib/tabs';
import { BranchButton } from '../git/BranchChip';
import { FocusStatusButtons } from '../timer/FocusPopover';

/**
 * The language the status bar shows for the active tab of an area: only for a tab shown in the
 * code editor ("" for images, previews, diffs, history views and no tab).
 */
export function activeTabLanguage(tabs: TabsByArea, area: keyof TabsByArea): string {
  const list = tabs[area];
  const tab = list.openTabs.find((t) => tabKey(t) === list.activeTabKey);
  if (!tab) return '';
  if (tab.kind === 'untitled') return languageDisplayName('plaintext');
  if (tab.kind === 'file' && !isImagePath(tab.path)) return languageDisplayName(languageForPath(tab.path));
  return '';
}

export function StatusBar() {
  const activity = useUiStore((s) => s.activity);
  const cursorPos = useUiStore((s) => s.cursorPos);
  const language = useUiStore((s) => (s.activity === 'terminal' ? '' : activeTabLanguage(s.tabsByArea, shownArea(s.activity))));
  // The cursor and the indent belong to a code editor: shown only while one is.
  const editorShown = language !== '';
  const setActivity = useUiStore((s) => s.setActivity);
  const toggleTerminal = useUiStore((s) => s.toggleTerminal);
  const terminalShown = activity === 'terminal';

  return (
    <div
      data-testid="status-bar"
      className="flex h-6 shrink-0 items-center justify-between border-t border-border bg-panel px-3 text-[11px] text-fg-muted"
    >
      <div className="flex items-center gap-3">
        <BranchButton />
        <FocusStatusButtons />
      </div>
      <div className="flex items-center gap-3">
        <button
          data-testid="status-terminal-toggle"
          title={T.toggleTerminal()}
          aria-label={T.toggleTerminal()}
          className={terminalShown ? 'text-accent' : 'hover:text-fg'}
          onClick={() => (terminalShown ? setActivity('editor') : toggleTerminal())}
        >
          <SquareTerminal size={13} />
        </button>
        {editorShown && cursorPos && <span data-testid="status-cursor">{T.cursor(cursorPos.line, cursorPos.col)}</span>}
        {editorShown && <span data-testid="status-spaces">{T.spaces}</span>}
        {editorShown && <span data-testid="status-language">{language}</span>}
      </div>
    </div>
  );
}
