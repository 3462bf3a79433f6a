// The diff editor itself, kept apart so the diff view (and its tests) load
// the editor bundle only when a text diff is actually shown.
import { useEffect, useRef } from 'react';
import type * as Monaco from 'monaco-editor';
import { EDITOR_FONT, THEME, setupMonaco } from '../editor/monacoSetup';
import { createFittedModel } from '../editor/largeModels';
import type { LineChange } from './changes';

export interface DiffEditorApi {
  /** Scrolls the modified side so that the line is in the middle. */
  revealLine(line: number): void;
  /** The modified side's current text ("" before its model is set). */
  modifiedText(): string;
  /** Puts the cursor on a line of the modified side and centres it. */
  showLine(line: number): void;
}

export interface MonacoDiffProps {
  original: string;
  modified: string;
  language: string;
  sideBySide: boolean;
  fontSize: number;
  onChanges(changes: LineChange[]): void;
  onReady(api: DiffEditorApi | null): void;
}

export default function MonacoDiff({ original, modified, language, sideBySide, fontSize, onChanges, onReady }: MonacoDiffProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<Monaco.editor.IStandaloneDiffEditor | null>(null);
  const onChangesRef = useRef(onChanges);
  onChangesRef.current = onChanges;

  useEffect(() => {
    const monaco = setupMonaco();
    const editor = monaco.editor.createDiffEditor(host.current!, {
      theme: THEME,
      readOnly: true,
      originalEditable: false,
      renderSideBySide: sideBySide,
      // The mode button decides, never the width of the pane.
      useInlineViewWhenSpaceIsLimited: false,
      // Every change is shown and can be staged: a re-indented line changes what Python runs.
      ignoreTrimWhitespace: false,
      fontSize,
      fontFamily: EDITOR_FONT,
      minimap: { enabled: false },
      lineNumbersMinChars: 3,
      scrollBeyondLastLine: false,
      padding: { top: 8 },
      contextmenu: true,
      folding: false,
      glyphMargin: false,
      lineDecorationsWidth: 8,
      scrollbar: { verticalScrollbarSize: 8, horizontalScrollbarSize: 8 },
      renderOverviewRuler: true,
      automaticLayout: true,
    });
    const originalModel = createFittedModel(monaco, original, language);
    const modifiedModel = createFittedModel(monaco, modified, language);
    editor.setModel({ original: originalModel, modified: modifiedModel });
    editorRef.current = editor;
    const sub = editor.onDidUpdateDiff(() => onChangesRef.current((editor.getLineChanges() ?? []) as LineChange[]));
    const modifiedEditor = editor.getModifiedEditor();
    onReady({
      revealLine: (line) => modifiedEditor.revealLineInCenter(line),
      modifiedText: () => modifiedModel.getValue(),
      showLine: (line) => {
        modifiedEditor.revealLineInCenter(line);
        modifiedEditor.setPosition({ lineNumber: line, column: 1 });
        modifiedEditor.focus();
      },
    });
    return () => {
      onReady(null);
      sub.dispose();
      editor.dispose();
      originalModel.dispose();
      modifiedModel.dispose();
      editorRef.current = null;
    };
    // One editor per loaded diff: the view remounts this component for a new diff.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    editorRef.current?.updateOptions({ renderSideBySide: sideBySide, fontSize });
  }, [sideBySide, fontSize]);

  return <div ref={host} data-testid="diff-editor" className="h-full w-full" />;
}
