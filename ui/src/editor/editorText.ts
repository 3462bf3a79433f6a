// The text rules of the editor's own clipboard actions and "Copy Reference",
// kept apart from the editor so they can be checked on their own.

/** A selection in 1-based lines and columns (start before end). */
export interface Sel {
  startLine: number;
  startCol: number;
  endLine: number;
  endCol: number;
}

export interface TextSource {
  lineCount(): number;
  lineLength(line: number): number;
  /** The text of a range, line breaks included. */
  text(range: Sel): string;
}

const isEmpty = (s: Sel) => s.startLine === s.endLine && s.startCol === s.endCol;

/**
 * What Copy and Cut take: with any empty selection, the whole first line of
 * every selection with its break (column 1 to column 1 of the next line);
 * otherwise the selections themselves, joined with "\n".
 */
export function clipboardRanges(source: TextSource, sels: readonly Sel[]): { text: string; ranges: Sel[] } {
  if (sels.some(isEmpty)) {
    const ranges = sels.map((s) => {
      const last = source.lineCount();
      return s.startLine < last
        ? { startLine: s.startLine, startCol: 1, endLine: s.startLine + 1, endCol: 1 }
        : { startLine: s.startLine, startCol: 1, endLine: s.startLine, endCol: source.lineLength(s.startLine) + 1 };
    });
    return { text: ranges.map((r) => source.text(r)).join(''), ranges };
  }
  return { text: sels.map((s) => source.text(s)).join('\n'), ranges: [...sels] };
}

/** The text for each selection on Paste: one line each when the counts match, else the whole text. */
export function pasteTexts(clip: string, selectionCount: number): string[] {
  const lines = clip.split('\n');
  if (selectionCount > 1 && lines.length === selectionCount) return lines;
  return Array.from({ length: selectionCount }, () => clip);
}

/** "path:12" or "path:12-18"; a selection ending in column 1 of a later line ends on the line before. */
export function copyReference(path: string, sel: Sel): string {
  const start = sel.startLine;
  const end = sel.endLine > sel.startLine && sel.endCol === 1 ? sel.endLine - 1 : sel.endLine;
  return end > start ? `${path}:${start}-${end}` : `${path}:${start}`;
}
