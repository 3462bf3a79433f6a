import { describe, expect, it } from 'vitest';
import { addedLinesByFile, chunkStagedDiff, coverageText, DIFF_CUT_MARK, reviewCoverage, snapToAddedLine, splitPatchByFile } from './diffChunks';
import { chunkPrompt } from './prompts';

const header = (path: string) => `diff --git a/${path} b/${path}\nindex 1111111..2222222 100644\n--- a/${path}\n+++ b/${path}`;
const hunk = (start: number, body: string) => `@@ -${start},1 +${start},1 @@\n${body}\n`;

/** A section of exactly `total` characters made of the header and hunks of the given lengths (last one fills). */
function sectionOf(path: string, hunkLengths: number[]): string {
  const hunks = hunkLengths.map((n, i) => {
    const head = `@@ -${i + 1},1 +${i + 1},1 @@\n+`;
    return head + 'x'.repeat(n - head.length - 1) + '\n';
  });
  return `${header(path)}\n${hunks.join('')}`;
}

describe('splitPatchByFile', () => {
  it('splits files and hunks, keeps text before the first file, names deleted files from the git line', () => {
    const diff = [
      'preamble\n',
      `${header('a.ts')}\n${hunk(1, '+a')}${hunk(9, '+b')}`,
      'diff --git a/gone.ts b/gone.ts\ndeleted file mode 100644\n--- a/gone.ts\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n',
      'diff --git a/bin.png b/bin.png\nBinary files differ\n',
    ].join('');
    const sections = splitPatchByFile(diff);
    expect(sections.map((s) => s.path)).toEqual(['unknown', 'a.ts', 'gone.ts', 'bin.png']);
    expect(sections[1].header).toBe(header('a.ts'));
    expect(sections[1].hunks).toEqual(['@@ -1,1 +1,1 @@\n+a\n', '@@ -9,1 +9,1 @@\n+b']);
    expect(sections[3].hunks).toEqual([]);
    expect(sections[3].header).toBe(sections[3].text);
  });

  it.each(['', '  \n\t'])('blank diff %j has no sections', (d) => expect(splitPatchByFile(d)).toEqual([]));
});

describe('chunkStagedDiff', () => {
  it('a section of exactly 12,000 characters is one chunk; 12,001 with two hunks is two parts', () => {
    const h = header('f.ts').length + 1;
    const exact = sectionOf('f.ts', [6000, 12000 - h - 6000 + 1]).replace(/\n$/, '');
    expect(exact.length).toBe(12000);
    expect(chunkStagedDiff(exact)).toHaveLength(1);

    const over = sectionOf('f.ts', [6000, 12001 - h - 6000 + 1]).replace(/\n$/, '');
    expect(over.length).toBe(12001);
    const chunks = chunkStagedDiff(over);
    expect(chunks.map((c) => [c.part, c.parts])).toEqual([
      [1, 2],
      [2, 2],
    ]);
    for (const c of chunks) expect(c.patch.startsWith(header('f.ts') + '\n@@')).toBe(true);
    expect(chunkPrompt(chunks[1], 2, 2, ['f.ts']).split('\n')[4]).toBe('Review ONLY the following chunk \u2014 file `f.ts` (part 2 of 2):');
    expect(chunkPrompt({ ...chunks[0], parts: 1 }, 1, 1, ['f.ts']).split('\n')[4]).toBe('Review ONLY the following chunk \u2014 file `f.ts`:');
  });

  it('a single oversized hunk stays one part above the limit', () => {
    expect(chunkStagedDiff(sectionOf('big.ts', [30000]))).toHaveLength(1);
    const small = `${'diff --git a/s b/s\n+++ b/s' + ' '.repeat(200)}\n${'@@ -1 +1 @@\n+' + 'y'.repeat(11900)}`;
    expect(chunkStagedDiff(small)).toHaveLength(1);
  });

  it('packs hunks greedily in order and never revisits a part', () => {
    // 7000 + 7000 would pass; 3000 fits after the second; the 1000 after it too.
    const chunks = chunkStagedDiff(sectionOf('g.ts', [7000, 7000, 3000, 1000]));
    expect(chunks).toHaveLength(2);
    expect(chunks[0].patch.match(/@@ -/g)).toHaveLength(1);
    expect(chunks[1].patch.match(/@@ -/g)).toHaveLength(3);
    for (const c of chunks) expect(c.patch.length).toBeLessThanOrEqual(12000);
  });
});

describe('added lines and snapping', () => {
  it('numbers added lines on the new side, skipping removed lines and notes', () => {
    const diff = `${header('a.ts')}\n@@ -1,4 +1,5 @@\n ctx\n-old\n+new1\n+new2\n ctx\n\\ No newline at end of file\n+tail\n@@ bad header\n+ignored\n`;
    expect([...addedLinesByFile(diff).get('a.ts')!]).toEqual([2, 3, 5]);
  });

  it.each([
    [new Set([4, 16]), 10, 4],
    [new Set([4, 16]), 11, 16],
    [new Set([4, 16]), 4, 4],
    [new Set<number>(), 10, 10],
    [undefined, 10, 10],
  ])('%o line %d → %d', (set, line, snapped) => expect(snapToAddedLine(set, line)).toBe(snapped));
});

describe('what a review of a cut staged diff covers', () => {
  const section = (path: string) => `diff --git a/${path} b/${path}\n--- a/${path}\n+++ b/${path}\n@@ -1 +1 @@\n-a\n+b\n`;
  const cut = (text: string) => `${text}${DIFF_CUT_MARK}`;
  const staged = ['a.ts', 'b.ts', 'c.ts', 'd.ts'];

  it.each([
    ['a whole diff', section('a.ts') + section('b.ts'), staged, null],
    ['a cut inside the second file', cut(section('a.ts') + section('b.ts').slice(0, 30)), staged, { whole: 1, partial: 'b.ts', leftOut: ['c.ts', 'd.ts'], staged: 4 }],
    // The cut may fall right after a file: it cannot be told from a cut inside it.
    ['a cut between two files', cut(section('a.ts') + section('b.ts')), staged, { whole: 1, partial: 'b.ts', leftOut: ['c.ts', 'd.ts'], staged: 4 }],
    ['a cut inside the first file', cut(section('a.ts').slice(0, 40)), staged, { whole: 0, partial: 'a.ts', leftOut: ['b.ts', 'c.ts', 'd.ts'], staged: 4 }],
    ['an unreadable staged list', cut(section('a.ts') + section('b.ts')), null, { whole: 1, partial: 'b.ts', leftOut: [], staged: null }],
  ] as const)('%s', (_name, diff, paths, expected) => {
    expect(reviewCoverage(diff, paths)).toEqual(expected);
  });

  it('says how much was read and names what was not', () => {
    const leftOut = Array.from({ length: 25 }, (_, i) => `f${i}.ts`);
    const c = { whole: 1290, partial: 'big.ts', leftOut, staged: 1316 };
    expect(coverageText(c).split('\n')).toEqual([
      'Partial review: the staged diff is cut at 200 KiB \u2014 only 1290 of 1316 staged files and part of big.ts reach the model; 25 files not reviewed.',
      `Left out: ${leftOut.slice(0, 20).join(', ')}, and 5 more.`,
    ]);
    expect(coverageText({ whole: 1, partial: null, leftOut: ['x.ts'], staged: 2 })).toBe(
      'Partial review: the staged diff is cut at 200 KiB \u2014 only 1 of 2 staged files reach the model; 1 file not reviewed.\nLeft out: x.ts.',
    );
    expect(coverageText({ whole: 3, partial: 'y.ts', leftOut: [], staged: null })).toBe(
      'Partial review: the staged diff is cut at 200 KiB \u2014 only 3 files and part of y.ts reach the model; the rest of the staged diff is not reviewed.',
    );
  });
});

describe('the file a section names, as the back end writes odd names', () => {
  // Sections as the staged diff writes them: a quoted name (non-ASCII, a tab, a byte that is not
  // UTF-8), a deletion, a folder name holding " b/".
  const added = (q: (side: string) => string) => `diff --git ${q('a/')} ${q('b/')}\n--- /dev/null\n+++ ${q('b/')}\n@@ -0,0 +1 @@\n+x\n`;
  const quoted = (name: string) => (side: string) => `"${side}${name}"`;
  const plain = (name: string) => (side: string) => `${side}${name}`;
  const deleted = (name: string) => `diff --git a/${name} b/${name}\n--- a/${name}\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n`;

  it.each([
    ['non-ASCII', added(quoted('\\303\\274ber.md')), '\u00fcber.md'],
    ['a tab and a quote', added(quoted('tab\\there \\"q\\".txt')), 'tab\there "q".txt'],
    ['a byte that is not UTF-8', added(quoted('caf\\351.txt')), 'caf\ufffd.txt'],
    ['a space', added(plain('with space.md')), 'with space.md'],
    ['a deleted file in a folder named "gone b"', deleted('gone b/file.txt'), 'gone b/file.txt'],
    ['a binary file', 'diff --git "a/\\303\\274.png" "b/\\303\\274.png"\nindex 1..2 100644\nBinary files "a/\\303\\274.png" and "b/\\303\\274.png" differ\n', '\u00fc.png'],
  ])('%s', (_n, section, path) => {
    expect(splitPatchByFile(section).map((s) => s.path)).toEqual([path]);
    // A cut diff counts the file as read, not as left out.
    expect(reviewCoverage(section + added(plain('z.ts')) + DIFF_CUT_MARK, [path, 'z.ts', 'y.ts'])).toEqual({ whole: 1, partial: 'z.ts', leftOut: ['y.ts'], staged: 3 });
  });
});
