// The editor's TypeScript worker module; the package ships no declarations for it, so only what
// the page's own worker uses is declared.
declare module 'monaco-editor/languages/features/typescript/ts.worker' {
  import type * as TS from 'typescript';
  export const ts: { typescript: typeof TS };
  export const libFileMap: Record<string, string>;
  export function initialize(create: (ctx: unknown, createData: unknown) => unknown): void;
  export class TypeScriptWorker {
    constructor(ctx: unknown, createData: unknown);
    static clearFiles(diagnostics: readonly TS.Diagnostic[]): unknown[];
    _getScriptText(fileName: string): string | undefined;
    getScriptKind(fileName: string): TS.ScriptKind;
    getCompilationSettings(): TS.CompilerOptions;
    getSyntacticDiagnostics(fileName: string): Promise<unknown[]>;
    getCodeFixesAtPosition(fileName: string, start: number, end: number, errorCodes: number[], formatOptions: unknown): Promise<unknown[]>;
  }
}

// The editor's own start of a worker client (the tests check how it treats a worker that comes late).
declare module 'monaco-editor/platform/webWorker/browser/webWorkerServiceImpl' {
  export class WebWorkerService {
    createWorkerClient(worker: Worker | Promise<Worker>): { dispose(): void };
  }
}
