import { useRef, useState } from 'react';
import { FolderGit2, PanelLeft, Timer } from 'lucide-react';
import { useUiStore } from '../stores/uiStore';
import { EM_DASH, T } from '../lib/texts';
import { DRAG_REGION_ATTR } from '../lib/windowDrag';
import { WorkspaceSwitcher } from './WorkspaceSwitcher';
import { FocusButtonTime, FocusPopover } from '../timer/FocusPopover';
import { useFocusStore } from '../timer/focusStore';
import { BranchChip } from '../git/BranchChip';

const dragRegion = { [DRAG_REGION_ATTR]: '' };

// Linux windows keep their own decorations, so the bar needs no room for
// window buttons at its left.
export function TitleBar() {
  const workspaceName = useUiStore((s) => s.workspaceName);
  const sidebarVisible = useUiStore((s) => s.sidebarVisible);
  const toggleSidebar = useUiStore((s) => s.toggleSidebar);
  const focusPopoverOpen = useUiStore((s) => s.focusPopoverOpen);
  const taskRunning = useFocusStore((s) => s.tasks.some((t) => t.status === 'active'));
  const toggleFocusPopover = useUiStore((s) => s.toggleFocusPopover);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const switcherButton = useRef<HTMLButtonElement>(null);

  const iconButton = (on: boolean) => `rounded p-1.5 hover:bg-hover ${on ? 'text-fg' : 'text-fg-muted'}`;

  return (
    <div
      data-testid="title-bar"
      className="relative flex h-10 shrink-0 items-center border-b border-border bg-panel pr-2 pl-3"
      {...dragRegion}
    >
      <div className="flex items-center gap-1.5 text-[12px] text-fg-muted" {...dragRegion}>
        <img src="/norvi-logo.svg" alt="" width={16} height={16} draggable={false} />
        <span className="font-semibold text-fg">{T.brand}</span>
        <span>{EM_DASH}</span>
        <span data-testid="workspace-title">{workspaceName ?? T.noWorkspace}</span>
        <BranchChip />
      </div>
      <div className="h-full flex-1" {...dragRegion} />
      <div className="flex items-center gap-0.5">
        <button
          ref={switcherButton}
          data-testid="switcher-button"
          title={T.switchWorkspace}
          aria-label={T.switchWorkspace}
          className={iconButton(switcherOpen)}
          onClick={() => setSwitcherOpen((v) => !v)}
        >
          <FolderGit2 size={15} />
        </button>
        <button
          data-testid="sidebar-toggle"
          title={T.toggleSidebar()}
          aria-label={T.toggleSidebar()}
          className={iconButton(sidebarVisible)}
          onClick={toggleSidebar}
        >
          <PanelLeft size={15} />
        </button>
        <button
          data-testid="focus-tasks-button"
          title={T.focusTasks}
          aria-label={T.focusTasks}
          className={`${iconButton(focusPopoverOpen || taskRunning)} flex items-center`}
          onClick={toggleFocusPopover}
        >
          <Timer size={15} />
          <FocusButtonTime />
        </button>
      </div>
      <FocusPopover />
      {switcherOpen && <WorkspaceSwitcher anchor={switcherButton} onClose={() => setSwitcherOpen(false)} />}
    </div>
  );
}
