// One editor model per buffer, so each file keeps its own undo history across
// tab switches. Models go when their workspace goes or their buffer is gone.
import type * as Monaco from 'monaco-editor';
import type { MonacoApi } from './monacoSetup';
import { attachLiveSource, detachLiveSource, onBufferMoved, useFileStore, type LiveSource } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { createFittedModel, fitModel } from './largeModels';
import { lineDiff, withBreaks, withLineBreaksOf, type Position } from './textDiff';
import { uriPath } from '../lib/paths';

const models = new Map<string, { model: Monaco.editor.ITextModel; source: LiveSource }>();
let watching = false;
// Models whose text the store is putting in: that is no edit.
const applying = new WeakSet<Monaco.editor.ITextModel>();

/** True while the store's own text goes into the model. */
export function isApplyingStoreText(model: Monaco.editor.ITextModel): boolean {
  return applying.has(model);
}

function dropWhere(keep: (key: string) => boolean, evenShown = false): void {
  for (const [key, { model, source }] of models) {
    if (keep(key) || (!evenShown && model.isAttachedToEditor())) continue;
    detachLiveSource(key, source);
    model.dispose();
    models.delete(key);
  }
}

/**
 * A new text (a reload from disk, a revert) goes in as edits of the lines that differ: the
 * cursors stay on their lines, the view where it was, and the change is one undo step of its own.
 */
/** The one line ending a text uses throughout, or null when it has none or mixes them. */
function uniformEol(text: string): '\n' | '\r\n' | null {
  const crlf = text.split('\r\n').length - 1;
  const lf = text.split('\n').length - 1;
  if (lf === 0) return null;
  if (crlf === lf) return '\r\n';
  return crlf === 0 ? '\n' : null;
}

// Where each model was last shown (cursor, selections, scroll, folds): a tab switched away from
// and back to, in this editor or a new one, comes back as it was left.
const viewStates = new WeakMap<Monaco.editor.ITextModel, Monaco.editor.ICodeEditorViewState>();

export function keepViewState(editor: Monaco.editor.ICodeEditor): void {
  const model = editor.getModel();
  const state = editor.saveViewState();
  if (model && state) viewStates.set(model, state);
}

export function savedViewState(model: Monaco.editor.ITextModel): Monaco.editor.ICodeEditorViewState | undefined {
  return viewStates.get(model);
}

// The editor component merges this many edits of one call, or more, into one replacement of
// everything between them, and cursors in it then keep their offset, not their line.
const MERGED_EDITS = 1000;

let api: MonacoApi | null = null;

/** Where the editors showing the model have their cursors and view, to be put back after an edit. */
function keepPlaces(model: Monaco.editor.ITextModel) {
  const shown = (api?.editor.getEditors?.() ?? []).filter((e) => e.getModel() === model);
  return shown.map((editor) => {
    const first = editor.getVisibleRanges()[0]?.startLineNumber ?? 1;
    return { editor, selections: editor.getSelections() ?? [], first, above: editor.getTopForLineNumber(first) - editor.getScrollTop() };
  });
}

function mappedSelection(s: Monaco.ISelection, map: (p: Position) => Position): Monaco.ISelection {
  const anchor = map({ lineNumber: s.selectionStartLineNumber, column: s.selectionStartColumn });
  const active = map({ lineNumber: s.positionLineNumber, column: s.positionColumn });
  return {
    selectionStartLineNumber: anchor.lineNumber,
    selectionStartColumn: anchor.column,
    positionLineNumber: active.lineNumber,
    positionColumn: active.column,
  };
}

/** A saved view state of a model not shown now, moved along with its lines. */
function mappedViewState(state: Monaco.editor.ICodeEditorViewState, map: (p: Position) => Position): Monaco.editor.ICodeEditorViewState {
  return {
    ...state,
    cursorState: state.cursorState.map((c) => ({
      ...c,
      position: map(c.position),
      selectionStart: map(c.selectionStart),
    })),
    viewState: state.viewState.firstPosition ? { ...state.viewState, firstPosition: map(state.viewState.firstPosition) } : state.viewState,
  };
}

function putText(model: Monaco.editor.ITextModel, text: string): void {
  // A file whose line endings changed (CRLF to LF, or back) takes the new ending as an undoable
  // edit first, so the lines themselves still arrive as edits and the cursor keeps its line.
  const eol = uniformEol(text);
  const switchEol = eol !== null && eol !== model.getEOL() && model.getValue() !== text;
  if (switchEol) {
    model.pushStackElement();
    // EndOfLineSequence: LF is 0, CRLF is 1.
    model.pushEOL((eol === '\r\n' ? 1 : 0) as Monaco.editor.EndOfLineSequence);
  }
  // The model holds one line break throughout: a text of mixed or lone-CR breaks goes in
  // written with the model's own, and the source maps the lines back onto the file's on the way out.
  const before = model.getValue();
  const after = withBreaks(text, model.getEOL());
  const diff = lineDiff(before, after);
  let reps = diff.replacements;
  if (reps.length === 0) {
    if (switchEol) model.pushStackElement();
    return;
  }
  // As many edits as the component would merge anyway go in as that one replacement (far
  // quicker); the cursors and the view are put back from the line map below either way.
  if (reps.length >= MERGED_EDITS) {
    const first = reps[0].from;
    const last = reps[reps.length - 1].to;
    reps = [{ from: first, to: last, text: after.slice(first, after.length - (before.length - last)) }];
  }
  const edits = reps.map((r) => {
    const from = model.getPositionAt(r.from);
    const to = model.getPositionAt(r.to);
    return {
      range: { startLineNumber: from.lineNumber, startColumn: from.column, endLineNumber: to.lineNumber, endColumn: to.column },
      text: r.text,
    };
  });
  const places = keepPlaces(model);
  if (!switchEol) model.pushStackElement();
  model.pushEditOperations(null, edits, () => null);
  model.pushStackElement();
  // The editor's own tracking moves a cursor at the end of an edited line to the end of the new
  // text (a line added after a last line without a break): each one goes where its line went.
  const map = diff.mapPosition;
  for (const { editor, selections, first, above } of places) {
    if (selections.length > 0) editor.setSelections(selections.map((s) => mappedSelection(s, map)));
    editor.setScrollTop(editor.getTopForLineNumber(map({ lineNumber: first, column: 1 }).lineNumber) - above);
  }
  const saved = viewStates.get(model);
  if (saved) viewStates.set(model, mappedViewState(saved, map));
}

function sourceOf(model: Monaco.editor.ITextModel): LiveSource {
  // The text last put in, as the file has it, when its line breaks are not all the model's own
  // (it mixes them, or has lone CRs): the model's lines are written back with the file's breaks,
  // so a save changes the lines the user edited and no other. A file of one break needs none:
  // the model writes that break (and an undone switch of it writes the earlier one again).
  let file: string | null = null;
  let mapped: { version: number; text: string } | null = null;
  return {
    text: () => {
      const value = model.getValue();
      if (file === null) return value;
      const version = model.getAlternativeVersionId();
      if (mapped?.version !== version) mapped = { version, text: withLineBreaksOf(file, value, model.getEOL()) };
      return mapped.text;
    },
    version: () => model.getAlternativeVersionId(),
    setText: (text) => {
      applying.add(model);
      try {
        putText(model, text);
      } finally {
        applying.delete(model);
      }
      file = withBreaks(text, model.getEOL()) === text ? null : text;
      mapped = null;
    },
  };
}

function watchStores(): void {
  if (watching) return;
  watching = true;
  useUiStore.subscribe((s, prev) => {
    if (s.workspacePath !== prev.workspacePath) dropWhere(() => false, true);
  });
  useFileStore.subscribe((s, prev) => {
    if (s.fileContents !== prev.fileContents) dropWhere((key) => s.fileContents.has(key));
  });
  // A file renamed in the app keeps its model, and with it its undo history.
  onBufferMoved((from, to) => {
    const entry = models.get(from);
    if (!entry) return;
    // A model left under the new key belonged to a buffer whose file was gone: the moved one replaces it.
    const left = models.get(to);
    if (left && !left.model.isAttachedToEditor()) left.model.dispose();
    models.delete(from);
    models.set(to, entry);
  });
}

export function bufferModel(monaco: MonacoApi, key: string, text: string, language: string): Monaco.editor.ITextModel {
  api = monaco;
  watchStores();
  let entry = models.get(key);
  if (entry && entry.model.isDisposed()) {
    detachLiveSource(key, entry.source);
    entry = undefined;
  }
  if (!entry) {
    const uri = key.startsWith('untitled:')
      ? monaco.Uri.from({ scheme: 'untitled', path: `/${key.slice('untitled:'.length)}` })
      : monaco.Uri.from({ scheme: 'file', path: `/${uriPath(key)}` });
    // A model may still carry this address after its file was renamed away: it belongs to that buffer.
    const existing = monaco.editor.getModel(uri);
    const taken = existing !== null && [...models.values()].some((e) => e.model === existing);
    const model = existing !== null && !taken ? existing : createFittedModel(monaco, text, language, taken ? undefined : uri);
    entry = { model, source: sourceOf(model) };
    models.set(key, entry);
    // From here on the model holds the buffer's text; the store reads it when it needs it.
    attachLiveSource(key, entry.source);
  }
  const model = entry.model;
  fitModel(monaco, model, language);
  return model;
}
