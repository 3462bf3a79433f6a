// The language worker for TypeScript and JavaScript: the editor's own, except that the syntax
// errors shown as a file opens or changes come from the file alone (see tsSyntax.ts). The
// service's program, with the standard library's declarations, is built the first time a
// feature needs it (completions, hovers, definitions and the like).
import { initialize, libFileMap, ts, TypeScriptWorker } from 'monaco-editor/languages/features/typescript/ts.worker';
import { fileSyntaxDiagnostics } from './tsSyntax';

class LanguageWorker extends TypeScriptWorker {
  async getSyntacticDiagnostics(fileName: string) {
    const text = this._getScriptText(fileName);
    const diagnostics =
      text === undefined || isLibFile(fileName)
        ? undefined
        : fileSyntaxDiagnostics(ts.typescript, fileName, text, this.getScriptKind(fileName), this.getCompilationSettings());
    return diagnostics ? TypeScriptWorker.clearFiles(diagnostics) : super.getSyntacticDiagnostics(fileName);
  }

  // The light bulb asks for fixes wherever the cursor rests; without error codes the service's
  // answer is always empty, only after it has built its program.
  async getCodeFixesAtPosition(fileName: string, start: number, end: number, errorCodes: number[], formatOptions: unknown) {
    if (errorCodes.length === 0) return [];
    return super.getCodeFixesAtPosition(fileName, start, end, errorCodes, formatOptions);
  }
}

// A model of one of the standard library's files, as the editor opens one to show a definition.
function isLibFile(fileName: string): boolean {
  return fileName.startsWith('file:///') && Object.hasOwn(libFileMap, fileName.slice(8));
}

self.onmessage = () => initialize((ctx, createData) => new LanguageWorker(ctx, createData));
