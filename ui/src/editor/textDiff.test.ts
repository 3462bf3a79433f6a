import { describe, expect, it } from 'vitest';
import { applyReplacements, lineDiff, lineReplacements, withBreaks, withLineBreaksOf, type Replacement } from './textDiff';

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

// The page puts every cursor, selection end and the first line in view where `mapPosition` says.
describe('where a position goes through a reload', () => {
  const cases: Array<[string, string, string, [number, number], [number, number]]> = [
    ['450 lines added on top, the last line changed', lines(1000), lines(450, (i) => `new ${i}`) + lines(1000, (i) => (i === 1000 ? 'last' : `line ${i}`)), [300, 3], [750, 3]],
    ['500 lines removed from the top, a line near the end changed', lines(2000), lines(2000, (i) => (i === 1990 ? 'x' : `line ${i}`)).split('\n').slice(500).join('\n'), [1200, 6], [700, 6]],
    ['a line appended after a last line without a break', 'first\nsecond\nthird', 'first\nsecond\nthird\nfourth', [3, 6], [3, 6]],
    ['every one of 3,000 lines re-indented', lines(3000, (i) => `  line ${i}`), lines(3000, (i) => `    line ${i}`), [2500, 5], [2500, 7]],
    ['the cursor line removed', 'a\nb\nc\nd\n', 'a\nd\n', [3, 2], [2, 1]],
    ['the cursor past the end of a line that got shorter', 'a long line\nb\n', 'short\nb\n', [1, 12], [1, 6]],
    ['the file got shorter than the cursor line', lines(300), lines(40, (i) => `x ${i}`), [200, 3], [41, 1]],
    ['the empty line after a final break', 'a\nb\n', 'z\na\nb\n', [3, 1], [4, 1]],
    ['the end of a line re-indented from a tab to four spaces', '\tvalue = compute(1)\n', '    value = compute(1)\n', [1, 20], [1, 23]],
    ['inside the text a re-indent kept', '\tvalue = compute(1)\n', '    value = compute(1)\n', [1, 3], [1, 6]],
    ['in the start a changed line kept', 'value = 1;\n', 'value = 2;\n', [1, 3], [1, 3]],
    ['after an insertion inside the line', 'call(a, b)\n', 'call(a, x, b)\n', [1, 10], [1, 13]],
  ];
  it.each(cases)('%s', (_name, before, after, [line, column], want) => {
    const diff = lineDiff(before, after);
    expect(applyReplacements(before, diff.replacements)).toBe(after);
    const got = diff.mapPosition({ lineNumber: line, column });
    expect([got.lineNumber, got.column]).toEqual(want);
  });

  it('past the line script\'s bound, lines that stayed are not replaced', () => {
    const before = lines(1000);
    const after = lines(450, (i) => `new ${i}`) + lines(1000, (i) => (i === 1000 ? 'last' : `line ${i}`));
    const reps = lineReplacements(before, after);
    expect(reps.map((r) => before.slice(r.from, r.to))).toEqual(['', 'line 1000']);
  });
});

describe('the editor text written back onto the file\'s own line breaks', () => {
  const mixed = 'a\r\nb\r\nc\r\n' + lines(6);
  const files: Array<[string, string]> = [
    ['mixed CRLF and LF', mixed],
    ['lone CR', 'r1\rr2\rr3\r'],
    ['CRLF only', 'x\r\ny\r\nz\r\n'],
    ['LF only', 'x\ny\nz\n'],
    ['no final break', 'a\r\nb\nc'],
    ['all three mixed', 'a\rb\r\nc\nd\r'],
    ['no break at all', 'single'],
  ];
  // Each edit works on the editor's lines (split at its own break) and says, for each line it
  // leaves, which old line it comes from and whether that line's text is untouched.
  const edits: Array<[string, (lines: string[]) => string[], (j: number) => [number, boolean]]> = [
    ['untouched', (l) => l, (j) => [j, true]],
    ['one key typed in line 2', (l) => l.map((x, i) => (i === 1 ? x + 'K' : x)), (j) => [j, j !== 1]],
    ['a line added after line 1', (l) => [l[0], 'new', ...l.slice(1)], (j) => (j === 0 ? [0, true] : j === 1 ? [0, false] : [j - 1, true])],
    ['line 2 removed', (l) => l.filter((_, i) => i !== 1), (j) => (j === 0 ? [0, true] : [j + 1, true])],
  ];
  const splitLines = (text: string) => text.split(/(?<=\r\n|\r(?!\n)|\n)/);
  const breakOf = (line: string) => /(\r\n|\r|\n)$/.exec(line)?.[0] ?? '';
  for (const eol of ['\n', '\r\n']) {
    for (const [fileName, file] of files) {
      it.each(edits)(`${fileName}, editor writes ${JSON.stringify(eol)}, %s: only the touched lines change`, (name, edit, from) => {
        const edited = edit(withBreaks(file, eol).split(eol)).join(eol);
        const saved = withLineBreaksOf(file, edited, eol);
        // The saved text is the editor's text, break for break where the editor wrote one.
        expect(withBreaks(saved, eol)).toBe(edited);
        if (name === 'untouched') expect(saved).toBe(file);
        const oldLines = splitLines(file);
        splitLines(saved).forEach((line, j) => {
          const [i, same] = from(j);
          if (i >= oldLines.length) return;
          // A last line without a break gains one when a line is added below it.
          if (same && breakOf(oldLines[i]) === '') expect(line.replace(/[\r\n]+$/, ''), `line ${j + 1}`).toBe(oldLines[i]);
          else if (same) expect(line, `line ${j + 1}`).toBe(oldLines[i]);
          else if (breakOf(line) !== '' && breakOf(oldLines[i]) !== '') expect(breakOf(line), `break of line ${j + 1}`).toBe(breakOf(oldLines[i]));
        });
      });
    }
  }

  it('a key typed in a file of 3 CRLF and 117 LF lines keeps all three CRLF', () => {
    const file = 'h1\r\nh2\r\nh3\r\n' + lines(117);
    const shown = withBreaks(file, '\n');
    const saved = withLineBreaksOf(file, shown.replace('line 50', 'line 5X0'), '\n');
    expect(saved.split('\r\n').length - 1).toBe(3);
    expect(saved).toBe(file.replace('line 50', 'line 5X0'));
  });

  it('a line split in two keeps its break on both halves, and a lone-CR file gets no CRLF', () => {
    expect(withLineBreaksOf('a\r\nbc\r\nd\n', 'a\nb\nc\nd\n', '\n')).toBe('a\r\nb\r\nc\r\nd\n');
    expect(withLineBreaksOf('r1\rr2\r', 'r1\r\nnew\r\nr2\r\n', '\r\n')).toBe('r1\rnew\rr2\r');
  });
});
