// One change of a diff as the diff editor reports it, and the line ranges the
// single-change commands receive for it.

/**
 * Line numbers are 1-based and inclusive. A side without lines carries the line
 * after which the other side's lines sit (0 = before line 1) and an end of 0.
 */
export interface LineChange {
  originalStartLineNumber: number;
  originalEndLineNumber: number;
  modifiedStartLineNumber: number;
  modifiedEndLineNumber: number;
}

export interface LineRange {
  start: number;
  end: number;
}

/** A side's range as sent: an empty side becomes {s + 1, s}, the place after line s, so no start is 0. */
export function sideRange(start: number, end: number): LineRange {
  return end === 0 || end < start ? { start: start + 1, end: start } : { start, end };
}

export const originalRange = (c: LineChange) => sideRange(c.originalStartLineNumber, c.originalEndLineNumber);
export const modifiedRange = (c: LineChange) => sideRange(c.modifiedStartLineNumber, c.modifiedEndLineNumber);

export interface LoadedDiff {
  original: string;
  modified: string;
}

/** Unstaged view: the original side is the index, the modified side the working tree. */
export function stageLinesArgs(root: string, path: string, c: LineChange, d: LoadedDiff) {
  const o = originalRange(c);
  const m = modifiedRange(c);
  return {
    root,
    path,
    oldStart: o.start,
    oldEnd: o.end,
    newStart: m.start,
    newEnd: m.end,
    expectedOld: d.original,
    expectedNew: d.modified,
  };
}

/** Staged view: original = HEAD, modified = index; unstaging applies the reverse, so the index is the old side. */
export function unstageLinesArgs(root: string, path: string, c: LineChange, d: LoadedDiff) {
  const o = originalRange(c);
  const m = modifiedRange(c);
  return {
    root,
    path,
    oldStart: m.start,
    oldEnd: m.end,
    newStart: o.start,
    newEnd: o.end,
    expectedOld: d.modified,
    expectedNew: d.original,
  };
}

/** Unstaged view: the working-tree lines of the change are replaced by the index's. */
export function discardLinesArgs(root: string, path: string, c: LineChange, d: LoadedDiff) {
  const o = originalRange(c);
  const m = modifiedRange(c);
  return {
    root,
    path,
    startLine: m.start,
    endLine: m.end,
    originalStartLine: o.start,
    originalEndLine: o.end,
    workContent: d.modified,
    baseContent: d.original,
  };
}

/**
 * How many lines the diff editor counts in a text: "\r\n", "\r" and "\n" each end a line, an
 * empty last line follows a final break, and an empty text is one line.
 */
export function lineCount(text: string): number {
  return text.split(/\r\n|\r|\n/).length;
}

/**
 * The whole file as one change: every line of one side replaced by every line of the other. It
 * serves changes the editor cannot list by line, such as line endings alone.
 */
export function wholeFileChange(d: LoadedDiff): LineChange {
  return {
    originalStartLineNumber: 1,
    originalEndLineNumber: lineCount(d.original),
    modifiedStartLineNumber: 1,
    modifiedEndLineNumber: lineCount(d.modified),
  };
}

/** The kind of line break a text uses: "CRLF", "LF", "CR", "mixed", or "" without breaks. */
export function lineEndingKind(text: string): string {
  const kinds = new Set(text.match(/\r\n|\r|\n/g) ?? []);
  if (kinds.size > 1) return 'mixed';
  const [only] = kinds;
  return only === undefined ? '' : only === '\r\n' ? 'CRLF' : only === '\r' ? 'CR' : 'LF';
}

/** "CRLF → LF" when the two texts use different kinds of break; "" otherwise. */
export function lineEndingsShift(original: string, modified: string): string {
  const from = lineEndingKind(original);
  const to = lineEndingKind(modified);
  return from && to && from !== to ? `${from} \u2192 ${to}` : '';
}

/** "added" or "removed" when only one of the texts begins with a byte order mark (the editor hides it); "" otherwise. */
export function bomShift(original: string, modified: string): '' | 'added' | 'removed' {
  const before = original.startsWith('\ufeff');
  const after = modified.startsWith('\ufeff');
  return before === after ? '' : after ? 'added' : 'removed';
}

/** Previous/next with wrap-around; 0 without changes. */
export function stepChange(index: number, count: number, delta: 1 | -1): number {
  return count === 0 ? 0 : (index + delta + count) % count;
}

/** The line to centre on the modified side: the change's first modified line, else its first original line. */
export function revealLineOf(c: LineChange): number {
  return c.modifiedStartLineNumber !== 0 ? c.modifiedStartLineNumber : c.originalStartLineNumber;
}

/**
 * The diff's text is not UTF-8: the back end, which has the bytes, says so (its texts hold
 * U+FFFD where bytes did not decode, but a UTF-8 file may hold U+FFFD itself).
 */
export function isNonUtf8(d: { isBinary: boolean; notUtf8?: boolean }): boolean {
  return !d.isBinary && d.notUtf8 === true;
}

/**
 * Where a line of the original side sits on the modified side: lines outside every change move
 * by the lines the changes above them added or removed; a line inside a change goes to that
 * change's first modified line (for a pure deletion, the line the deletion sits after, at least 1).
 */
export function originalToModifiedLine(line: number, changes: LineChange[]): number {
  let shift = 0;
  for (const c of changes) {
    const originalEmpty = c.originalEndLineNumber === 0;
    const modifiedEmpty = c.modifiedEndLineNumber === 0;
    if (originalEmpty ? line <= c.originalStartLineNumber : line < c.originalStartLineNumber) break;
    if (!originalEmpty && line <= c.originalEndLineNumber) return Math.max(1, c.modifiedStartLineNumber);
    const originalAfter = originalEmpty ? c.originalStartLineNumber : c.originalEndLineNumber;
    const modifiedAfter = modifiedEmpty ? c.modifiedStartLineNumber : c.modifiedEndLineNumber;
    shift = modifiedAfter - originalAfter;
  }
  return Math.max(1, line + shift);
}
