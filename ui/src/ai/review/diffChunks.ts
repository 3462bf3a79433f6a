// Cutting a staged diff into model-sized chunks along file and hunk
// boundaries, and the added-line table findings are snapped to. Lengths are
// counted in UTF-16 code units, as the page's strings count them.

export const CHUNK_LIMIT = 12000;
// The size at which the back end stops a staged diff (bytes).
export const CUT_BYTES = 204800;

export interface FileSection {
  path: string;
  header: string;
  hunks: string[];
  text: string;
}

export interface Chunk {
  path: string;
  part: number;
  parts: number;
  patch: string;
}

const isBlank = (s: string) => s.trim() === '';
const trimEnd = (s: string) => s.replace(/\s+$/, '');

/** Splits `text` before every line that begins with `prefix`, dropping blank pieces. */
function splitBeforeLines(text: string, prefix: string): string[] {
  const cuts = [0];
  for (let i = text.indexOf('\n' + prefix); i !== -1; i = text.indexOf('\n' + prefix, i + 1)) cuts.push(i + 1);
  cuts.push(text.length);
  const pieces: string[] = [];
  for (let k = 0; k + 1 < cuts.length; k++) pieces.push(text.slice(cuts[k], cuts[k + 1]));
  return pieces.filter((p) => !isBlank(p));
}

const C_ESCAPES: Record<string, number> = { n: 10, t: 9, r: 13, a: 7, b: 8, f: 12, v: 11, '"': 34, '\\': 92 };

/**
 * A name as a diff line writes it, without its "a/" or "b/": a quoted name (non-ASCII, a tab, a
 * quote) has git's escapes undone and its bytes read as UTF-8, as the staged list reads names.
 * Null when the name is not of that side (/dev/null).
 */
function diffName(raw: string, side: 'a/' | 'b/'): string | null {
  let name = raw;
  if (raw.startsWith('"')) {
    const bytes: number[] = [];
    const utf8 = new TextEncoder();
    for (let i = 1; i < raw.length && raw[i] !== '"'; ) {
      if (raw[i] === '\\' && i + 1 < raw.length) {
        const octal = /^[0-7]{1,3}/.exec(raw.slice(i + 1, i + 4));
        if (octal) {
          bytes.push(parseInt(octal[0], 8) & 0xff);
          i += 1 + octal[0].length;
        } else {
          bytes.push(C_ESCAPES[raw[i + 1]] ?? raw.charCodeAt(i + 1));
          i += 2;
        }
        continue;
      }
      const ch = String.fromCodePoint(raw.codePointAt(i)!);
      bytes.push(...utf8.encode(ch));
      i += ch.length;
    }
    name = new TextDecoder().decode(new Uint8Array(bytes));
  }
  return name.startsWith(side) ? name.slice(side.length) : null;
}

function sectionPath(text: string): string {
  // Only the header names the file: a hunk's "+++"/"---" line is an added "++"/removed "--" line.
  const hunk = text.startsWith('@@ ') ? 0 : text.indexOf('\n@@ ');
  const header = hunk === -1 ? text : text.slice(0, hunk);
  const plus = /^\+\+\+ (.*)$/m.exec(header);
  const added = plus ? diffName(plus[1], 'b/') : null;
  if (added !== null) return added;
  const minus = /^--- (.*)$/m.exec(header);
  const removed = minus ? diffName(minus[1], 'a/') : null;
  if (removed !== null) return removed;
  const git = /^diff --git (.*)$/m.exec(header);
  if (git) {
    const rest = git[1];
    if (rest.startsWith('"')) return diffName(rest, 'a/') ?? 'unknown';
    // "a/NAME b/NAME": the same name twice tells where it ends even when it holds " b/".
    const half = (rest.length - 5) / 2;
    if (Number.isInteger(half) && half > 0 && rest.startsWith('a/') && rest.slice(2, 2 + half) === rest.slice(5 + half)) return rest.slice(2, 2 + half);
    const b = rest.indexOf(' b/');
    if (rest.startsWith('a/') && b !== -1) return rest.slice(2, b);
  }
  return 'unknown';
}

export function splitPatchByFile(diff: string): FileSection[] {
  if (isBlank(diff)) return [];
  return splitBeforeLines(diff, 'diff --git ').map((piece) => {
    const text = trimEnd(piece);
    const firstHunk = text.startsWith('@@ ') ? 0 : text.indexOf('\n@@ ');
    if (firstHunk === -1) return { path: sectionPath(text), header: text, hunks: [], text };
    const bodyStart = firstHunk === 0 ? 0 : firstHunk + 1;
    return {
      path: sectionPath(text),
      header: trimEnd(text.slice(0, bodyStart)),
      hunks: splitBeforeLines(text.slice(bodyStart), '@@ '),
      text,
    };
  });
}

export function chunkStagedDiff(diff: string, limit = CHUNK_LIMIT): Chunk[] {
  const chunks: Chunk[] = [];
  for (const section of splitPatchByFile(diff)) {
    if (section.text.length <= limit || section.hunks.length === 0) {
      chunks.push({ path: section.path, part: 1, parts: 1, patch: section.text });
      continue;
    }
    const parts: string[] = [];
    let current = section.header;
    let held = 0;
    for (const hunk of section.hunks) {
      if (held > 0 && current.length + 1 + hunk.length > limit) {
        parts.push(current);
        current = section.header;
        held = 0;
      }
      current += '\n' + hunk;
      held += 1;
    }
    parts.push(current);
    parts.forEach((patch, i) => chunks.push({ path: section.path, part: i + 1, parts: parts.length, patch }));
  }
  return chunks;
}

const HUNK_HEADER = /^@@ -\d+(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

export function addedLinesByFile(diff: string): Map<string, Set<number>> {
  const table = new Map<string, Set<number>>();
  for (const section of splitPatchByFile(diff)) {
    const added = table.get(section.path) ?? new Set<number>();
    for (const hunk of section.hunks) {
      const lines = hunk.split('\n');
      const m = HUNK_HEADER.exec(lines[0]);
      if (!m) continue;
      let n = Number(m[1]);
      for (const line of lines.slice(1)) {
        if (line.startsWith('+')) added.add(n++);
        else if (line.startsWith(' ')) n++;
      }
    }
    table.set(section.path, added);
  }
  return table;
}

export function snapToAddedLine(lines: Set<number> | undefined, line: number): number {
  if (!lines || lines.size === 0) return line;
  let best = line;
  let bestDistance = Infinity;
  for (const candidate of lines) {
    const d = Math.abs(candidate - line);
    if (d < bestDistance || (d === bestDistance && candidate < best)) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

/** What the back end appends to a staged diff it stopped reading at its size cap. */
export const DIFF_CUT_MARK = '\n[diff truncated]\n';
const LEFT_OUT_NAMED = 20;

/** How much of the staged diff a review reads when the diff was cut. */
export interface ReviewCoverage {
  /** Staged files the review reads in full. */
  whole: number;
  /** The file the cut fell in, read only up to the cut. */
  partial: string | null;
  /** Staged files the review never sees, in the order listed; empty when unknown. */
  leftOut: string[];
  /** Every staged file, or null when the list could not be read. */
  staged: number | null;
}

/**
 * Null for a whole diff. For a cut one: the files before the cut were read whole, the one the
 * cut fell in only in part, and every other staged file not at all.
 */
export function reviewCoverage(diff: string, stagedPaths: readonly string[] | null): ReviewCoverage | null {
  if (!diff.endsWith(DIFF_CUT_MARK)) return null;
  const seen = splitPatchByFile(diff).map((s) => s.path);
  // The cut may fall between two files; the last one is still not known to be whole.
  const partial = seen.length > 0 ? seen[seen.length - 1] : null;
  const read = new Set(seen);
  return {
    whole: Math.max(0, seen.length - 1),
    partial,
    leftOut: stagedPaths === null ? [] : stagedPaths.filter((p) => !read.has(p)),
    staged: stagedPaths === null ? null : stagedPaths.length,
  };
}

/** One line that says the review is partial and how much of it there is. */
export function coverageSummary(c: ReviewCoverage): string {
  const files = (n: number) => `${n} file${n === 1 ? '' : 's'}`;
  const of = c.staged === null ? files(c.whole) : `${c.whole} of ${c.staged} staged files`;
  const part = c.partial === null ? '' : ` and part of ${c.partial}`;
  const rest = c.staged === null ? 'the rest of the staged diff is not reviewed' : `${files(c.leftOut.length)} not reviewed`;
  return `Partial review: the staged diff is cut at ${Math.round(CUT_BYTES / 1024)} KiB \u2014 only ${of}${part} reach the model; ${rest}.`;
}

/** The summary and the first files left out, by name. */
export function coverageText(c: ReviewCoverage): string {
  if (c.leftOut.length === 0) return coverageSummary(c);
  const named = c.leftOut.slice(0, LEFT_OUT_NAMED).join(', ');
  const more = c.leftOut.length > LEFT_OUT_NAMED ? `, and ${c.leftOut.length - LEFT_OUT_NAMED} more` : '';
  return `${coverageSummary(c)}\nLeft out: ${named}${more}.`;
}
