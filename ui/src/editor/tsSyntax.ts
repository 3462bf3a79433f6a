// Syntax errors of one TypeScript or JavaScript file from the file alone. The language service
// answers the same question only after building its whole program, which parses the standard
// library's declarations first (about a hundred megabytes of syntax trees in the worker), though
// no syntax error depends on them. Here the program holds just the file, without libraries or
// imports, so the answer is the service's own (parse errors, and in JavaScript files the
// TypeScript-only syntax) at the cost of one parse. Undefined when the program does not take the
// file under its name (the service is asked then).
import type * as TS from 'typescript';

export function fileSyntaxDiagnostics(
  ts: typeof TS,
  fileName: string,
  text: string,
  scriptKind: TS.ScriptKind,
  settings: TS.CompilerOptions,
): readonly TS.Diagnostic[] | undefined {
  const options: TS.CompilerOptions = { ...settings, noLib: true, noResolve: true, types: [] };
  const file = ts.createSourceFile(fileName, text, options.target ?? ts.ScriptTarget.Latest, false, scriptKind);
  const host: TS.CompilerHost = {
    getSourceFile: (name) => (name === file.fileName ? file : undefined),
    getDefaultLibFileName: () => 'lib.d.ts',
    writeFile: () => {},
    getCurrentDirectory: () => '',
    getCanonicalFileName: (name) => name,
    useCaseSensitiveFileNames: () => true,
    getNewLine: () => '\n',
    fileExists: (name) => name === file.fileName,
    readFile: () => undefined,
  };
  const program = ts.createProgram({ rootNames: [file.fileName], options, host });
  const root = program.getSourceFile(file.fileName);
  return root && program.getSyntacticDiagnostics(root);
}
