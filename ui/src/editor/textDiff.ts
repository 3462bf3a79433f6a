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

// How often a range is split at anchors and split again: each split costs a line script's bound.
const MAX_ANCHOR_DEPTH = 12;

/** A 32-bit FNV-1a hash of a line's characters. */
function lineHash(line: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < line.length; i++) h = Math.imul(h ^ line.charCodeAt(i), 0x01000193);
  return h;
}

/**
 * The lines found exactly once in a[a0, a1) and once in b[b0, b1), as pairs, the longest run of
 * them that keeps its order on both sides: anchors that split a large difference into small ones.
 */
function uniqueAnchors(a: string[], a0: number, a1: number, b: string[], b0: number, b1: number): Array<[number, number]> {
  // Keyed by a hash of the line (far quicker than by the text for tens of thousands of lines); two
  // lines that share a hash only count as seen twice, so a pair is checked by its text below.
  const seen = new Map<number, { inA: number; atA: number; inB: number; atB: number }>();
  for (let i = a0; i < a1; i++) {
    const h = lineHash(a[i]);
    const e = seen.get(h);
    if (e) e.inA++;
    else seen.set(h, { inA: 1, atA: i, inB: 0, atB: -1 });
  }
  for (let j = b0; j < b1; j++) {
    const e = seen.get(lineHash(b[j]));
    if (e) {
      e.inB++;
      e.atB = j;
    }
  }
  const candidates: Array<[number, number]> = [];
  for (const e of seen.values()) if (e.inA === 1 && e.inB === 1 && a[e.atA] === b[e.atB]) candidates.push([e.atA, e.atB]);
  candidates.sort((x, y) => x[0] - y[0]);
  // Longest increasing run of the b sides (patience sorting, with links back).
  const tops: number[] = [];
  const back = new Int32Array(candidates.length);
  for (let c = 0; c < candidates.length; c++) {
    const bj = candidates[c][1];
    let lo = 0;
    let hi = tops.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (candidates[tops[mid]][1] < bj) lo = mid + 1;
      else hi = mid;
    }
    back[c] = lo > 0 ? tops[lo - 1] : -1;
    tops[lo] = c;
  }
  const run: Array<[number, number]> = [];
  for (let c = tops.length > 0 ? tops[tops.length - 1] : -1; c >= 0; c = back[c]) run.push(candidates[c]);
  return run.reverse();
}

/** Matches a[a0, a1) with b[b0, b1) into `pairs`: common ends, the line script, or anchors and again between them. */
function matchRange(
  a: string[],
  a0: number,
  a1: number,
  b: string[],
  b0: number,
  b1: number,
  pairs: Array<[number, number]>,
  depth = 0,
): void {
  let head = 0;
  while (a0 + head < a1 && b0 + head < b1 && a[a0 + head] === b[b0 + head]) head++;
  let tail = 0;
  while (tail < a1 - a0 - head && tail < b1 - b0 - head && a[a1 - 1 - tail] === b[b1 - 1 - tail]) tail++;
  for (let i = 0; i < head; i++) pairs.push([a0 + i, b0 + i]);
  const ma0 = a0 + head;
  const ma1 = a1 - tail;
  const mb0 = b0 + head;
  const mb1 = b1 - tail;
  if (ma0 < ma1 && mb0 < mb1) {
    const middle = matchedLines(a.slice(ma0, ma1), b.slice(mb0, mb1));
    if (middle !== null) {
      for (const [pa, pb] of middle) pairs.push([ma0 + pa, mb0 + pb]);
    } else if (depth < MAX_ANCHOR_DEPTH) {
      // Too many differences for the script: lines unique on both sides still find each other,
      // so a line that moved (lines added above it) keeps its place however much changed.
      let pa = ma0;
      let pb = mb0;
      for (const [ia, ib] of uniqueAnchors(a, ma0, ma1, b, mb0, mb1)) {
        matchRange(a, pa, ia, b, pb, ib, pairs, depth + 1);
        pairs.push([ia, ib]);
        pa = ia + 1;
        pb = ib + 1;
      }
      if (pa > ma0) matchRange(a, pa, ma1, b, pb, mb1, pairs, depth + 1);
    }
  }
  for (let i = tail; i > 0; i--) pairs.push([a1 - i, b1 - i]);
}

/** Every line of `a` matched to an equal line of `b`, in order. */
function matchedPairs(a: string[], b: string[]): Array<[number, number]> {
  const pairs: Array<[number, number]> = [];
  matchRange(a, 0, a.length, b, 0, b.length, pairs);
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
  return lineDiff(before, after).replacements;
}

export interface Position {
  lineNumber: number;
  column: number;
}

export interface LineDiff {
  replacements: Replacement[];
  /**
   * Where a position of the old text is in the new one: on the same line, moved with it, at the
   * same column (clamped to the line); on the k-th new line of a changed run for its k-th old one;
   * at the start of the line after the run when its line went.
   */
  mapPosition(p: Position): Position;
}

/** The replacements that turn `before` into `after`, with the way positions follow them. */
export function lineDiff(before: string, after: string): LineDiff {
  if (before === after) return { replacements: [], mapPosition: (p) => p };
  const a = linesOf(before);
  const b = linesOf(after);
  const runs = changedRuns(a, b);
  // Old line index → new line index; negative (−1 − index) where the old line went.
  const lineTo = new Int32Array(a.length + 1);
  let ai = 0;
  let shift = 0;
  for (const [a0, a1, b0, b1] of runs) {
    for (; ai < a0; ai++) lineTo[ai] = ai + shift;
    const paired = Math.min(a1 - a0, b1 - b0);
    for (let k = 0; k < a1 - a0; k++) lineTo[a0 + k] = k < paired ? b0 + k : -1 - b1;
    ai = a1;
    shift = b1 - a1;
  }
  for (; ai <= a.length; ai++) lineTo[ai] = ai + shift;
  // The new text's line count as the editor counts lines (one more after a final break).
  const lastLine = after.endsWith('\n') || after === '' ? b.length : b.length - 1;
  const lineLength = (j: number) => (j < b.length ? b[j].length - breakOf(b[j]).length : 0);
  const bodyOf = (line: string | undefined) => (line === undefined ? '' : line.slice(0, line.length - breakOf(line).length));
  const mapPosition = (p: Position): Position => {
    const i = Math.min(Math.max(p.lineNumber - 1, 0), a.length);
    const to = lineTo[i];
    if (to < 0) {
      const j = Math.min(-1 - to, lastLine);
      return { lineNumber: j + 1, column: 1 };
    }
    const j = Math.min(to, lastLine);
    const column = Math.max(p.column, 1);
    const oldBody = bodyOf(a[i]);
    const newBody = bodyOf(b[j]);
    if (oldBody === newBody) return { lineNumber: j + 1, column: Math.min(column, lineLength(j) + 1) };
    // A changed line: a cursor in the text its start kept stays there, one in the text its end
    // kept (the end itself too) keeps its distance from the end: re-indenting moves it along.
    let head = 0;
    while (head < oldBody.length && head < newBody.length && oldBody[head] === newBody[head]) head++;
    let tail = 0;
    while (tail < oldBody.length - head && tail < newBody.length - head && oldBody[oldBody.length - 1 - tail] === newBody[newBody.length - 1 - tail]) tail++;
    const at = Math.min(column - 1, oldBody.length);
    if (at > head && oldBody.length - at <= tail) return { lineNumber: j + 1, column: newBody.length - (oldBody.length - at) + 1 };
    return { lineNumber: j + 1, column: Math.min(column, newBody.length + 1) };
  };
  return { replacements: replacementsOf(a, b, runs), mapPosition };
}

function replacementsOf(a: string[], b: string[], runs: Array<[number, number, number, number]>): Replacement[] {
  const starts: number[] = [0];
  for (const line of a) starts.push(starts[starts.length - 1] + line.length);
  const out: Replacement[] = [];
  for (const [a0, a1, b0, b1] of runs) {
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
