import { describe, expect, it } from 'vitest';
import { applyReplacements, lineReplacements } from './textDiff';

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
    expect(reps.map((r) => before.slice(r.from, r.to))).toEqual(['line 3\n', 'line 290\n']);
    expect(reps.map((r) => r.text)).toEqual(['changed 3\n', 'changed 290\n']);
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
