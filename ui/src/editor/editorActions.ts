// The editor's own clipboard actions, "New Untitled Tab", "Copy Reference" and
// the extra key bindings every code editor carries.
import type * as Monaco from 'monaco-editor';
import type { MonacoApi } from './monacoSetup';
import { clipboardRanges, copyReference, pasteTexts, type Sel, type TextSource } from './editorText';
import { readClipboard, writeClipboard } from './clipboard';

type Editor = Monaco.editor.IStandaloneCodeEditor;

const toSel = (s: Monaco.Selection): Sel => ({
  startLine: s.startLineNumber,
  startCol: s.startColumn,
  endLine: s.endLineNumber,
  endCol: s.endColumn,
});

function source(model: Monaco.editor.ITextModel): TextSource {
  return {
    lineCount: () => model.getLineCount(),
    lineLength: (line) => model.getLineLength(line),
    text: (r) => model.getValueInRange({ startLineNumber: r.startLine, startColumn: r.startCol, endLineNumber: r.endLine, endColumn: r.endCol }),
  };
}

const toRange = (monaco: MonacoApi, r: Sel) => new monaco.Range(r.startLine, r.startCol, r.endLine, r.endCol);

/**
 * Gives the editor its actions and keys; the returned handle takes them away again (the
 * component keeps them past the editor's own end otherwise, and every later editor pays for them).
 */
export function installEditorActions(
  monaco: MonacoApi,
  editor: Editor,
  currentPath: () => string | undefined,
  openUntitled: () => void,
): Monaco.IDisposable {
  const { KeyMod, KeyCode } = monaco;
  // "Control" and the command key are the same key here.
  const Ctrl = KeyMod.CtrlCmd;
  const owned: Monaco.IDisposable[] = [];
  const rules: Monaco.editor.IKeybindingRule[] = [];
  // Each key added on its own makes every open editor look its key labels up again over the whole
  // key table, tens of times per editor (half a second for the first file under load): the keys
  // go in as one set at the end instead, bound to the editor's own actions.
  const addAction = ({ keybindings, ...action }: Monaco.editor.IActionDescriptor) => {
    owned.push(editor.addAction(action));
    if (!keybindings?.length) return;
    const command = `norvi.editorKey.${editor.getId()}.${action.id}`;
    owned.push(monaco.editor.registerCommand(command, () => editor.getAction(action.id)?.run()));
    const when = [`editorId == '${editor.getId()}'`, action.precondition].filter(Boolean).join(' && ');
    for (const keybinding of keybindings) rules.push({ keybinding, command, when });
  };

  const take = () => {
    const model = editor.getModel();
    const sels = editor.getSelections();
    if (!model || !sels || sels.length === 0) return null;
    return { model, ...clipboardRanges(source(model), sels.map(toSel)) };
  };

  addAction({
    id: 'norvi.clipboardCopy',
    label: 'Copy',
    keybindings: [Ctrl | KeyCode.KeyC],
    precondition: 'textInputFocus',
    run: async () => {
      const got = take();
      if (got) await writeClipboard(got.text);
    },
  });
  addAction({
    id: 'norvi.clipboardCut',
    label: 'Cut',
    keybindings: [Ctrl | KeyCode.KeyX],
    precondition: 'textInputFocus',
    run: async () => {
      const got = take();
      if (!got || editor.getOption(monaco.editor.EditorOption.readOnly)) return;
      if (!(await writeClipboard(got.text))) return;
      editor.pushUndoStop();
      editor.executeEdits('norvi.clipboardCut', got.ranges.map((r) => ({ range: toRange(monaco, r), text: '' })));
      editor.pushUndoStop();
    },
  });
  addAction({
    id: 'norvi.clipboardPaste',
    label: 'Paste',
    keybindings: [Ctrl | KeyCode.KeyV],
    precondition: 'textInputFocus',
    run: async () => {
      const sels = editor.getSelections();
      if (!editor.getModel() || !sels || editor.getOption(monaco.editor.EditorOption.readOnly)) return;
      const clip = await readClipboard();
      if (!clip) return;
      const texts = pasteTexts(clip, sels.length);
      editor.pushUndoStop();
      editor.executeEdits(
        'norvi.clipboardPaste',
        sels.map((s, i) => ({ range: s, text: texts[i], forceMoveMarkers: true })),
      );
      editor.pushUndoStop();
    },
  });
  addAction({
    id: 'norvi.newUntitledTab',
    label: 'New Untitled Tab',
    keybindings: [Ctrl | KeyCode.KeyT],
    run: () => openUntitled(),
  });
  addAction({
    id: 'norvi.copyReference',
    label: 'Copy Reference',
    contextMenuGroupId: 'norvi',
    contextMenuOrder: 0,
    run: async () => {
      const path = currentPath();
      const sel = editor.getSelection();
      if (!path || !sel || !editor.getModel()) return;
      await writeClipboard(copyReference(path, toSel(sel)));
    },
  });

  const bindings: Array<[number, string]> = [
    [Ctrl | KeyCode.KeyA, 'editor.action.selectAll'],
    [Ctrl | KeyCode.KeyD, 'editor.action.addSelectionToNextFindMatch'],
    [Ctrl | KeyMod.Shift | KeyCode.KeyL, 'editor.action.selectHighlights'],
    [Ctrl | KeyCode.KeyL, 'expandLineSelection'],
    [Ctrl | KeyCode.KeyU, 'cursorUndo'],
    [Ctrl | KeyMod.Alt | KeyCode.UpArrow, 'editor.action.insertCursorAbove'],
    [Ctrl | KeyMod.Alt | KeyCode.DownArrow, 'editor.action.insertCursorBelow'],
    [Ctrl | KeyCode.KeyZ, 'undo'],
    [Ctrl | KeyMod.Shift | KeyCode.KeyZ, 'redo'],
    [Ctrl | KeyCode.KeyY, 'redo'],
    [Ctrl | KeyMod.Shift | KeyCode.KeyK, 'editor.action.deleteLines'],
    [Ctrl | KeyCode.Enter, 'editor.action.insertLineAfter'],
    [Ctrl | KeyMod.Shift | KeyCode.Enter, 'editor.action.insertLineBefore'],
    [Ctrl | KeyCode.BracketRight, 'editor.action.indentLines'],
    [Ctrl | KeyCode.BracketLeft, 'editor.action.outdentLines'],
    [Ctrl | KeyCode.Slash, 'editor.action.commentLine'],
    [KeyMod.Shift | KeyMod.Alt | KeyCode.KeyA, 'editor.action.blockComment'],
    [Ctrl | KeyCode.Backspace, 'deleteWordLeft'],
    [Ctrl | KeyCode.Delete, 'deleteWordRight'],
    [KeyMod.Shift | KeyMod.Alt | KeyCode.KeyF, 'editor.action.formatDocument'],
    [Ctrl | KeyCode.KeyF, 'actions.find'],
    [Ctrl | KeyCode.KeyH, 'editor.action.startFindReplaceAction'],
    [Ctrl | KeyCode.KeyG, 'editor.action.gotoLine'],
    [Ctrl | KeyMod.Shift | KeyCode.Backslash, 'editor.action.jumpToBracket'],
    [Ctrl | KeyMod.Shift | KeyCode.KeyO, 'editor.action.quickOutline'],
    [Ctrl | KeyCode.Home, 'cursorTop'],
    [KeyMod.Alt | KeyCode.UpArrow, 'editor.action.moveLinesUpAction'],
    [KeyMod.Alt | KeyCode.DownArrow, 'editor.action.moveLinesDownAction'],
    [KeyMod.Shift | KeyMod.Alt | KeyCode.UpArrow, 'editor.action.copyLinesUpAction'],
    [KeyMod.Shift | KeyMod.Alt | KeyCode.DownArrow, 'editor.action.copyLinesDownAction'],
    [Ctrl | KeyMod.Shift | KeyCode.BracketLeft, 'editor.fold'],
    [Ctrl | KeyMod.Shift | KeyCode.BracketRight, 'editor.unfold'],
    [KeyMod.chord(Ctrl | KeyCode.KeyK, Ctrl | KeyCode.KeyC), 'editor.action.addCommentLine'],
    [KeyMod.chord(Ctrl | KeyCode.KeyK, Ctrl | KeyCode.KeyU), 'editor.action.removeCommentLine'],
    [KeyMod.chord(Ctrl | KeyCode.KeyK, Ctrl | KeyCode.KeyF), 'editor.action.formatSelection'],
    [KeyMod.chord(Ctrl | KeyCode.KeyK, Ctrl | KeyCode.Digit0), 'editor.foldAll'],
    [KeyMod.chord(Ctrl | KeyCode.KeyK, Ctrl | KeyCode.KeyJ), 'editor.unfoldAll'],
  ];
  bindings.forEach(([key, target], i) => {
    addAction({
      id: `norvi.key.${i}`,
      label: target,
      keybindings: [key],
      run: () => editor.trigger('keyboard', target, null),
    });
  });
  addAction({
    id: 'norvi.key.lastLineStart',
    label: 'Go to Start of Last Line',
    keybindings: [Ctrl | KeyCode.End],
    run: () => {
      const model = editor.getModel();
      if (!model) return;
      const line = model.getLineCount();
      editor.setPosition({ lineNumber: line, column: 1 });
      editor.revealLine(line);
    },
  });
  owned.push(monaco.editor.addKeybindingRules(rules));
  return { dispose: () => owned.splice(0).forEach((d) => d.dispose()) };
}
