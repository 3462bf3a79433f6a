import { describe, expect, it } from 'vitest';
import { rankPaths } from './quickOpen';
import { groupMatches, highlightParts, replaceAllMessage, replaceNotice, resultsSummary, type SearchMatch } from './searchModel';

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
