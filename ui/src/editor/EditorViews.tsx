// The editor area's bodies for file, untitled, image and preview tabs.
import { type ReactNode, lazy, Suspense, useEffect, useState } from 'react';
import { FileCode2, Image as ImageIcon, TriangleAlert } from 'lucide-react';
import { useFileStore, bufferLabel } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { invoke, errorText } from '../lib/ipc';
import { languageForPath } from '../lib/language';
import { lastSegment } from '../lib/paths';
import { T } from '../lib/texts';
import { Placeholder } from '../components/Placeholder';
import { Breadcrumb } from '../tabs/Breadcrumb';
import { FT } from '../files/fileTexts';
import type { CodeEditorProps } from './CodeEditor';
import { imageMediaType, PREVIEW_LABEL, previewKind, sizeLabel } from './fileKinds';
import { htmlPreviewDocument, previewDocument } from './previewDocument';
import { useBinaryUrl } from './useBinaryUrl';
import { loadCodeEditor, loadedCodeEditor } from './warm';

// The editor bundle loads the first time a text buffer is shown, unless the welcome screen
// loaded it already.
const LazyCodeEditor = lazy(loadCodeEditor);

function CodeEditor(props: CodeEditorProps) {
  // Chosen once per view, so the editor is never remounted when the bundle arrives.
  const [Editor] = useState(() => loadedCodeEditor()?.CodeEditor ?? LazyCodeEditor);
  return (
    <Suspense fallback={null}>
      <Editor {...props} />
    </Suspense>
  );
}

function Column({ children }: { children: ReactNode }) {
  return <div className="flex h-full min-h-0 flex-col">{children}</div>;
}

export function LoadError({ path, error }: { path: string; error: string }) {
  return (
    <div data-testid="file-load-error" className="flex h-full flex-col items-center justify-center gap-2 p-4 text-center">
      <TriangleAlert size={24} className="text-yellow" />
      <div className="font-mono text-[12px] text-fg">{path}</div>
      <div className="max-w-[384px] text-[11.5px] text-fg-muted">{error}</div>
    </div>
  );
}

function Loading({ path }: { path: string }) {
  return <Placeholder testId="file-loading" text={T.loadingPath(path)} />;
}

/** The bar above an edited file that changed or vanished on disk. */
export function ConflictBar({ path }: { path: string }) {
  const flag = useFileStore((s) => s.conflicts.get(path));
  // Why the file on disk cannot be shown (too large, not UTF-8): a reload would fail.
  const unreadable = useFileStore((s) => s.fileErrors.get(path));
  const root = useUiStore((s) => s.workspacePath);
  if (flag === undefined || root === null) return null;
  const store = useFileStore.getState();
  const button = (label: string, testId: string, run: () => void) => (
    <button
      data-testid={testId}
      className="rounded border border-yellow/40 px-2 py-0.5 text-[11.5px] text-yellow hover:bg-yellow/10"
      onClick={run}
    >
      {label}
    </button>
  );
  return (
    <div data-testid="conflict-bar" className="flex shrink-0 items-center gap-2 border-b border-yellow/30 bg-yellow/10 px-3 py-1.5 text-[12px] text-yellow">
      <TriangleAlert size={13} className="shrink-0" />
      <span className="min-w-0 flex-1">
        {flag === 'deleted' ? FT.deletedOnDisk : unreadable !== undefined ? FT.unreadableOnDisk(unreadable) : FT.changedOnDisk}
      </span>
      {flag === 'deleted'
        ? button(FT.saveToRestore, 'conflict-restore', () => {
            store.keepMine(path);
            void store.saveFile(root, path);
          })
        : unreadable === undefined && button(FT.reload, 'conflict-reload', () => void store.revertFile(root, path))}
      {button(FT.keepMine, 'conflict-keep', () => store.keepMine(path))}
    </div>
  );
}

export function FileTabBody({ path }: { path: string }) {
  const root = useUiStore((s) => s.workspacePath);
  const text = useFileStore((s) => s.fileContents.get(path));
  const error = useFileStore((s) => s.fileErrors.get(path));
  const loadFile = useFileStore((s) => s.loadFile);
  const noteEdit = useFileStore((s) => s.noteEdit);

  useEffect(() => {
    if (root !== null) void loadFile(root, path);
  }, [root, path, loadFile]);

  if (text !== undefined)
    return (
      <Column>
        <ConflictBar path={path} />
        <Breadcrumb path={path} />
        <div className="min-h-0 flex-1">
          <CodeEditor
            language={languageForPath(path)}
            value={text}
            path={path}
            bufferKey={path}
            onEdit={() => noteEdit(path)}
          />
        </div>
      </Column>
    );
  if (error !== undefined) return <LoadError path={path} error={error} />;
  return <Loading path={path} />;
}

export function UntitledTabBody({ bufferKey }: { bufferKey: string }) {
  const text = useFileStore((s) => s.fileContents.get(bufferKey));
  const noteEdit = useFileStore((s) => s.noteEdit);
  if (text === undefined) return <Loading path={bufferLabel(bufferKey)} />;
  return (
    <Column>
      <Breadcrumb path={bufferLabel(bufferKey)} />
      <div className="min-h-0 flex-1">
        <CodeEditor language="plaintext" value={text} bufferKey={bufferKey} onEdit={() => noteEdit(bufferKey)} />
      </div>
    </Column>
  );
}

function InfoBar({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-7 shrink-0 items-center gap-2 border-t border-border px-3 text-[11.5px] text-fg-muted">{children}</div>
  );
}

function ImageView({ root, path, mediaType, showSize }: { root: string; path: string; mediaType: string; showSize: boolean }) {
  const bin = useBinaryUrl(root, path, mediaType);
  // The address whose bytes the engine could not decode (the file is no image of its kind).
  const [broken, setBroken] = useState<string | null>(null);
  if (bin.state === 'loading') return <Loading path={path} />;
  if (bin.state === 'error') return <LoadError path={path} error={bin.error} />;
  if (broken === bin.url) return <LoadError path={path} error={T.imageUndecodable} />;
  return (
    <>
      <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto">
        <img
          data-testid="image-view"
          src={bin.url}
          onError={() => setBroken(bin.url)}
          // A sound header with damaged data loads (its size is known) and draws nothing: only
          // decoding the whole picture tells.
          onLoad={(e) => void e.currentTarget.decode?.().catch(() => setBroken(bin.url))}
          alt={lastSegment(path)}
          className="m-4 max-h-[calc(100%-32px)] max-w-[calc(100%-32px)] object-contain"
        />
      </div>
      {showSize && (
        <InfoBar>
          <ImageIcon size={12} />
          <span className="text-fg">{lastSegment(path)}</span>
          <span>{sizeLabel(bin.size)}</span>
        </InfoBar>
      )}
    </>
  );
}

export function ImageTabBody({ path }: { path: string }) {
  const root = useUiStore((s) => s.workspacePath);
  return (
    <Column>
      <Breadcrumb path={path} />
      {root === null ? (
        <Placeholder text={T.imagePreviewDesktopOnly} />
      ) : (
        <ImageView root={root} path={path} mediaType={imageMediaType(path)} showSize />
      )}
    </Column>
  );
}

type TextState = { state: 'loading' } | { state: 'error'; error: string } | { state: 'ready'; text: string };

function useFileText(root: string, path: string): TextState {
  const [result, setResult] = useState<TextState>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    setResult({ state: 'loading' });
    invoke<string>('read_file', { root, path }).then(
      (text) => live && setResult({ state: 'ready', text }),
      (e) => live && setResult({ state: 'error', error: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [root, path]);
  return result;
}

/** An HTML or Markdown page in a frame with no permissions at all. */
function FramePreview({ root, path, markdown }: { root: string; path: string; markdown: boolean }) {
  const file = useFileText(root, path);
  if (file.state === 'loading') return <Loading path={path} />;
  if (file.state === 'error') return <LoadError path={path} error={file.error} />;
  return (
    <iframe
      data-testid="preview-frame"
      sandbox=""
      srcDoc={markdown ? previewDocument(file.text) : htmlPreviewDocument(file.text)}
      title={FT.previewTitle(lastSegment(path))}
      className="min-h-0 w-full flex-1 border-0 bg-white"
    />
  );
}

export function PreviewTabBody({ path }: { path: string }) {
  const root = useUiStore((s) => s.workspacePath);
  const kind = previewKind(path);
  let body: ReactNode;
  if (root === null) body = <Placeholder text={T.filePreviewDesktopOnly} />;
  else if (kind === null) body = <Placeholder text={FT.noPreview} />;
  else if (kind === 'svg') body = <ImageView root={root} path={path} mediaType="image/svg+xml" showSize={false} />;
  else body = <FramePreview root={root} path={path} markdown={kind === 'markdown'} />;
  return (
    <Column>
      <Breadcrumb path={path} />
      {body}
      {root !== null && kind !== null && (
        <InfoBar>
          <FileCode2 size={12} />
          <span className="text-fg">{lastSegment(path)}</span>
          <span className="rounded bg-active px-1.5 text-[10px] font-semibold tracking-wide">{FT.previewBadge(PREVIEW_LABEL[kind])}</span>
        </InfoBar>
      )}
    </Column>
  );
}
