// The difference between a buffer's text and a new text from disk, as a few
// replacements of whole lines. Put into the editor as edits (not as a new text),
// they leave cursors, selections, scroll and undo history where they were.

/** Old text's characters [from, to) become `text`. */
export interface Replacement {
  from: number;
  to: number;
  text: string;
}

/** Lines with their own line break, so that joining them gives the text back. */
function linesOf(text: string): string[] {
  const lines: string[] = [];
  let start = 0;
  for (;;) {
    const nl = text.indexOf('\n', start);
    if (nl < 0) break;
    lines.push(text.slice(start, nl + 1));
    start = nl + 1;
  }
  if (start < text.length) lines.push(text.slice(start));
  return lines;
}

// Past this many differing lines between the common head and tail, the middle
// is replaced as one piece: the line match costs time and memory growing with its square.
const MAX_EDIT_DISTANCE = 400;

/**
 * The shortest line script of a against b (Myers), as matched line pairs, or
 * null when more than `MAX_EDIT_DISTANCE` lines differ.
 */
function matchedLines(a: string[], b: string[]): Array<[number, number]> | null {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, MAX_EDIT_DISTANCE);
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= max && found < 0; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return null;
  // Walk back through the saved rows, collecting the diagonal (matched) steps.
  const pairs: Array<[number, number]> = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const row = trace[d];
    const k = x - y;
    const prevK = k === -d || (k !== d && row[offset + k - 1] < row[offset + k + 1]) ? k + 1 : k - 1;
    const prevX = row[offset + prevK];
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) pairs.push([--x, --y]);
    x = prevX;
    y = prevY;
  }
  while (x > 0 && y > 0) pairs.push([--x, --y]);
  return pairs.reverse();
}

/** Every line of `a` matched to an equal line of `b`, in order: the common head and tail and the line script between. */
function matchedPairs(a: string[], b: string[]): Array<[number, number]> {
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const pairs: Array<[number, number]> = [];
  for (let i = 0; i < head; i++) pairs.push([i, i]);
  const middle = matchedLines(a.slice(head, a.length - tail), b.slice(head, b.length - tail)) ?? [];
  for (const [pa, pb] of middle) pairs.push([head + pa, head + pb]);
  for (let i = tail; i > 0; i--) pairs.push([a.length - i, b.length - i]);
  return pairs;
}

/** The runs of lines between matched ones: old lines [a0, a1) became new lines [b0, b1). */
function changedRuns(a: string[], b: string[]): Array<[number, number, number, number]> {
  const runs: Array<[number, number, number, number]> = [];
  let ai = 0;
  let bi = 0;
  for (const [pa, pb] of [...matchedPairs(a, b), [a.length, b.length] as [number, number]]) {
    if (pa > ai || pb > bi) runs.push([ai, pa, bi, pb]);
    ai = pa + 1;
    bi = pb + 1;
  }
  return runs;
}

/** The line break a line ends with ('' for a last line without one). */
function breakOf(line: string): string {
  return line.endsWith('\r\n') ? '\r\n' : line.endsWith('\n') ? '\n' : '';
}

/**
 * The replacements, in order and not overlapping, that turn `before` into `after`.
 * Equal texts give none. Within a run of changed lines the k-th old line becomes the k-th
 * new one by an edit of that line alone (its break kept out of it), so a cursor on it keeps
 * its line and column however many lines changed around it, as a reload line by line would.
 */
export function lineReplacements(before: string, after: string): Replacement[] {
  if (before === after) return [];
  const a = linesOf(before);
  const b = linesOf(after);
  const starts: number[] = [0];
  for (const line of a) starts.push(starts[starts.length - 1] + line.length);
  const out: Replacement[] = [];
  for (const [a0, a1, b0, b1] of changedRuns(a, b)) {
    const paired = Math.min(a1 - a0, b1 - b0);
    for (let k = 0; k < paired; k++) {
      const oldLine = a[a0 + k];
      const newLine = b[b0 + k];
      const brk = breakOf(oldLine);
      // The break stays out of the edit when both lines end with it: a cursor past the new
      // line's end then stops at its end instead of falling onto the next line.
      const keep = brk !== '' && breakOf(newLine) === brk ? brk.length : 0;
      if (oldLine !== newLine) {
        out.push({ from: starts[a0 + k], to: starts[a0 + k + 1] - keep, text: newLine.slice(0, newLine.length - keep) });
      }
    }
    if (a1 - a0 > paired || b1 - b0 > paired) {
      out.push({ from: starts[a0 + paired], to: starts[a1], text: b.slice(b0 + paired, b1).join('') });
    }
  }
  return out;
}

/** `text` with every line break (CRLF, a lone CR or LF) written as `eol`, as the editor's model holds it. */
export function withBreaks(text: string, eol: string): string {
  return text.replace(/\r\n|\r|\n/g, eol);
}

/** A text's lines split at any break, each with the break it ends with ('' for a last line without one). */
function linesWithBreaks(text: string): Array<[string, string]> {
  const lines: Array<[string, string]> = [];
  const re = /\r\n|\r|\n/g;
  let start = 0;
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    lines.push([text.slice(start, m.index), m[0]]);
    start = m.index + m[0].length;
  }
  if (start < text.length) lines.push([text.slice(start), '']);
  return lines;
}

/**
 * The editor's text `edited` (every break written as `eol`) put back onto the line breaks of
 * `original`, the file as it was read: a line the user left alone keeps its own break, so a
 * key typed in a file of mixed endings changes that line and no other. A changed line takes
 * the break of the old line it replaces; an added line the break of the line before it (or
 * after it, at the top), and `eol` when the file had none.
 */
export function withLineBreaksOf(original: string, edited: string, eol: string): string {
  const old = linesWithBreaks(original);
  const a = old.map(([body, brk]) => body + (brk === '' ? '' : eol));
  const b = linesOf(edited);
  const bodyOf = (line: string) => line.slice(0, line.length - breakOf(line).length);
  const breaks: string[] = b.map((line) => (breakOf(line) === '' ? '' : eol));
  const donorBreak = (i: number): string | null => (i >= 0 && i < old.length && old[i][1] !== '' ? old[i][1] : null);
  for (const [pa, pb] of matchedPairs(a, b)) if (breaks[pb] !== '') breaks[pb] = old[pa][1];
  for (const [a0, a1, b0, b1] of changedRuns(a, b)) {
    for (let j = b0; j < b1; j++) {
      if (breaks[j] === '') continue;
      const k = j - b0;
      const own = a0 + k < a1 ? donorBreak(a0 + k) : null;
      breaks[j] = own ?? (a1 > a0 ? donorBreak(a1 - 1) : null) ?? donorBreak(a0 - 1) ?? donorBreak(a1) ?? eol;
    }
  }
  return b.map((line, j) => bodyOf(line) + breaks[j]).join('');
}

/** `before` with the replacements made (what the editor's model holds after them). */
export function applyReplacements(before: string, reps: readonly Replacement[]): string {
  let out = '';
  let at = 0;
  for (const r of reps) {
    out += before.slice(at, r.from) + r.text;
    at = r.to;
  }
  return out + before.slice(at);
}
