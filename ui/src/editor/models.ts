// One editor model per buffer, so each file keeps its own undo history across
// tab switches. Models go when their workspace goes or their buffer is gone.
import type * as Monaco from 'monaco-editor';
import { useFileStore } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';

const models = new Map<string, Monaco.editor.ITextModel>();
let watching = false;

function dropWhere(keep: (key: string) => boolean, evenShown = false): void {
  for (const [key, model] of models) {
    if (keep(key) || (!evenShown && model.isAttachedToEditor())) continue;
    model.dispose();
    models.delete(key);
  }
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

export function bufferModel(monaco: typeof Monaco, key: string, text: string, language: string): Monaco.editor.ITextModel {
  watchStores();
  let model = models.get(key);
  if (model && model.isDisposed()) model = undefined;
  if (!model) {
    const uri = key.startsWith('untitled:')
      ? monaco.Uri.from({ scheme: 'untitled', path: `/${key.slice('untitled:'.length)}` })
      : monaco.Uri.from({ scheme: 'file', path: `/${key}` });
    model = monaco.editor.getModel(uri) ?? monaco.editor.createModel(text, language, uri);
    models.set(key, model);
  }
  if (model.getLanguageId() !== language) monaco.editor.setModelLanguage(model, language);
  return model;
}
