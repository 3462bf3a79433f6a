import { useEffect, useLayoutEffect, useRef } from 'react';
import type * as Monaco from 'monaco-editor';
import { bufferText, useFileStore, openUntitledTab } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { baseEditorOptions, setupMonaco, THEME } from './monacoSetup';
import { bufferModel, isApplyingStoreText, keepViewState, savedViewState } from './models';
import { createFittedModel, fitModel, isLargeModel, modelOptions } from './largeModels';
import { focusEditorOf, registerLiveEditor, takeFocusRequest } from './liveEditors';
import { installEditorActions } from './editorActions';
import { proseOptions } from './fileKinds';

export interface CodeEditorProps {
  language: string;
  value: string;
  /** An edit of an editor without `bufferKey`, with its whole text. */
  onChange?: (text: string) => void;
  /** An edit of the buffer's model; the store reads the text from the model when it needs it. */
  onEdit?: () => void;
  readOnly?: boolean;
  /** The workspace path of a file tab: enables "Copy Reference" and line requests. */
  path?: string;
  /** The buffer the editor shows (file path or untitled key); without it the editor owns a model. */
  bufferKey?: string;
}

const REVEAL_WINDOW_MS = 3000;

const REVEAL_POLL_MS = 60;

/**
 * The status bar shows the cursor of the editor that has the keyboard; an editor beside it (the
 * other pane) reports only while the keyboard is in no editor.
 */
function reportCursor(editor: Monaco.editor.IStandaloneCodeEditor): void {
  const at = document.activeElement;
  if (!editor.hasTextFocus() && at !== null && at.closest('.monaco-editor') !== null) return;
  const p = editor.getPosition();
  if (p) useUiStore.getState().setCursorPos({ line: p.lineNumber, col: p.column });
}

// One editor made ahead of time, out of sight: the first file tab takes it over, so the
// component's first editor (services, styles, fonts, first layout) costs nothing then.
let spare: { box: HTMLDivElement; editor: Monaco.editor.IStandaloneCodeEditor } | null = null;

/** Sets the component up and makes the spare editor. */
export function warmUp(): void {
  if (spare) return;
  const monaco = setupMonaco();
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:-10000px;top:0;width:400px;height:200px';
  document.body.appendChild(box);
  // Plain text: a language's worker starts with the first file that needs it, not at start-up.
  const model = monaco.editor.createModel('warm\n', 'plaintext');
  const editor = monaco.editor.create(box, { ...baseEditorOptions(useFileStore.getState().editorFontSize), theme: THEME, model });
  editor.onDidDispose(() => {
    if (!model.isDisposed()) model.dispose();
  });
  spare = { box, editor };
}

function editorIn(host: HTMLDivElement, options: Monaco.editor.IStandaloneEditorConstructionOptions): Monaco.editor.IStandaloneCodeEditor {
  if (spare) {
    const { box, editor } = spare;
    spare = null;
    const warmModel = editor.getModel();
    editor.setModel(null);
    if (warmModel && !warmModel.isDisposed()) warmModel.dispose();
    box.style.cssText = 'width:100%;height:100%';
    host.appendChild(box);
    editor.updateOptions(options);
    editor.layout();
    return editor;
  }
  return setupMonaco().editor.create(host, options);
}

export function CodeEditor({ language, value, onChange, onEdit, readOnly = false, path, bufferKey }: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<Monaco.editor.IStandaloneCodeEditor | null>(null);
  const ownModel = useRef<Monaco.editor.ITextModel | null>(null);
  // True while the store's text is put into the model: that is no edit.
  const applying = useRef(false);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const onEditRef = useRef(onEdit);
  onEditRef.current = onEdit;
  const bufferKeyRef = useRef(bufferKey);
  bufferKeyRef.current = bufferKey;
  const pathRef = useRef(path);
  pathRef.current = path;
  const fontSize = useFileStore((s) => s.editorFontSize);
  const reveal = useUiStore((s) => s.revealLineRequest);

  useLayoutEffect(() => {
    const monaco = setupMonaco();
    const editor = editorIn(host.current!, {
      ...baseEditorOptions(useFileStore.getState().editorFontSize),
      theme: THEME,
      model: null,
      readOnly,
    });
    editorRef.current = editor;
    const report = () => reportCursor(editor);
    const subs = [
      editor.onDidChangeModelContent(() => {
        const model = editor.getModel();
        if (applying.current || !model || isApplyingStoreText(model)) return;
        // A buffer's edit costs no copy of its text: typing in a big file stays as quick as in a small one.
        if (bufferKeyRef.current !== undefined) onEditRef.current?.();
        else onChangeRef.current?.(editor.getValue());
      }),
      editor.onDidChangeCursorPosition(report),
      editor.onDidChangeModel(report),
      // The keyboard came here (a tab closed or switched, the other pane clicked): its cursor is shown.
      editor.onDidFocusEditorText(report),
    ];
    const actions = installEditorActions(monaco, editor, () => pathRef.current, () => focusEditorOf(openUntitledTab()));
    const unregister = registerLiveEditor({
      get path() {
        return pathRef.current ?? '';
      },
      get bufferKey() {
        return bufferKeyRef.current;
      },
      focus: () => editor.focus(),
      text: () => editor.getModel()?.getValue() ?? '',
      lineCount: () => editor.getModel()?.getLineCount() ?? 0,
      selectOnLine: (line, from, to) => {
        editor.revealLineInCenter(line);
        editor.setSelection(new monaco.Selection(line, from, line, to));
        editor.focus();
      },
    });
    return () => {
      unregister();
      subs.forEach((d) => d.dispose());
      actions.dispose();
      keepViewState(editor);
      editor.dispose();
      ownModel.current?.dispose();
      ownModel.current = null;
      editorRef.current = null;
    };
    // The editor is made once; its inputs follow in the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The model: the buffer's own (one undo history per file), or one of this editor. Both this
  // and the editor itself are set up before the page paints, so no empty frame shows first.
  useLayoutEffect(() => {
    const editor = editorRef.current;
    if (!editor) return;
    const monaco = setupMonaco();
    let model: Monaco.editor.ITextModel;
    if (bufferKey !== undefined) {
      model = bufferModel(monaco, bufferKey, value, language);
    } else {
      if (!ownModel.current || ownModel.current.isDisposed()) ownModel.current = createFittedModel(monaco, value, language);
      model = ownModel.current;
      fitModel(monaco, model, language);
    }
    if (editor.getModel() !== model) {
      applying.current = true;
      try {
        // A buffer's model already holds the buffer's text (the store puts its changes there).
        if (bufferKey === undefined && model.getValue() !== value) model.setValue(value);
        keepViewState(editor);
        editor.setModel(model);
        const state = savedViewState(model);
        if (state) editor.restoreViewState(state);
      } finally {
        applying.current = false;
      }
      reportCursor(editor);
    }
    editor.updateOptions({ ...modelOptions(isLargeModel(model)), ...proseOptions(language) });
    const typed = bufferKey !== undefined ? takeFocusRequest(bufferKey) : null;
    if (typed !== null) {
      editor.focus();
      if (typed !== '') editor.trigger('keyboard', 'type', { text: typed });
    }
    // `value` follows in its own effect.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bufferKey, language]);

  useEffect(() => {
    const model = editorRef.current?.getModel();
    if (bufferKeyRef.current !== undefined || !model || model.getValue() === value) return;
    applying.current = true;
    try {
      model.setValue(value);
    } finally {
      applying.current = false;
    }
  }, [value]);

  useEffect(() => {
    editorRef.current?.updateOptions({ fontSize, readOnly });
  }, [fontSize, readOnly]);

  // A request to show a line of this file: served once the editor shows the
  // current text with enough lines, or dropped when its time is up.
  useEffect(() => {
    if (!path || !reveal || reveal.path !== path) return;
    const { line, nonce, at } = reveal;
    const consume = () => useUiStore.getState().consumeRevealLine(nonce);
    const deadline = at + REVEAL_WINDOW_MS;
    if (Date.now() > deadline) {
      consume();
      return;
    }
    const timer = setInterval(() => {
      const editor = editorRef.current;
      const model = editor?.getModel();
      const shown = useFileStore.getState().fileContents.has(path) && (bufferKey === path || bufferText(path) === model?.getValue());
      if (editor && model && shown && model.getLineCount() >= line) {
        clearInterval(timer);
        editor.revealLineInCenter(line);
        editor.setPosition({ lineNumber: line, column: 1 });
        editor.focus();
        consume();
      } else if (Date.now() > deadline) {
        clearInterval(timer);
        consume();
      }
    }, REVEAL_POLL_MS);
    return () => clearInterval(timer);
  }, [reveal, path, bufferKey]);

  return <div ref={host} data-testid="code-editor" className="h-full w-full" />;
}

export default CodeEditor;
