// The code editor's language for a file name, and the name the status bar shows for it.
import { lastSegment } from './paths';

const BY_NAME: Record<string, string> = {
  dockerfile: 'dockerfile',
  makefile: 'plaintext',
  '.gitignore': 'shell',
  '.env': 'ini',
};

const BY_EXTENSION: Record<string, string> = {};
const table: Array<[string, string]> = [
  ['ts tsx mts cts', 'typescript'],
  ['js jsx mjs cjs', 'javascript'],
  ['json', 'json'],
  ['md mdx', 'markdown'],
  ['rs', 'rust'],
  ['py', 'python'],
  ['go', 'go'],
  ['rb', 'ruby'],
  ['java', 'java'],
  ['kt', 'kotlin'],
  ['swift', 'swift'],
  ['c h cpp', 'cpp'],
  ['cs', 'csharp'],
  ['css', 'css'],
  ['scss', 'scss'],
  ['less', 'less'],
  ['html vue svelte', 'html'],
  ['xml svg', 'xml'],
  ['yml yaml', 'yaml'],
  ['toml', 'toml'],
  ['ini env', 'ini'],
  ['sh bash zsh fish', 'shell'],
  ['sql', 'sql'],
  ['graphql', 'graphql'],
  ['proto', 'protobuf'],
  ['lua', 'lua'],
  ['r', 'r'],
  ['php', 'php'],
  ['dart', 'dart'],
  ['ex exs', 'elixir'],
  ['tf hcl', 'hcl'],
  ['dockerfile', 'dockerfile'],
];
for (const [exts, lang] of table) for (const e of exts.split(' ')) BY_EXTENSION[e] = lang;

/** The editor language of a workspace-relative path ("plaintext" when nothing matches). */
export function languageForPath(path: string): string {
  const name = lastSegment(path).toLowerCase();
  const byName = BY_NAME[name];
  if (byName) return byName;
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'plaintext';
  return BY_EXTENSION[name.slice(dot + 1)] ?? 'plaintext';
}

const DISPLAY: Record<string, string> = {
  typescript: 'TypeScript',
  javascript: 'JavaScript',
  json: 'JSON',
  markdown: 'Markdown',
  rust: 'Rust',
  python: 'Python',
  go: 'Go',
  html: 'HTML',
  css: 'CSS',
  plaintext: 'Plain Text',
};

/** The status bar's name of a language identifier (unknown identifiers as they are). */
export function languageDisplayName(language: string): string {
  return DISPLAY[language] ?? language;
}
