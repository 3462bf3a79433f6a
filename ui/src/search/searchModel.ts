// What the search panel derives from a search's hits and a replace's outcome.

export interface SearchMatch {
  path: string;
  line: number;
  /** Characters before the hit in the whole line, plus one. */
  column: number;
  length: number;
  /** A window of the line around the hit, not always the whole line. */
  lineText: string;
  /** Characters of the line before `lineText` (0: the window starts the line). */
  textStart?: number;
  /** The line goes on after `lineText` (the hit itself may be cut short too). */
  cutAfter?: boolean;
}

export interface ReplaceSummary {
  path: string;
  count: number;
  /** Set for a file that had hits but could not be written (count 0). */
  error?: string;
}

export interface ReplaceTarget {
  path: string;
  line: number;
  column: number;
}

export const SEARCH_HIT_CAP = 500;
export const SEARCH_DEBOUNCE_MS = 250;

export interface MatchGroup {
  path: string;
  matches: SearchMatch[];
}

/** Hits grouped by file, files in order of their first hit, hits in result order. */
export function groupMatches(results: readonly SearchMatch[]): MatchGroup[] {
  const groups = new Map<string, SearchMatch[]>();
  for (const m of results) {
    const list = groups.get(m.path);
    if (list) list.push(m);
    else groups.set(m.path, [m]);
  }
  return [...groups].map(([path, matches]) => ({ path, matches }));
}

/** A search reply with `countLeftOut`: the hits and what the search could not cover. */
export interface SearchReply {
  matches: SearchMatch[];
  leftOut: number;
  notEntered: number;
  /** Hits were left out to keep the reply small enough. */
  cut: boolean;
}

/**
 * The count line under the fields ("500+ results in 3 files"; the plural never changes); `more`
 * when the back end left hits out before the cap.
 */
export function resultsSummary(results: readonly SearchMatch[], more = false): string {
  if (results.length === 0) return 'No results';
  const files = new Set(results.map((r) => r.path)).size;
  const plus = results.length >= SEARCH_HIT_CAP || more ? '+' : '';
  return `${results.length}${plus} results in ${files} files`;
}

/**
 * A hit's window of its line, cut into before, hit and after (by code points): leading white
 * space of the line dropped, and "…" where the window leaves out text of the line.
 */
export function highlightParts(m: SearchMatch): [string, string, string] {
  const chars = [...m.lineText];
  const textStart = m.textStart ?? 0;
  let removed = 0;
  if (textStart === 0) while (removed < chars.length && /\s/.test(chars[removed])) removed++;
  const shown = chars.slice(removed);
  const start = Math.min(shown.length, Math.max(0, m.column - 1 - textStart - removed));
  const end = Math.min(shown.length, start + m.length);
  const lead = textStart > 0 ? '\u2026' : '';
  const tail = m.cutAfter ? '\u2026' : '';
  return [lead + shown.slice(0, start).join(''), shown.slice(start, end).join(''), shown.slice(end).join('') + tail];
}

/**
 * The editor's columns [from, to) of a hit, given the line's whole text: the editor counts
 * UTF-16 units, the hit counts characters from the line's start.
 */
export function editorColumns(line: string, m: SearchMatch): [number, number] {
  const chars = [...line];
  const from = chars.slice(0, m.column - 1).join('').length + 1;
  const to = from + chars.slice(m.column - 1, m.column - 1 + m.length).join('').length;
  return [from, to];
}

/** Line `line` (1-based) of `text`, without its ending, as the search counts lines. */
export function lineOf(text: string, line: number): string {
  let start = 0;
  for (let n = 1; n < line; n++) {
    const next = text.indexOf('\n', start);
    if (next < 0) return '';
    start = next + 1;
  }
  const end = text.indexOf('\n', start);
  const body = text.slice(start, end < 0 ? text.length : end);
  return body.endsWith('\r') ? body.slice(0, -1) : body;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** What a replace did; with files it could not write, those files and the reasons follow. */
export function replaceNotice(all: readonly ReplaceSummary[]): string {
  const summaries = all.filter((s) => !s.error);
  const failed = all.filter((s) => s.error);
  if (failed.length > 0) {
    const reasons = failed.map((s) => `${s.path} (${s.error})`).join(', ');
    const done = summaries.length > 0 ? `${replaceNotice(summaries)}; ` : '';
    return `${done}${done ? 'c' : 'C'}ould not write ${plural(failed.length, 'file')}: ${reasons}`;
  }
  const total = summaries.reduce((sum, s) => sum + s.count, 0);
  if (total === 0) return 'Nothing to replace (results may be stale \u2014 try a fresh search)';
  return `Replaced ${plural(total, 'occurrence')} in ${plural(summaries.length, 'file')}`;
}

export function replaceAllMessage(results: readonly SearchMatch[]): string {
  const files = new Set(results.map((r) => r.path)).size;
  return `Replace ${plural(results.length, 'occurrence')} across ${plural(files, 'file')}? Files are modified on disk.`;
}

export const toTarget = (m: SearchMatch): ReplaceTarget => ({ path: m.path, line: m.line, column: m.column });
