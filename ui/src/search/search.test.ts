import { describe, expect, it } from 'vitest';
import { rankPaths } from './quickOpen';
import {
  editorColumns,
  groupMatches,
  highlightParts,
  lineOf,
  replaceAllMessage,
  replaceNotice,
  resultsSummary,
  toTarget,
  type SearchMatch,
} from './searchModel';

const hit = (path: string, line = 1, column = 1, length = 1, lineText = 'x'): SearchMatch => ({ path, line, column, length, lineText });

describe('quick open ranking', () => {
  it('file-name hits first, then by first position, ties in list order', () => {
    expect(rankPaths(['apps/readme.md', 'lib/mapper.ts', 'src/app.ts'], 'app')).toEqual([
      'src/app.ts',
      'lib/mapper.ts',
      'apps/readme.md',
    ]);
    expect(rankPaths(['b/x.ts', 'a/x.ts', 'X.md'], '  X ')).toEqual(['X.md', 'b/x.ts', 'a/x.ts']);
  });

  it('an empty fragment lists the first 20 paths in locale order', () => {
    const paths = Array.from({ length: 30 }, (_, i) => `f${String(29 - i).padStart(2, '0')}`);
    const got = rankPaths(paths, '   ');
    expect(got).toHaveLength(20);
    expect(got[0]).toBe('f00');
    expect(got[19]).toBe('f19');
    expect(rankPaths(['b', 'B', 'a'], '')).toEqual(['a', 'b', 'B']);
  });
});

describe('search results', () => {
  it('groups by first occurrence of each file', () => {
    const groups = groupMatches([hit('b', 1), hit('a', 2), hit('b', 3)]);
    expect(groups.map((g) => [g.path, g.matches.map((m) => m.line)])).toEqual([
      ['b', [1, 3]],
      ['a', [2]],
    ]);
  });

  it.each([
    [[], 'No results'],
    [[hit('a')], '1 results in 1 files'],
    [Array.from({ length: 500 }, (_, i) => hit(`f${i % 3}`)), '500+ results in 3 files'],
    [Array.from({ length: 499 }, () => hit('f')), '499 results in 1 files'],
  ])('summary %#', (results, want) => {
    expect(resultsSummary(results)).toBe(want);
  });

  it.each([
    [hit('a', 1, 5, 3, '    foo bar'), ['', 'foo', ' bar']],
    [hit('a', 1, 7, 2, '\t\tx = é😀b'), ['x = ', 'é😀', 'b']],
    [hit('a', 1, 1, 2, '  ab'), ['', 'ab', '']],
  ])('highlight %#', (m, want) => {
    expect(highlightParts(m)).toEqual(want);
  });

  // A hit in a long line carries a window of it: the hit's place in the window follows from
  // where the window starts, and the cut ends show as "…".
  it.each([
    // Window starting 1,000 characters in; the hit at column 1,006. Leading space is the line's
    // own only at the line's start.
    [{ ...hit('a', 1, 1006, 3, '  abcfoo xyz'), textStart: 1000, cutAfter: true }, ['\u2026  abc', 'foo', ' xyz\u2026']],
    [{ ...hit('a', 1, 3, 3, '  foo'), textStart: 0, cutAfter: true }, ['', 'foo', '\u2026']],
    // The hit itself longer than the window: highlighted up to the window's end.
    [{ ...hit('a', 1, 11, 500, 'ab😀cd'), textStart: 8, cutAfter: true }, ['\u2026ab', '😀cd', '\u2026']],
  ])('highlight of a window %#', (m, want) => {
    expect(highlightParts(m)).toEqual(want);
  });

  it('opening a hit selects its columns in the whole line, counted in UTF-16 units', () => {
    const text = 'first\r\n' + '😀'.repeat(3000) + 'needle tail\nlast';
    const m = { ...hit('a', 2, 3001, 6, 'needle tail'), textStart: 3000, cutAfter: false };
    const line = lineOf(text, 2);
    expect(line.length).toBe(6000 + 'needle tail'.length);
    expect(editorColumns(line, m)).toEqual([6001, 6007]);
    expect(lineOf(text, 1)).toBe('first');
    expect(lineOf(text, 3)).toBe('last');
    expect(lineOf(text, 9)).toBe('');
    // Replace names the hit by its column in the whole line, not in the window.
    expect(toTarget(m)).toEqual({ path: 'a', line: 2, column: 3001 });
  });

  it('replace texts choose singular and plural', () => {
    expect(replaceNotice([{ path: 'a', count: 1 }])).toBe('Replaced 1 occurrence in 1 file');
    expect(replaceNotice([{ path: 'a', count: 2 }, { path: 'b', count: 1 }])).toBe('Replaced 3 occurrences in 2 files');
    expect(replaceNotice([])).toBe('Nothing to replace (results may be stale \u2014 try a fresh search)');
    const denied = { path: 'ro/b', count: 0, error: 'Permission denied (os error 13)' };
    expect(replaceNotice([{ path: 'a', count: 2 }, denied])).toBe(
      'Replaced 2 occurrences in 1 file; could not write 1 file: ro/b (Permission denied (os error 13))',
    );
    expect(replaceNotice([denied])).toBe('Could not write 1 file: ro/b (Permission denied (os error 13))');
    expect(replaceAllMessage([hit('a')])).toBe('Replace 1 occurrence across 1 file? Files are modified on disk.');
    expect(replaceAllMessage([hit('a'), hit('b')])).toBe('Replace 2 occurrences across 2 files? Files are modified on disk.');
  });
});
