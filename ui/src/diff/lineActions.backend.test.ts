// @vitest-environment node
// @ts-nocheck -- the page's type check knows no Node modules; Vitest runs this file in Node.
// Stage, unstage and revert of single changes against the real back end, the way a user reaches
// them: generated pairs of texts (CRLF, bare CR, with and without a final line break, empty, one
// line), the changes the diff editor lists for them (its own diff computer, over the lines its
// text model makes), the arguments the view builds with its own functions, and the headless
// command runner with the real command table. After each action the staged text and the work
// file must equal a splice of exactly the chosen lines, written here independently of the back end.
//
// Runs when NORVI_CMD names the runner (the C++ test suite sets it); skipped otherwise.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DefaultLinesDiffComputer } from 'monaco-editor/editor/common/diff/defaultLinesDiffComputer/defaultLinesDiffComputer';
import { type LineChange, type LineRange, discardLinesArgs, modifiedRange, originalRange, stageLinesArgs, unstageLinesArgs } from './changes';

const runner = process.env.NORVI_CMD;

/** The diff editor's changes of two texts, as its getLineChanges() reports them. */
function editorChanges(original: string, modified: string): LineChange[] {
  const lines = (t: string) => t.split(/\r\n|\r|\n/);
  // The editor's diff provider answers an empty original itself: its one empty line against
  // every line of the other side.
  if (original === '') {
    if (modified === '') return [];
    return [{ originalStartLineNumber: 1, originalEndLineNumber: 1, modifiedStartLineNumber: 1, modifiedEndLineNumber: lines(modified).length }];
  }
  const diff = new DefaultLinesDiffComputer().computeDiff(lines(original), lines(modified), {
    ignoreTrimWhitespace: false,
    maxComputationTimeMs: 5000,
    computeMoves: false,
    extendToSubwords: false,
  });
  return diff.changes.map((m) => ({
    originalStartLineNumber: m.original.isEmpty ? m.original.startLineNumber - 1 : m.original.startLineNumber,
    originalEndLineNumber: m.original.isEmpty ? 0 : m.original.endLineNumberExclusive - 1,
    modifiedStartLineNumber: m.modified.isEmpty ? m.modified.startLineNumber - 1 : m.modified.startLineNumber,
    modifiedEndLineNumber: m.modified.isEmpty ? 0 : m.modified.endLineNumberExclusive - 1,
  }));
}

interface Piece {
  text: string;
  /** The break after the line in its own text; "" for its text's last line. */
  brk: string;
  /** The break before the line in its own text; "" for its text's first line. */
  before: string;
}

function pieces(text: string): Piece[] {
  const parts = text.split(/(\r\n|\r|\n)/);
  const out: Piece[] = [];
  for (let i = 0; i < parts.length; i += 2) out.push({ text: parts[i], brk: parts[i + 1] ?? '', before: parts[i - 1] ?? '' });
  return out;
}

/**
 * `target` with its lines in `replaced` swapped for the lines of `source` in `taken`. Between two
 * lines of the result stands the break that followed the first in its own text, or else the one
 * that preceded the second in its own, or else the first break either text has; the last line
 * of the result ends the text.
 */
function expectedSplice(target: string, replaced: LineRange, source: string, taken: LineRange): string {
  const t = pieces(target);
  const s = pieces(source);
  const lines = [...t.slice(0, replaced.start - 1), ...s.slice(taken.start - 1, taken.end), ...t.slice(replaced.end)];
  const anyBreak = /\r\n|\r|\n/.exec(target)?.[0] ?? /\r\n|\r|\n/.exec(source)?.[0] ?? '\n';
  return lines.map((l, i) => (i === lines.length - 1 ? l.text : l.text + (l.brk || lines[i + 1].before || anyBreak))).join('');
}

/** A small deterministic generator, so a failure names a case that can be run again. */
function generator(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(next() * xs.length)];
  return { next, pick };
}

const WORDS = ['alpha', 'beta', 'gamma', 'delta', '', 'x y', 'tail'];
const BREAK_STYLES = [['\n'], ['\r\n'], ['\n', '\r\n'], ['\n', '\r'], ['\r\n', '\r', '\n']] as const;

/** A text of 0 to 7 lines in one break style, with or without a final break. */
function text(g: ReturnType<typeof generator>): string {
  const n = Math.floor(g.next() * 8);
  const style = g.pick(BREAK_STYLES);
  let out = '';
  for (let i = 0; i < n; i++) out += g.pick(WORDS) + (i < n - 1 || g.next() < 0.5 ? g.pick(style) : '');
  return out;
}

/** Another version of `t`: a few lines replaced, inserted or removed, a break changed, the final break toggled. */
function edited(t: string, g: ReturnType<typeof generator>): string {
  const ps = pieces(t);
  const edits = 1 + Math.floor(g.next() * 3);
  for (let k = 0; k < edits; k++) {
    const at = Math.floor(g.next() * (ps.length + 1));
    const kind = g.next();
    if (kind < 0.3 && at < ps.length) ps[at] = { ...ps[at], text: `${ps[at].text}!` };
    else if (kind < 0.55) ps.splice(at, 0, { text: g.pick(WORDS) + '+', brk: g.pick(['\n', '\r\n', '\r']), before: '' });
    else if (kind < 0.75 && ps.length > 1 && at < ps.length) ps.splice(at, 1);
    else if (kind < 0.85 && at < ps.length - 1) ps[at] = { ...ps[at], brk: g.pick(['\n', '\r\n']) };
    else if (ps.length > 0) {
      // The final break: added when missing, dropped when present.
      const last = ps[ps.length - 1];
      if (last.text === '' && ps.length > 1) ps.pop();
      else ps.push({ text: '', brk: '', before: '' });
    }
  }
  return ps.map((p, i) => p.text + (i < ps.length - 1 ? p.brk || '\n' : '')).join('');
}

type Action = 'stage' | 'unstage' | 'discard';
interface Case {
  action: Action;
  path: string;
  head: string;
  other: string;
  pick: number;
}

let dir = '';
let repo = '';
const env = () => ({ ...process.env, HOME: dir, GIT_CONFIG_NOSYSTEM: '1', LC_ALL: 'C' });
const git = (...args: string[]) => execFileSync('git', ['-C', repo, ...args], { env: env(), encoding: 'buffer' }).toString('latin1');
/** One runner process answering every request in order. */
function run(requests: { cmd: string; args: Record<string, unknown> }[]): { reply?: unknown; error?: string }[] {
  const out = execFileSync(runner!, [], { input: requests.map((r) => JSON.stringify(r)).join('\n') + '\n', env: env(), maxBuffer: 64 << 20 });
  return out
    .toString('utf8')
    .split('\n')
    .filter((l) => l.startsWith('{"reply"') || l.startsWith('{"error"'))
    .map((l) => JSON.parse(l));
}

describe.skipIf(!runner)('line actions on the real back end', () => {
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'norvi-lines-'));
    repo = join(dir, 'repo');
    execFileSync('git', ['init', '-q', '-b', 'main', repo], { env: env() });
    git('config', 'user.name', 'Test');
    git('config', 'user.email', 'test@example.com');
    git('config', 'core.autocrlf', 'false');
  });
  afterAll(() => dir && rmSync(dir, { recursive: true, force: true }));

  it('every chosen change, staged, unstaged or reverted, changes exactly its own lines', () => {
    const g = generator(20261218);
    const cases: Case[] = [];
    const actions: Action[] = ['stage', 'unstage', 'discard'];
    for (let i = 0; i < 150; i++) {
      const head = text(g);
      // A change the editor lists (line endings alone are no line change: the view offers the
      // whole file for those).
      let other = edited(head, g);
      while (editorChanges(head, other).length === 0) other = edited(other, g);
      cases.push({ action: actions[i % 3], path: `f${i}.txt`, head, other, pick: g.next() });
    }
    // HEAD holds `head` for every file; stage and discard cases change the work file, unstage
    // cases stage `other`.
    for (const c of cases) writeFileSync(join(repo, c.path), c.head, 'latin1');
    git('add', '-A');
    git('commit', '-q', '-m', 'base');
    for (const c of cases) writeFileSync(join(repo, c.path), c.other, 'latin1');
    git('add', '--', ...cases.filter((c) => c.action === 'unstage').map((c) => c.path));

    // The view loads the texts...
    const loaded = run(cases.map((c) => ({ cmd: 'git_diff_file', args: { root: repo, path: c.path, staged: c.action === 'unstage' } })));
    // ...its editor lists the changes, and the user picks one.
    const chosen = cases.map((c, i) => {
      const d = loaded[i].reply as { original: string; modified: string };
      expect(d, `${c.path}: ${loaded[i].error}`).toBeDefined();
      const changes = editorChanges(d.original, d.modified);
      expect(changes.length, `${c.path} has changes`).toBeGreaterThan(0);
      return { d, change: changes[Math.floor(c.pick * changes.length)] };
    });
    const requests = cases.map((c, i) => {
      const { d, change } = chosen[i];
      if (c.action === 'stage') return { cmd: 'git_stage_lines', args: stageLinesArgs(repo, c.path, change, d) };
      if (c.action === 'unstage') return { cmd: 'git_unstage_lines', args: unstageLinesArgs(repo, c.path, change, d) };
      return { cmd: 'git_discard_lines', args: discardLinesArgs(repo, c.path, change, d) };
    });
    const replies = run(requests);

    const failures: string[] = [];
    cases.forEach((c, i) => {
      const { d, change } = chosen[i];
      const o = originalRange(change);
      const m = modifiedRange(change);
      const what = `${c.action} ${c.path} head=${JSON.stringify(c.head)} other=${JSON.stringify(c.other)} change=${JSON.stringify(change)}`;
      if (replies[i].error !== undefined) {
        failures.push(`${what}: refused: ${replies[i].error}`);
        return;
      }
      const staged = git('cat-file', '-p', `:${c.path}`);
      const work = readFileSync(join(repo, c.path), 'latin1');
      let wantStaged: string;
      let wantWork: string;
      if (c.action === 'stage') {
        wantStaged = expectedSplice(d.original, o, d.modified, m);
        wantWork = c.other;
      } else if (c.action === 'unstage') {
        wantStaged = expectedSplice(d.modified, m, d.original, o);
        wantWork = c.other;
      } else {
        wantStaged = c.head;
        wantWork = expectedSplice(d.modified, m, d.original, o);
      }
      if (staged !== wantStaged) failures.push(`${what}: staged ${JSON.stringify(staged)}, want ${JSON.stringify(wantStaged)}`);
      if (work !== wantWork) failures.push(`${what}: work ${JSON.stringify(work)}, want ${JSON.stringify(wantWork)}`);
    });
    expect(failures).toEqual([]);

    // git agrees: what is left unstaged (stage, discard) or staged (unstage) is the diff of the
    // texts that now stand on each side, no more.
    const status = git('status', '--porcelain', '--untracked-files=no');
    for (const c of cases) {
      const staged = git('cat-file', '-p', `:${c.path}`);
      const work = readFileSync(join(repo, c.path), 'latin1');
      const row = status.split('\n').find((l) => l.slice(3) === c.path) ?? '   ';
      expect(row[0] !== ' ', `${c.path} staged in git status`).toBe(staged !== c.head);
      expect(row[1] !== ' ', `${c.path} unstaged in git status`).toBe(work !== staged);
    }
  }, 300000);
});
