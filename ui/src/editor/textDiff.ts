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

/**
 * The replacements, in order and not overlapping, that turn `before` into `after`.
 * Equal texts give none.
 */
export function lineReplacements(before: string, after: string): Replacement[] {
  if (before === after) return [];
  const a = linesOf(before);
  const b = linesOf(after);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const aMid = a.slice(head, a.length - tail);
  const bMid = b.slice(head, b.length - tail);
  const starts: number[] = [0];
  for (const line of a) starts.push(starts[starts.length - 1] + line.length);
  const pairs = matchedLines(aMid, bMid) ?? [];
  const out: Replacement[] = [];
  // Between matched lines (and before the first, after the last) lie the changed runs.
  let ai = 0;
  let bi = 0;
  for (const [pa, pb] of [...pairs, [aMid.length, bMid.length] as [number, number]]) {
    if (pa > ai || pb > bi) {
      out.push({ from: starts[head + ai], to: starts[head + pa], text: bMid.slice(bi, pb).join('') });
    }
    ai = pa + 1;
    bi = pb + 1;
  }
  return out;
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
