// Large files stay quick to type in. Past a size a model gives up the features whose cost grows
// with the whole text on every edit, as the language service's checking, completion, outline
// folding and occurrences, and keeps its colours: a TypeScript or JavaScript model takes a twin
// language with the same colouring grammar and no language service.
import type * as Monaco from 'monaco-editor';
import type { MonacoApi } from './monacoSetup';

/** From this many characters on, a model is large. */
export const LARGE_MODEL_LENGTH = 512 * 1024;

interface Grammar {
  language: Monaco.languages.IMonarchLanguage;
  conf: Monaco.languages.LanguageConfiguration;
}

// The languages whose service works over the whole text in a worker, with their grammar.
const GRAMMARS: Record<string, () => Promise<Grammar>> = {
  typescript: () => import('monaco-editor/languages/definitions/typescript/typescript'),
  javascript: () => import('monaco-editor/languages/definitions/javascript/javascript'),
};

const twins = new Set<string>();

/**
 * Gives a model the language it takes to show `language` and, when it is large, no bracket pair
 * colours (a setting of the model itself).
 */
export function fitModel(monaco: MonacoApi, model: Monaco.editor.ITextModel, language: string): void {
  const large = isLargeModel(model);
  const id = large ? largeLanguage(monaco, language) : language;
  if (model.getLanguageId() !== id) monaco.editor.setModelLanguage(model, id);
  if (large) model.updateOptions({ bracketColorizationOptions: { enabled: false, independentColorPoolPerBracketType: false } });
}

/**
 * A new model of `text` for `language`, made with the language it takes from the start: a large
 * model made with the full language would first be handed to the language service.
 */
export function createFittedModel(monaco: MonacoApi, text: string, language: string, uri?: Monaco.Uri): Monaco.editor.ITextModel {
  const id = text.length >= LARGE_MODEL_LENGTH ? largeLanguage(monaco, language) : language;
  const model = monaco.editor.createModel(text, id, uri);
  fitModel(monaco, model, language);
  return model;
}

// The language id a large model takes to show `language`.
function largeLanguage(monaco: MonacoApi, language: string): string {
  const grammar = GRAMMARS[language];
  if (!grammar) return language;
  const id = `${language}-large-file`;
  if (!twins.has(id)) {
    twins.add(id);
    monaco.languages.register({ id });
    monaco.languages.registerTokensProviderFactory(id, { create: async () => (await grammar()).language });
    monaco.languages.onLanguageEncountered(id, () => {
      void grammar().then((g) => monaco.languages.setLanguageConfiguration(id, g.conf));
    });
  }
  return id;
}

/** Whether a model counts as large. */
export function isLargeModel(model: Monaco.editor.ITextModel): boolean {
  return model.getValueLength() >= LARGE_MODEL_LENGTH;
}

/**
 * The options an editor takes for its model: the large-model set turns off what runs over the
 * whole text or its brackets on every edit or cursor move; the other set puts the usual back.
 * (Bracket pair colours are the model's own setting: see fitModel.)
 */
export function modelOptions(large: boolean): Monaco.editor.IEditorOptions {
  return large
    ? {
        occurrencesHighlight: 'off',
        selectionHighlight: false,
        guides: { bracketPairs: false, indentation: true },
        folding: false,
        quickSuggestions: false,
      }
    : {
        occurrencesHighlight: 'singleFile',
        selectionHighlight: true,
        guides: { bracketPairs: true, indentation: true },
        folding: true,
        quickSuggestions: { other: 'on', comments: 'off', strings: 'off' },
      };
}
