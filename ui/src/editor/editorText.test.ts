import { describe, expect, it } from 'vitest';
import { clipboardRanges, copyReference, pasteTexts, type Sel, type TextSource } from './editorText';

function source(text: string): TextSource {
  const lines = text.split('\n');
  const offset = (line: number, col: number) =>
    lines.slice(0, line - 1).reduce((n, l) => n + l.length + 1, 0) + col - 1;
  return {
    lineCount: () => lines.length,
    lineLength: (line) => lines[line - 1].length,
    text: (r) => text.slice(offset(r.startLine, r.startCol), offset(r.endLine, r.endCol)),
  };
}

const cursor = (line: number, col = 2): Sel => ({ startLine: line, startCol: col, endLine: line, endCol: col });
const doc = Array.from({ length: 9 }, (_, i) => `line${i + 1}`).join('\n');

describe('editor clipboard text', () => {
  it('an empty selection copies its whole line with the break; two cursors copy both lines in turn', () => {
    expect(clipboardRanges(source(doc), [cursor(3)]).text).toBe('line3\n');
    const both = clipboardRanges(source(doc), [cursor(3), cursor(7)]);
    expect(both.text).toBe('line3\nline7\n');
    expect(both.ranges).toEqual([
      { startLine: 3, startCol: 1, endLine: 4, endCol: 1 },
      { startLine: 7, startCol: 1, endLine: 8, endCol: 1 },
    ]);
  });

  it('the last line has no break to copy; real selections join with a newline', () => {
    expect(clipboardRanges(source(doc), [cursor(9)]).text).toBe('line9');
    const sels = [
      { startLine: 1, startCol: 1, endLine: 1, endCol: 3 },
      { startLine: 2, startCol: 2, endLine: 3, endCol: 2 },
    ];
    expect(clipboardRanges(source(doc), sels).text).toBe('li\nine2\nl');
  });

  it.each([
    ['a\nb\nc', 3, ['a', 'b', 'c']],
    ['a\nb\nc', 2, ['a\nb\nc', 'a\nb\nc']],
    ['a\nb', 1, ['a\nb']],
  ])('paste %j into %i cursors', (clip, n, want) => {
    expect(pasteTexts(clip, n)).toEqual(want);
  });

  it.each([
    [{ startLine: 12, startCol: 1, endLine: 19, endCol: 1 }, 'src/app.ts:12-18'],
    [{ startLine: 12, startCol: 3, endLine: 18, endCol: 4 }, 'src/app.ts:12-18'],
    [cursor(5), 'src/app.ts:5'],
    [{ startLine: 5, startCol: 3, endLine: 6, endCol: 1 }, 'src/app.ts:5'],
  ])('copy reference %#', (sel, want) => {
    expect(copyReference('src/app.ts', sel)).toBe(want);
  });
});
