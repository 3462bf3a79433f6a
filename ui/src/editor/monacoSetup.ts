// The code editor component, its background workers and its colour theme.
// Everything comes from the bundled assets; nothing is fetched.
import * as monaco from 'monaco-editor/editor/editor.api';
import './monacoFeatures';
import EditorWorker from 'monaco-editor/editor/editor.worker?worker';
import TsWorker from './tsLanguageWorker?worker';
import JsonWorker from 'monaco-editor/languages/features/json/json.worker?worker';
import CssWorker from 'monaco-editor/languages/features/css/css.worker?worker';
import HtmlWorker from 'monaco-editor/languages/features/html/html.worker?worker';
import { registerToml } from './tomlLanguage';
import { startAfterPaint } from './workerStart';
import { CopyAction, CutAction, PasteAction } from 'monaco-editor/editor/contrib/clipboard/browser/clipboard';

declare global {
  interface Window {
    MonacoEnvironment?: monaco.Environment;
  }
}

export const THEME = 'norvi-dark';
export const EDITOR_FONT = "ui-monospace, 'SF Mono', 'JetBrains Mono', Menlo, monospace";

let ready = false;

function workerFor(label: string): Worker {
  switch (label) {
    case 'typescript':
    case 'javascript':
      return new TsWorker();
    // The JSON, CSS and HTML language services answer only through their own workers.
    case 'json':
      return new JsonWorker();
    case 'css':
    case 'scss':
    case 'less':
      return new CssWorker();
    case 'html':
    case 'handlebars':
    case 'razor':
      return new HtmlWorker();
    default:
      return new EditorWorker();
  }
}

export function setupMonaco(): typeof monaco {
  if (ready) return monaco;
  ready = true;
  self.MonacoEnvironment = {
    getWorker: (_id: string, label: string) => startAfterPaint(() => workerFor(label)),
  };
  routeClipboardCommands();
  registerToml(monaco);
  monaco.editor.defineTheme(THEME, {
    base: 'vs-dark',
    inherit: true,
    rules: [
      { token: 'keyword', foreground: 'bc8cff' },
      { token: 'string', foreground: '9ece6a' },
      { token: 'number', foreground: 'd29922' },
      { token: 'comment', foreground: '5d6b82' },
      { token: 'type', foreground: '79b8ff' },
      { token: 'identifier', foreground: 'd7e0ee' },
    ],
    colors: {
      'editor.background': '#0d1117',
      'editor.foreground': '#d7e0ee',
      'editor.lineHighlightBackground': '#161c27',
      'editorLineNumber.foreground': '#3d4a61',
      'editorLineNumber.activeForeground': '#93a1b8',
      'editorIndentGuide.background1': '#1c2432',
      'editor.selectionBackground': '#232d3f',
      'editorCursor.foreground': '#4f8cff',
      'editorWidget.background': '#11161f',
      'editorWidget.border': '#212a3a',
      'editorSuggestWidget.background': '#11161f',
      'editorSuggestWidget.border': '#212a3a',
      'diffEditor.insertedTextBackground': '#3fb95022',
      'diffEditor.removedTextBackground': '#f8514922',
      'diffEditor.insertedLineBackground': '#3fb95014',
      'diffEditor.removedLineBackground': '#f8514914',
      'diffEditorGutter.insertedLineBackground': '#3fb95033',
      'diffEditorGutter.removedLineBackground': '#f8514933',
      'diffEditorOverview.insertedForeground': '#3fb95099',
      'diffEditorOverview.removedForeground': '#f8514999',
    },
  });
  return monaco;
}

/**
 * The component's own Cut, Copy and Paste (its context menu) read and write through the web
 * clipboard, which the page may not read: they run the editor's actions that go through the
 * desktop clipboard instead, as Ctrl+C, Ctrl+X and Ctrl+V do.
 */
function routeClipboardCommands(): void {
  const routes: Array<[typeof CutAction, string]> = [
    [CutAction, 'norvi.clipboardCut'],
    [CopyAction, 'norvi.clipboardCopy'],
    [PasteAction, 'norvi.clipboardPaste'],
  ];
  for (const [command, action] of routes) {
    command?.addImplementation(20000, 'norvi-clipboard', () => {
      const editor = monaco.editor.getEditors().find((e) => e.hasTextFocus());
      const own = editor?.getAction(action);
      if (!own) return false;
      return own.run();
    });
  }
}

/** The options every code editor of the interface shares (the diff view adds its own). */
export function baseEditorOptions(fontSize: number): monaco.editor.IStandaloneEditorConstructionOptions {
  return {
    fontSize,
    fontFamily: EDITOR_FONT,
    minimap: { enabled: false },
    lineNumbersMinChars: 3,
    scrollBeyondLastLine: false,
    renderLineHighlight: 'all',
    padding: { top: 8 },
    smoothScrolling: true,
    cursorBlinking: 'blink',
    cursorSmoothCaretAnimation: 'on',
    contextmenu: true,
    folding: true,
    glyphMargin: false,
    lineDecorationsWidth: 8,
    overviewRulerLanes: 0,
    hideCursorInOverviewRuler: true,
    scrollbar: { verticalScrollbarSize: 8, horizontalScrollbarSize: 8 },
    automaticLayout: true,
    formatOnPaste: true,
    formatOnType: true,
    tabSize: 2,
    bracketPairColorization: { enabled: true },
    guides: { bracketPairs: true, indentation: true },
    // No layer of its own for the text and the margin: each one is a full-size texture held by
    // the web process (tens of megabytes when it paints in software), and the editor repaints
    // the lines it scrolls to either way.
    disableLayerHinting: true,
  };
}

export { monaco };

/** The editor's API as this interface loads it (see monacoFeatures.ts). */
export type MonacoApi = typeof monaco;
