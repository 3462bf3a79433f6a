import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { fileSyntaxDiagnostics } from './tsSyntax';

// The oracle: the language service with the standard library's declarations, as the editor's
// worker runs it (file names are the editor's model addresses).
const libDir = ts.getDefaultLibFilePath({}).replace(/[^/]+$/, '');
function serviceSyntaxDiagnostics(fileName: string, text: string, kind: ts.ScriptKind, options: ts.CompilerOptions) {
  const readLib = (name: string) => ts.sys.readFile(libDir + name);
  const textOf = (name: string) => (name === fileName ? text : readLib(name));
  const service = ts.createLanguageService({
    getCompilationSettings: () => options,
    getScriptFileNames: () => [fileName],
    getScriptVersion: () => '1',
    getScriptSnapshot: (name) => {
      const t = textOf(name);
      return t === undefined ? undefined : ts.ScriptSnapshot.fromString(t);
    },
    getScriptKind: (name) => (name === fileName ? kind : ts.ScriptKind.TS),
    getCurrentDirectory: () => '',
    getDefaultLibFileName: (o) => ts.getDefaultLibFileName(o),
    readFile: textOf,
    fileExists: (name) => textOf(name) !== undefined,
  });
  expect(service.getProgram()!.getSourceFiles().length).toBeGreaterThan(1);
  return service.getSyntacticDiagnostics(fileName);
}

const shape = (ds: readonly ts.Diagnostic[]) =>
  ds.map((d) => ({ code: d.code, start: d.start, length: d.length, category: d.category, text: ts.flattenDiagnosticMessageText(d.messageText, '\n') }));

describe('syntax errors of a file on its own', () => {
  const options = { allowNonTsExtensions: true, target: ts.ScriptTarget.Latest };
  it.each([
    ['main.ts', ts.ScriptKind.TS, 'export function add(a: number, b: number): number {\n  return a + b;\n}\n', 0],
    ['main.ts', ts.ScriptKind.TS, 'import { x } from "./other";\nlet y = ;\nconst s = `open\n', 2],
    ['view.tsx', ts.ScriptKind.TSX, 'export const V = () => <div><span></div>;\n', 1],
    // TypeScript-only syntax is an error in a JavaScript file (the service's extra check there).
    ['app.js', ts.ScriptKind.JS, 'function f(a: number) { return a; }\nenum E { A }\n', 2],
    ['app.jsx', ts.ScriptKind.JSX, 'const el = <p>{1 +}</p>;\n', 1],
    ['notes.ts', ts.ScriptKind.TS, 'class { }\n/* unterminated', 1],
    // Addresses of a buffer not saved yet and of a path with characters escaped.
    ['inmemory://model/3', ts.ScriptKind.TS, 'let y = ;\n', 1],
    ['file:///home/me/my%20project/a%23b.mts', ts.ScriptKind.TS, 'let y = ;\n', 1],
  ])('%s: the language service\'s answer (%#)', (name, kind, text, count) => {
    const fileName = name.includes(':') ? name : `file:///home/me/project/${name}`;
    const ours = fileSyntaxDiagnostics(ts, fileName, text, kind, options);
    if (!ours) throw new Error('the program did not take the file');
    expect(shape(ours)).toEqual(shape(serviceSyntaxDiagnostics(fileName, text, kind, options)));
    expect(ours.length).toBe(count);
  });
});
