import { describe, expect, it } from 'vitest';
import { walkNotice, type LeftOutCounts } from './fileTexts';

// Each view's notice names only what that view really misses: ignored entries the tree's cap
// left out are in no list, so search and quick open are never said to miss them.
describe('walkNotice', () => {
  const cases: [string, LeftOutCounts, 'the tree' | 'quick open' | 'search', string][] = [
    ['nothing left out', { leftOut: 0, listLeftOut: 0, notEntered: 0 }, 'the tree', ''],
    [
      'ignored entries only: the tree alone misses them',
      { leftOut: 3002, listLeftOut: 0, notEntered: 0 },
      'the tree',
      '3,002 entries ignored by .gitignore not shown: the tree stops at 20,000 entries.',
    ],
    [
      'the walk itself cut',
      { leftOut: 1, listLeftOut: 1, notEntered: 0 },
      'the tree',
      '1 entry left out: the tree and the file list stop at 20,000 entries, so search and quick open miss it too.',
    ],
    [
      'both, counted past the limit',
      { leftOut: 20001, listLeftOut: 20001, notEntered: 0 },
      'the tree',
      'More than 20,000 entries left out: the tree and the file list stop at 20,000 entries, so search and quick open miss them too.',
    ],
    [
      'a cut walk and ignored entries',
      { leftOut: 7, listLeftOut: 4, notEntered: 0 },
      'the tree',
      '4 entries left out: the tree and the file list stop at 20,000 entries, so search and quick open miss them too. 3 entries ignored by .gitignore not shown: the tree stops at 20,000 entries.',
    ],
    [
      'a folder not entered is no cap',
      { leftOut: 1, listLeftOut: 1, notEntered: 1 },
      'the tree',
      '1 folder could not be opened (nested too deep, or no file handle was free), so the tree, search and quick open miss what it holds.',
    ],
    [
      'quick open',
      { leftOut: 3, notEntered: 2 },
      'quick open',
      '1 entry left out: the file list stops at 20,000 entries, so quick open does not offer it. 2 folders could not be opened (nested too deep, or no file handle was free), so quick open does not offer what they hold.',
    ],
    [
      'search',
      { leftOut: 5, notEntered: 0 },
      'search',
      '5 entries left out: the file list stops at 20,000 entries, so search did not look in them.',
    ],
  ];
  it.each(cases)('%s', (_name, counts, view, text) => {
    expect(walkNotice(counts, view)).toBe(text);
  });
});
