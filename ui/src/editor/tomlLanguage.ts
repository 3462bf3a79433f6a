// TOML has no colouring of its own in the code editor component: a small tokenizer for its
// tables, keys, strings, numbers, dates, booleans and comments.
import type * as Monaco from 'monaco-editor';
import type { MonacoApi } from './monacoSetup';

export const TOML_TOKENS: Monaco.languages.IMonarchLanguage = {
  defaultToken: '',
  tokenPostfix: '.toml',
  tokenizer: {
    root: [
      [/^\s*\[\[[^\]]*\]\]/, 'type'],
      [/^\s*\[[^\]]*\]/, 'type'],
      [/#.*$/, 'comment'],
      [/[A-Za-z0-9_\-.]+(?=\s*=)/, 'identifier'],
      [/"(?=[^"]*"\s*=)/, { token: 'identifier', next: '@quotedKey' }],
      [/"""/, { token: 'string', next: '@multiBasic' }],
      [/'''/, { token: 'string', next: '@multiLiteral' }],
      [/"/, { token: 'string', next: '@basic' }],
      [/'[^']*'/, 'string'],
      [/\d{4}-\d{2}-\d{2}([Tt ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?([Zz]|[+-]\d{2}:\d{2})?)?/, 'number'],
      [/\d{2}:\d{2}:\d{2}(\.\d+)?/, 'number'],
      [/[+-]?(0x[0-9A-Fa-f_]+|0o[0-7_]+|0b[01_]+)/, 'number'],
      [/[+-]?(inf|nan)\b/, 'number'],
      [/[+-]?\d[\d_]*(\.\d[\d_]*)?([eE][+-]?\d+)?/, 'number'],
      [/\b(true|false)\b/, 'keyword'],
      [/[=,{}[\]]/, 'delimiter'],
    ],
    quotedKey: [
      [/[^"]+/, 'identifier'],
      [/"/, { token: 'identifier', next: '@pop' }],
    ],
    basic: [
      [/[^"\\]+/, 'string'],
      [/\\./, 'string.escape'],
      [/"/, { token: 'string', next: '@pop' }],
    ],
    multiBasic: [
      [/"""/, { token: 'string', next: '@pop' }],
      [/\\./, 'string.escape'],
      [/[^"\\]+|"/, 'string'],
    ],
    multiLiteral: [
      [/'''/, { token: 'string', next: '@pop' }],
      [/[^']+|'/, 'string'],
    ],
  },
};

export function registerToml(monaco: MonacoApi): void {
  monaco.languages.register({ id: 'toml', extensions: ['.toml'], aliases: ['TOML'] });
  monaco.languages.setMonarchTokensProvider('toml', TOML_TOKENS);
  monaco.languages.setLanguageConfiguration('toml', {
    comments: { lineComment: '#' },
    brackets: [
      ['[', ']'],
      ['{', '}'],
    ],
    autoClosingPairs: [
      { open: '[', close: ']' },
      { open: '{', close: '}' },
      { open: '"', close: '"' },
      { open: "'", close: "'" },
    ],
  });
}
