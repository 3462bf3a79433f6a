// One editor model per buffer, so each file keeps its own undo history across
// tab switches. Models go when their workspace goes or their buffer is gone.
import type * as Monaco from 'monaco-editor';
import type { MonacoApi } from './monacoSetup';
import { attachLiveSource, detachLiveSource, useFileStore, type LiveSource } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';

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

function sourceOf(model: Monaco.editor.ITextModel): LiveSource {
  return {
    text: () => model.getValue(),
    version: () => model.getAlternativeVersionId(),
    setText: (text) => {
      applying.add(model);
      try {
        model.setValue(text);
      } finally {
        applying.delete(model);
      }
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
}

export function bufferModel(monaco: MonacoApi, key: string, text: string, language: string): Monaco.editor.ITextModel {
  watchStores();
  let entry = models.get(key);
  if (entry && entry.model.isDisposed()) {
    detachLiveSource(key, entry.source);
    entry = undefined;
  }
  if (!entry) {
    const uri = key.startsWith('untitled:')
      ? monaco.Uri.from({ scheme: 'untitled', path: `/${key.slice('untitled:'.length)}` })
      : monaco.Uri.from({ scheme: 'file', path: `/${key}` });
    const model = monaco.editor.getModel(uri) ?? createShownFirst(monaco, text, language, uri);
    entry = { model, source: sourceOf(model) };
    models.set(key, entry);
    // From here on the model holds the buffer's text; the store reads it when it needs it.
    attachLiveSource(key, entry.source);
  }
  const model = entry.model;
  if (languageDue.has(model)) languageDue.set(model, language);
  else if (model.getLanguageId() !== language) monaco.editor.setModelLanguage(model, language);
  return model;
}

// Languages a model has been made with: the first model of a language pays for its set-up (its
// configuration, tokenizer and language service loaded and started, their code run for the
// first time), which held a first file's text back for a few hundred milliseconds.
const languagesSeen = new Set<string>(['plaintext']);
// Models whose language follows once their text has been shown, with that language.
const languageDue = new WeakMap<Monaco.editor.ITextModel, string>();

/**
 * A new model. For a language met for the first time the model starts as plain text and takes
 * its language right after the next frame, so the file's text shows first and its colours follow.
 */
function createShownFirst(monaco: MonacoApi, text: string, language: string, uri: Monaco.Uri): Monaco.editor.ITextModel {
  if (languagesSeen.has(language)) return monaco.editor.createModel(text, language, uri);
  languagesSeen.add(language);
  const model = monaco.editor.createModel(text, 'plaintext', uri);
  languageDue.set(model, language);
  requestAnimationFrame(() =>
    setTimeout(() => {
      const due = languageDue.get(model);
      languageDue.delete(model);
      if (due !== undefined && !model.isDisposed()) monaco.editor.setModelLanguage(model, due);
    }, 0),
  );
  return model;
}
