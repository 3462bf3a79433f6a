import { describe, expect, it } from 'vitest';
import {
  type LineChange,
  discardLinesArgs,
  isNonUtf8,
  originalToModifiedLine,
  revealLineOf,
  sideRange,
  stageLinesArgs,
  stepChange,
  unstageLinesArgs,
} from './changes';

const change = (os: number, oe: number, ms: number, me: number): LineChange => ({
  originalStartLineNumber: os,
  originalEndLineNumber: oe,
  modifiedStartLineNumber: ms,
  modifiedEndLineNumber: me,
});
const texts = { original: 'ORIG', modified: 'MOD' };

describe('ranges of one change', () => {
  it.each([
    ['lines on both sides', change(3, 5, 3, 6), { oldStart: 3, oldEnd: 5, newStart: 3, newEnd: 6 }],
    ['adds 5..7 after index line 4', change(4, 0, 5, 7), { oldStart: 5, oldEnd: 4, newStart: 5, newEnd: 7 }],
    ['deletes index 10..12 after work line 9', change(10, 12, 9, 0), { oldStart: 10, oldEnd: 12, newStart: 10, newEnd: 9 }],
    ['inserted at the very top', change(0, 0, 1, 2), { oldStart: 1, oldEnd: 0, newStart: 1, newEnd: 2 }],
    ['everything deleted', change(1, 3, 0, 0), { oldStart: 1, oldEnd: 3, newStart: 1, newEnd: 0 }],
    ['one line changed', change(7, 7, 7, 7), { oldStart: 7, oldEnd: 7, newStart: 7, newEnd: 7 }],
  ])('stage: %s', (_label, c, expected) => {
    expect(stageLinesArgs('/w', 'f', c, texts)).toEqual({ root: '/w', path: 'f', ...expected, expectedOld: 'ORIG', expectedNew: 'MOD' });
  });

  it('unstage sends the index side as old and HEAD as new, with their texts', () => {
    // The staged change added lines 3 and 4 to the index after HEAD line 2.
    expect(unstageLinesArgs('/w', 'f', change(2, 0, 3, 4), { original: 'HEAD', modified: 'INDEX' })).toEqual({
      root: '/w',
      path: 'f',
      oldStart: 3,
      oldEnd: 4,
      newStart: 3,
      newEnd: 2,
      expectedOld: 'INDEX',
      expectedNew: 'HEAD',
    });
  });

  it('revert takes the working-tree side as the lines to replace', () => {
    expect(discardLinesArgs('/w', 'f', change(4, 0, 5, 7), texts)).toEqual({
      root: '/w',
      path: 'f',
      startLine: 5,
      endLine: 7,
      originalStartLine: 5,
      originalEndLine: 4,
      workContent: 'MOD',
      baseContent: 'ORIG',
    });
  });

  it('an end below its start is an empty side too', () => {
    expect(sideRange(6, 5)).toEqual({ start: 7, end: 6 });
  });
});

describe('stepping', () => {
  it.each([
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [0, 1, 1, 0],
    [0, 0, 1, 0],
  ] as const)('from %i of %i by %i is %i', (i, n, d, expected) => {
    expect(stepChange(i, n, d)).toBe(expected);
  });

  it('centres the modified side, or the original line for a pure deletion', () => {
    expect([revealLineOf(change(3, 4, 8, 9)), revealLineOf(change(10, 12, 0, 0))]).toEqual([8, 10]);
  });

  it('the back end decides from the bytes: a UTF-8 text holding U+FFFD itself is UTF-8', () => {
    expect(isNonUtf8({ isBinary: false, notUtf8: true })).toBe(true);
    expect(isNonUtf8({ isBinary: true, notUtf8: true })).toBe(false);
    expect(isNonUtf8({ isBinary: false })).toBe(false);
  });
});

describe('a line of the original side on the modified side', () => {
  // Lines 5..7 inserted after original line 4; original 10..12 deleted (after modified 12);
  // original 20 changed into modified 20..21.
  const changes = [change(4, 0, 5, 7), change(10, 12, 12, 0), change(20, 20, 20, 21)];
  it.each([
    [1, 1],
    [4, 4],
    [5, 8],
    [9, 12],
    [10, 12],
    [12, 12],
    [13, 13],
    [19, 19],
    [20, 20],
    [21, 22],
  ])('original %i → modified %i', (line, expected) => {
    expect(originalToModifiedLine(line, changes)).toBe(expected);
  });
  it('everything deleted maps to line 1; no changes keep the line', () => {
    expect(originalToModifiedLine(2, [change(1, 3, 0, 0)])).toBe(1);
    expect(originalToModifiedLine(7, [])).toBe(7);
  });
});
