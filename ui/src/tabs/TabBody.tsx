import { type ReactNode, useEffect } from 'react';
import { TriangleAlert } from 'lucide-react';
import { useFileStore } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { isDesktop } from '../lib/ipc';
import { isImagePath, untitledNumber, type Tab } from '../lib/tabs';
import { T } from '../lib/texts';
import { Placeholder } from '../components/Placeholder';
import { GitTabBody } from '../git/GitTabBody';
import { Breadcrumb } from './Breadcrumb';

/** The body of one tab, chosen by its kind. */
export function TabBody({ tab }: { tab: Tab }) {
  switch (tab.kind) {
    case 'file':
      return isImagePath(tab.path) ? <ImageBody path={tab.path} /> : <FileBody path={tab.path} />;
    case 'untitled':
      return <BufferBody label={T.untitledName(untitledNumber(tab.path))} />;
    case 'preview':
      return (
        <Column>
          <Breadcrumb path={tab.path} />
          <Placeholder text={isDesktop() ? T.laterView('Preview') : T.filePreviewDesktopOnly} />
        </Column>
      );
    case 'diff':
    case 'commitDiff':
    case 'commit':
    case 'compare':
      return <GitTabBody tab={tab} />;
  }
}

function Column({ children }: { children: ReactNode }) {
  return <div className="flex h-full min-h-0 flex-col">{children}</div>;
}

function ImageBody({ path }: { path: string }) {
  return (
    <Column>
      <Breadcrumb path={path} />
      <Placeholder text={isDesktop() ? T.laterView('Image view') : T.imagePreviewDesktopOnly} />
    </Column>
  );
}

function FileBody({ path }: { path: string }) {
  const root = useUiStore((s) => s.workspacePath);
  const loaded = useFileStore((s) => s.fileContents.has(path));
  const error = useFileStore((s) => s.fileErrors.get(path));
  const loadFile = useFileStore((s) => s.loadFile);

  useEffect(() => {
    if (root !== null) void loadFile(root, path);
  }, [root, path, loadFile]);

  if (loaded) return <BufferBody label={path} />;
  if (error !== undefined)
    return (
      <div data-testid="file-load-error" className="flex h-full flex-col items-center justify-center gap-2 p-4 text-center">
        <TriangleAlert size={24} className="text-yellow" />
        <div className="font-mono text-[12px] text-fg">{path}</div>
        <div className="max-w-[384px] text-[11.5px] text-fg-muted">{error}</div>
      </div>
    );
  return <Placeholder testId="file-loading" text={T.loadingPath(path)} />;
}

function BufferBody({ label }: { label: string }) {
  return (
    <Column>
      <Breadcrumb path={label} />
      <div className="min-h-0 flex-1">
        <Placeholder testId="editor-placeholder" text={T.laterView('Code editor')} />
      </div>
    </Column>
  );
}
