// One editor model per buffer, so each file keeps its own undo history across
// tab switches. Models go when their workspace goes or their buffer is gone.
import type * as Monaco from 'monaco-editor';
import type { MonacoApi } from './monacoSetup';
import { attachLiveSource, detachLiveSource, useFileStore, type LiveSource } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { createFittedModel, fitModel } from './largeModels';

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
    const model = monaco.editor.getModel(uri) ?? createFittedModel(monaco, text, language, uri);
    entry = { model, source: sourceOf(model) };
    models.set(key, entry);
    // From here on the model holds the buffer's text; the store reads it when it needs it.
    attachLiveSource(key, entry.source);
  }
  const model = entry.model;
  fitModel(monaco, model, language);
  return model;
}
