import type { ReactNode } from 'react';
import { Files, GitBranch, History, Settings, SquareTerminal } from 'lucide-react';
import { useUiStore } from '../stores/uiStore';
import type { Activity } from '../lib/tabs';
import { T } from '../lib/texts';

const ITEMS: Array<{ activity: Activity; label: () => string; icon: ReactNode }> = [
  { activity: 'terminal', label: T.activityTerminal, icon: <SquareTerminal size={18} /> },
  { activity: 'review', label: () => T.activityReview, icon: <GitBranch size={18} /> },
  { activity: 'editor', label: () => T.activityEditor, icon: <Files size={18} /> },
  { activity: 'history', label: () => T.activityHistory, icon: <History size={18} /> },
];

/** Marked active when shown and either its panel is open or it is the review (which has no panel). */
export function isActivityMarked(a: Activity, current: Activity, sidebarVisible: boolean): boolean {
  return a === current && (sidebarVisible || a === 'review');
}

export function ActivityBar() {
  const activity = useUiStore((s) => s.activity);
  const sidebarVisible = useUiStore((s) => s.sidebarVisible);
  const setActivity = useUiStore((s) => s.setActivity);
  const openSettings = useUiStore((s) => s.openSettings);

  return (
    <div data-testid="activity-bar" className="flex w-11 shrink-0 flex-col items-center border-r border-border bg-panel py-1">
      {ITEMS.map(({ activity: a, label, icon }) => {
        const marked = isActivityMarked(a, activity, sidebarVisible);
        return (
          <button
            key={a}
            data-testid={`activity-${a}`}
            data-active={marked ? 'true' : 'false'}
            title={label()}
            aria-label={label()}
            className={`relative flex h-11 w-11 items-center justify-center ${marked ? 'text-fg' : 'text-fg-muted hover:text-fg'}`}
            onClick={() => setActivity(a)}
          >
            {marked && <span className="absolute top-1/2 left-0 h-5 w-0.5 -translate-y-1/2 bg-accent" />}
            {icon}
          </button>
        );
      })}
      <div className="flex-1" />
      <button
        data-testid="activity-settings"
        title={T.settings}
        aria-label={T.settings}
        className="flex h-11 w-11 items-center justify-center text-fg-muted hover:text-fg"
        onClick={() => openSettings('general')}
      >
        <Settings size={18} />
      </button>
    </div>
  );
}
