import { useEffect, useState } from 'react';
import { useUiStore } from '../stores/uiStore';
import { useFileStore } from '../stores/fileStore';
import { TabArea } from '../tabs/TabArea';
import { TerminalView } from '../terminal/TerminalView';
import { useFocusStore } from '../timer/focusStore';
import { TitleBar } from './TitleBar';
import { warmEditorSoon } from '../editor/warm';
import { ActivityBar } from './ActivityBar';
import { SidePanel } from './SidePanel';
import { StatusBar } from './StatusBar';
import { useGitStore } from '../stores/gitStore';
import { ReviewLayout } from '../git/ReviewLayout';
import { MergeBanner } from '../ai/merge/MergeBanner';
import { ResolutionDialog } from '../ai/merge/ResolutionDialog';

/** Starts the stores of a newly opened workspace. */
function useWorkspaceStart() {
  const workspacePath = useUiStore((s) => s.workspacePath);
  useEffect(() => {
    if (workspacePath === null) return;
    void useFileStore.getState().loadWorkspace(workspacePath);
    void useFocusStore.getState().load(workspacePath);
    void useGitStore.getState().refresh(workspacePath);
    void useGitStore.getState().initExternalWatch();
  }, [workspacePath]);
}

export function WorkspaceScreen() {
  useWorkspaceStart();
  // Opened without the welcome screen's list (or before it showed): the editor warms from here.
  useEffect(warmEditorSoon, []);
  return (
    <div data-testid="workspace-screen" className="flex h-full w-full flex-col bg-base">
      <TitleBar />
      <MergeBanner />
      <div className="flex min-h-0 flex-1">
        <ActivityBar />
        <SidePanel />
        <MainArea />
      </div>
      <StatusBar />
      <ResolutionDialog />
    </div>
  );
}

function MainArea() {
  const activity = useUiStore((s) => s.activity);
  // The terminal view is created on first show and then kept (hidden), so its
  // sessions and scrollback survive activity switches.
  const [terminalCreated, setTerminalCreated] = useState(activity === 'terminal');
  useEffect(() => {
    if (activity === 'terminal') setTerminalCreated(true);
  }, [activity]);

  return (
    <div data-testid="main-area" className="relative min-w-0 flex-1">
      {terminalCreated && (
        <div className={`absolute inset-0 ${activity === 'terminal' ? '' : 'invisible'}`} data-testid="terminal-host">
          <TerminalView />
        </div>
      )}
      {activity === 'review' && <ReviewLayout />}
      {(activity === 'editor' || activity === 'history') && (
        <div className="absolute inset-0">
          <TabArea key={activity} area={activity} />
        </div>
      )}
    </div>
  );
}
