import { lazy, Suspense, useEffect, useState } from 'react';
import { useUiStore } from './stores/uiStore';
import { useFileStore } from './stores/fileStore';
import { invoke, isDesktop } from './lib/ipc';
import { loadUiPrefs } from './lib/uiPrefs';
import { installWindowDrag } from './lib/windowDrag';
import { installKeys } from './keys/install';
import { installMenuActions } from './keys/menu';
import { T } from './lib/texts';
import { ErrorBoundary } from './components/ErrorBoundary';
import { CloseGuard } from './components/CloseGuard';
import { FileChangedDialog } from './editor/FileChangedDialog';
import { QuickOpen } from './search/QuickOpen';
import { WelcomeScreen } from './welcome/WelcomeScreen';
import { loadedWorkspaceScreen, loadWorkspaceScreen } from './workspace/load';
import { SettingsDialog } from './settings/SettingsDialog';
import { UpdateDialog } from './settings/UpdateDialog';

const LazyWorkspaceScreen = lazy(() => loadWorkspaceScreen().then((m) => ({ default: m.WorkspaceScreen })));

function WorkspaceScreen() {
  // Chosen once per screen, so the screen is never remounted when its module arrives.
  const [Screen] = useState(() => loadedWorkspaceScreen()?.WorkspaceScreen ?? LazyWorkspaceScreen);
  return (
    <Suspense fallback={null}>
      <Screen />
    </Suspense>
  );
}

export function App() {
  const screen = useUiStore((s) => s.screen);
  const workspaceName = useUiStore((s) => s.workspaceName);
  const uiZoom = useFileStore((s) => s.uiZoom);

  // Page-side ready mark: the web view's own "load finished" comes before the bundle runs.
  useEffect(() => {
    document.documentElement.setAttribute('data-norvi-ready', 'true');
  }, []);
  useEffect(() => installWindowDrag(), []);
  useEffect(() => installKeys(), []);
  useEffect(() => installMenuActions(), []);
  useEffect(() => {
    void loadUiPrefs();
  }, []);

  useEffect(() => {
    document.documentElement.style.setProperty('zoom', String(uiZoom / 100));
  }, [uiZoom]);

  useEffect(() => {
    if (!isDesktop()) return;
    invoke('plugin:window|set_title', { title: T.windowTitle(workspaceName) }).catch(() => {});
  }, [workspaceName]);

  // Dialogs outside the boundary keep working after a view has crashed.
  return (
    <>
      <ErrorBoundary>
        {screen === 'welcome' ? <WelcomeScreen /> : <WorkspaceScreen />}
        <SettingsDialog />
      </ErrorBoundary>
      <CloseGuard />
      <UpdateDialog />
      <FileChangedDialog />
      <QuickOpen />
    </>
  );
}
