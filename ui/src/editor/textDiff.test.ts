import { describe, expect, it } from 'vitest';
import { applyReplacements, lineReplacements, type Replacement } from './textDiff';

const lines = (n: number, f = (i: number) => `line ${i}`) => Array.from({ length: n }, (_, i) => f(i + 1)).join('\n') + '\n';

describe('line replacements of a reloaded text', () => {
  const cases: Array<[string, string, string]> = [
    ['equal', 'a\nb\n', 'a\nb\n'],
    ['one line changed', 'a\nb\nc\n', 'a\nB\nc\n'],
    ['line added at the end without a break', 'a\nb', 'a\nb\nc'],
    ['break added at the end', 'a\nb', 'a\nb\n'],
    ['all removed', 'a\nb\n', ''],
    ['from empty', '', 'x\ny'],
    ['lines inserted above', lines(5), 'new\n' + lines(5)],
    ['two changes far apart', lines(300), lines(300, (i) => (i === 3 || i === 290 ? `changed ${i}` : `line ${i}`))],
    ['reordered', 'a\nb\nc\nd\n', 'd\nc\nb\na\n'],
    ['CRLF kept as characters', 'a\r\nb\r\n', 'a\r\nc\r\n'],
    ['every line differs beyond the match limit', lines(2000), lines(2000, (i) => `other ${i}`)],
  ];
  it.each(cases)('%s: applying them gives the new text', (_name, before, after) => {
    expect(applyReplacements(before, lineReplacements(before, after))).toBe(after);
  });

  it('touches only the changed lines, so text between two changes is never replaced', () => {
    const before = lines(300);
    const after = lines(300, (i) => (i === 3 || i === 290 ? `changed ${i}` : `line ${i}`));
    const reps = lineReplacements(before, after);
    expect(reps.map((r) => before.slice(r.from, r.to))).toEqual(['line 3', 'line 290']);
    expect(reps.map((r) => r.text)).toEqual(['changed 3', 'changed 290']);
  });

  it('an insertion above is a pure insertion: the lines below keep their text', () => {
    const reps = lineReplacements(lines(5), 'new\n' + lines(5));
    expect(reps).toEqual([{ from: 0, to: 0, text: 'new\n' }]);
  });

  it('random texts of a few distinct lines round-trip', () => {
    let seed = 7;
    const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff), seed % n);
    const text = () => Array.from({ length: rnd(12) }, () => 'abc'[rnd(3)]).join('\n') + (rnd(2) ? '\n' : '');
    for (let i = 0; i < 500; i++) {
      const before = text();
      const after = text();
      expect(applyReplacements(before, lineReplacements(before, after))).toBe(after);
    }
  });

  it('equal texts give no replacement (no undo step, no edit)', () => {
    expect(lineReplacements('same\n', 'same\n')).toEqual([]);
  });
});

// Where the editor puts a cursor at `offset` after the replacements: before an edit it stays,
// after one it shifts, inside one it keeps its distance from the edit's start up to the end of
// the new text (the editor tracks cursors this way through an edit it did not make).
function mapOffset(offset: number, reps: readonly Replacement[]): number {
  let shift = 0;
  for (const r of reps) {
    if (offset < r.from) break;
    if (offset <= r.to && r.to > r.from) return r.from + shift + Math.min(offset - r.from, r.text.length);
    if (offset < r.to || (offset === r.to && r.from === r.to && offset > r.from)) return r.from + shift + r.text.length;
    shift += r.text.length - (r.to - r.from);
  }
  return offset + shift;
}
const offsetOf = (text: string, line: number, column: number) => text.split('\n').slice(0, line - 1).join('\n').length + (line > 1 ? 1 : 0) + column - 1;
function positionOf(text: string, offset: number): [number, number] {
  const before = text.slice(0, offset).split('\n');
  return [before.length, before[before.length - 1].length + 1];
}

describe('a cursor through a reload that rewrites many lines', () => {
  const cases: Array<[string, string, string, number, number, [number, number]]> = [
    ['every line re-indented, past the match limit', lines(300, (i) => `  line ${i}`), lines(300, (i) => `    line ${i}`), 200, 5, [200, 5]],
    ['every line re-indented, within the limit', lines(100, (i) => `  line ${i}`), lines(100, (i) => `    line ${i}`), 60, 3, [60, 3]],
    ['every line differs, thousands of them', lines(2000), lines(2000, (i) => `other text ${i}`), 1500, 4, [1500, 4]],
    ['the cursor past the end of a line that got shorter', lines(300, (i) => `    long line ${i}`), lines(300, (i) => `l${i}`), 150, 16, [150, 5]],
    ['lines added at the end too', lines(300, (i) => `  line ${i}`), lines(320, (i) => `\tline ${i}`), 250, 2, [250, 2]],
    ['the file got shorter than the cursor line', lines(300), lines(40, (i) => `x ${i}`), 200, 3, [41, 1]],
  ];
  it.each(cases)('%s: the cursor keeps its line and column (clamped)', (_name, before, after, line, column, want) => {
    const reps = lineReplacements(before, after);
    expect(applyReplacements(before, reps)).toBe(after);
    expect(positionOf(after, mapOffset(offsetOf(before, line, column), reps))).toEqual(want);
  });
});
