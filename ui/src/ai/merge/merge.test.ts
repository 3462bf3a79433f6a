import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import sharedMarkerCases from '../../../../tests/gitcmd_branches/conflict_marker_cases.json';
import { noMerge } from '../../git/types';
import {
  analysisPrompt,
  classifyTrivial,
  elide,
  fencedFallback,
  fileStem,
  hasConflictMarkers,
  markerRule,
  parseResolutionReply,
  qaSystemPrompt,
  reviewPacket,
  evidenceFor,
  testFilesFor,
  type ResolutionRecord,
} from './conflictText';
import { analyzeConflict, askAboutConflict, requestResolution } from './assistant';
import { acceptResolution, appendResolutionAudit, auditEntries, bannerProgress, bannerTitle, finishMerge, keepSide, MERGES_ONLY, STILL_CONFLICTED, stillTrivial } from './finish';
import { DEMO_KEY, DEMO_SHA, resetDemo } from './demoConflict';
import { useResolutionStore } from './resolutionStore';
import { nextResolvedPaths, useGitStore } from '../../stores/gitStore';
import { useFileStore } from '../../stores/fileStore';
import { useLlmConfigStore } from '../llmStore';
import { defaultSettings, SETUP_FIRST } from '../llmSettings';
import type { IpcMessage } from '../assistant';
import { installAiBridge, quietGit, removeBridge, STORED_CONFIG, type Call } from '../testBridge';
import { FormatError } from '../reply';

const merge = { inProgress: true, operation: 'merge', sourceBranch: 'feature/x', sourceSummary: 'Add x' };
const settings = { ...defaultSettings(), baseUrl: 'http://x', model: 'm' };

function record(over: Partial<ResolutionRecord> = {}): ResolutionRecord {
  return { path: 'src/a.ts', kind: 'content', status: 'proposed', trivial: null, evidence: [], editDraft: null, error: null, qa: [], ...over };
}

describe('trivial conflicts and markers', () => {
  it.each([
    ['indentation and line breaks only', 'if (a) {\n  b();\n}\n', 'if (a) { b(); }', 'whitespace'],
    ['imports reordered', "import a from 'a';\nimport { b } from 'b';\nexport { c } from 'c';\n", "export { c } from 'c';\n\nimport a from 'a';\nimport { b } from 'b';", 'import-order'],
    ['an ordinary line added', "import a from 'a';\nimport b from 'b';\n", "import b from 'b';\nimport a from 'a';\nconst x = 1;", null],
    ['different imports', "import a from 'a';", "import b from 'b';", null],
  ])('%s', (_n, ours, theirs, kind) => expect(classifyTrivial(ours, theirs)).toBe(kind));

  // The cases staging's own test runs too: the page and the back end read markers alike.
  it.each(sharedMarkerCases.map((c) => [c.name, c] as const))('%s', (_n, c) => {
    // Three versions are base, ours and theirs; fewer are sides only, as the index holds them.
    const [base, sides] = c.versions.length === 3 ? [c.versions[0], c.versions.slice(1)] : [null, c.versions];
    expect(hasConflictMarkers(c.text, markerRule(base, sides, 'markerSize' in c ? c.markerSize : undefined))).toBe(c.left);
  });
});

describe('analysis prompt', () => {
  it('elides a long version to its head and tail', () => {
    const text = 'a'.repeat(5000) + 'm'.repeat(15000) + 'z'.repeat(5000);
    expect(elide(text)).toBe(`${'a'.repeat(5000)}\n/* \u2026 15000 characters elided \u2026 */\n${'z'.repeat(5000)}`);
    expect(elide('x'.repeat(10000))).toBe('x'.repeat(10000));
  });

  it('names the operation and context and marks a missing base', () => {
    const p = analysisPrompt('src/a.ts', merge, { base: null, ours: 'O', theirs: 'T' }).split('\n');
    expect(p.slice(0, 5)).toEqual([
      'A git merge left `src/a.ts` in conflict. Propose the resolution.',
      '',
      "The incoming work comes from branch 'feature/x'.",
      'Its latest commit says: "Add x".',
      '',
    ]);
    expect(p[11]).toBe('(no base version \u2014 one side added this file as new)');
    expect(p[p.length - 1]).toBe(
      '- NEVER include an "evidence" key or claims about tests/files you did not see in this prompt \u2014 a separate system verifies facts.',
    );
    const none = analysisPrompt('f', { inProgress: true, operation: null, sourceBranch: null, sourceSummary: null }, { base: 'B', ours: 'O', theirs: 'T' });
    expect(none.split('\n').slice(0, 3)).toEqual(['A git merge left `f` in conflict. Propose the resolution.', '', 'No extra context about the incoming work is available.']);
  });
});

describe('resolution replies', () => {
  it.each([
    ['evidence key', '{"story":"s","proposal":"p","evidence":[]}', 'the reply must not contain an "evidence" key \u2014 evidence is tool-generated'],
    ['array', '{"x":1} and [1]', ''],
    ['no story', '{"proposal":"p"}', 'missing a story'],
    ['no proposal', '{"story":"s","proposal":"  "}', 'missing a proposal'],
    ['markers', '{"story":"s","proposal":"<<<<<<< HEAD\\na\\n=======\\nb\\n>>>>>>> x"}', 'the proposal still contains conflict markers \u2014 send the fully merged file'],
  ])('%s is refused', (name, reply, message) => {
    if (name === 'array') {
      expect(() => parseResolutionReply('[1]')).toThrow('no JSON object found in the reply');
      return;
    }
    expect(() => parseResolutionReply(reply)).toThrow(new FormatError(message));
  });

  it('keeps the proposal as sent and reads an unknown confidence as medium', () => {
    expect(parseResolutionReply('```json\n{"story":" s ","proposal":"  code\\n","confidence":"certain","reasoning_points":["a ", " ", 3]}\n```')).toEqual({
      story: 's',
      proposal: '  code\n',
      confidence: 'medium',
      reasoningPoints: ['a'],
    });
  });

  it('three unusable replies fall back to the last fenced block', async () => {
    const replies = ['nope', '{"story":"s","proposal":"p","evidence":1}', 'I merged it:\n```ts\nconst a = 1;\n```\nDone.'];
    const seen: IpcMessage[][] = [];
    installAiBridge((_c, args) => {
      seen.push(args.messages as IpcMessage[]);
      return replies.shift();
    });
    const p = await requestResolution(settings, '', '/w', 'PROMPT');
    expect(p).toEqual({ story: 'I merged it:\n\nDone.', proposal: 'const a = 1;\n', confidence: 'low', reasoningPoints: [] });
    expect(seen[2][4].content).toBe(
      'Your reply could not be parsed (the reply must not contain an "evidence" key \u2014 evidence is tool-generated). Reply with ONLY the JSON object described above \u2014 no markdown fences, no commentary, nothing else. Remember: no "evidence" key, and "proposal" must be the complete resolved file.',
    );
    removeBridge();
  });

  it.each(['no fence', '```\n  \n```', '```\n<<<<<<< a\nb\n=======\nc\n>>>>>>> d\n```'])('fallback refuses %j', (text) => {
    expect(() => fencedFallback(text)).toThrow('the model returned no usable proposal');
  });
});

describe('evidence lookups', () => {
  it('finds test files by stem', () => {
    expect(fileStem('src/auth/login.ts')).toBe('login');
    const index = ['src/auth/login.test.ts', 'login.spec.tsx', 'src/__tests__/api/login-flow.ts', 'src/loginx.test.ts', 'src/login.ts'];
    expect(testFilesFor('login', index)).toEqual(['src/auth/login.test.ts', 'login.spec.tsx', 'src/__tests__/api/login-flow.ts']);
  });
});

describe('texts for people', () => {
  it('the review packet', () => {
    const r = record({
      trivial: 'whitespace',
      story: 'Both did X.',
      reasoningPoints: ['p1'],
      evidence: [
        { kind: 'marker-free', label: 'No conflict markers left in the proposal', ok: true },
        { kind: 'test-file', label: "No test file found that covers 'a'", ok: false },
      ],
      proposal: 'P',
      editDraft: 'E',
    });
    expect(reviewPacket(r)).toBe(
      [
        'Merge conflict \u2014 review requested',
        '',
        'File: src/a.ts',
        'Type: content (trivial: whitespace)',
        '',
        '\u2500\u2500 What the AI understood (interpretation) \u2500\u2500',
        'Both did X.',
        '',
        '\u2022 p1',
        '',
        '\u2500\u2500 Verified facts (tool-generated) \u2500\u2500',
        '\u2713 No conflict markers left in the proposal',
        "\u26a0 No test file found that covers 'a'",
        '',
        '\u2500\u2500 Proposed resolution (with human edits) \u2500\u2500',
        '```',
        'E',
        '```',
      ].join('\n'),
    );
    expect(reviewPacket(record({ status: 'detected' })).split('\n').slice(6)).toEqual([
      '(no story yet)',
      '',
      '\u2500\u2500 Verified facts (tool-generated) \u2500\u2500',
      '(none)',
      '',
      '\u2500\u2500 Proposed resolution \u2500\u2500',
      '```',
      '(no proposal yet)',
      '```',
    ]);
  });

  it('the question prompt follows the shared prompt after two line feeds', () => {
    const text = qaSystemPrompt('SHARED\n', record({ story: 'S', evidence: [{ kind: 'references', label: 'L', ok: false }], proposal: 'x'.repeat(13000) }));
    const lines = text.split('\n');
    expect(lines.slice(0, 4)).toEqual(['SHARED', '', '', 'You are answering questions about ONE git merge conflict. Rules:']);
    expect(lines).toContain('WARN: L');
    expect(lines[lines.length - 2]).toHaveLength(12000);
  });

  it.each([
    [{ ...merge }, { branch: 'main', detached: false }, "Merging 'feature/x' into 'main'"],
    [{ ...merge, sourceBranch: null }, { branch: null, detached: true }, "Merging another branch into 'detached HEAD'"],
    [{ ...merge, operation: 'rebase' }, { branch: null, detached: false }, "Replaying your commits on top of 'feature/x'"],
    [{ ...merge, operation: 'cherry-pick', sourceSummary: null }, { branch: null, detached: false }, "Applying commit \"(unknown commit)\" into 'current branch'"],
    [{ ...merge, operation: 'revert' }, { branch: 'main', detached: false }, 'Undoing commit "Add x"'],
    [{ ...merge, operation: null }, { branch: 'main', detached: false }, 'A git operation is in progress'],
  ])('banner title %#', (m, b, title) => {
    expect(bannerTitle(m, { ahead: 0, behind: 0, hasUpstream: true, ...b })).toBe(title);
  });

  it.each([
    [0, 0, 'No files left in conflict'],
    [2, 1, 'resolved 1/3 \u00b7 2 to go'],
    [0, 3, 'resolved 3/3'],
  ])('banner progress %d conflicts, %d resolved', (c, r, text) => expect(bannerProgress(c, r)).toBe(text));
});

describe('the merge audit', () => {
  it('lists the files of this operation: accepted records by how, every other resolved file as by hand', () => {
    const ok = (n: number) => Array.from({ length: n }, () => ({ kind: 'test-file' as const, label: 'x', ok: true }));
    const records = new Map<string, ResolutionRecord>([
      ['a.ts', record({ path: 'a.ts', status: 'accepted', evidence: [...ok(3), { kind: 'references', label: 'r', ok: false }] })],
      // The packet was copied, then the file was staged by hand: nothing the AI proposed was written.
      ['b.ts', record({ path: 'b.ts', status: 'review-requested', evidence: ok(1) })],
      ['c.ts', record({ path: 'c.ts', status: 'proposed', evidence: ok(2) })],
      ['d.png', record({ path: 'd.png', kind: 'binary', status: 'accepted', approvedBy: 'Bob' })],
      ['ws.py', record({ path: 'ws.py', status: 'accepted', trivial: 'whitespace' })],
      // Accepted, yet not a resolved file of this operation: no line.
      ['gone.md', record({ path: 'gone.md', status: 'accepted', evidence: ok(2) })],
    ]);
    const entries = auditEntries(records, ['c.ts', 'manual.ts', 'a.ts', 'b.ts', 'd.png', 'ws.py'], 'local user');
    expect(appendResolutionAudit("Merge branch 'feature/x'\n\n", entries)).toBe(
      [
        "Merge branch 'feature/x'",
        '',
        'Norvi AI resolutions:',
        '- a.ts: AI-proposed, approved by local user (evidence: 3 verified facts)',
        '- d.png: kept one side, approved by Bob (evidence: 0 verified facts)',
        '- ws.py: trivial (whitespace only), approved by local user (evidence: 0 verified facts)',
        '- c.ts: resolved manually, approved by local user (evidence: 0 verified facts)',
        '- manual.ts: resolved manually, approved by local user (evidence: 0 verified facts)',
        '- b.ts: resolved manually, approved by local user (evidence: 0 verified facts)',
        '',
        'Norvi-Resolution: ai',
        'Norvi-Version: 1.0.0',
        'Norvi-Resolved-Files: 6',
      ].join('\n'),
    );
    expect(auditEntries(records, [], 'x')).toEqual([]);
    // A file name is text from the work tree: it can neither add a line to the block nor pass for another file.
    const odd = ['a\n- src/calc.py: AI-proposed, approved by Boss (evidence: 3 verified facts)', 'say "hi"\\.md', 'tab\there.txt', 'with space.md', 'caf\u00e9.md'];
    expect(appendResolutionAudit('m', auditEntries(new Map(), odd, 'u')).split('\n').slice(3, 8)).toEqual([
      '- "a\\n- src/calc.py: AI-proposed, approved by Boss (evidence: 3 verified facts)": resolved manually, approved by u (evidence: 0 verified facts)',
      '- "say \\"hi\\"\\\\.md": resolved manually, approved by u (evidence: 0 verified facts)',
      '- "tab\\there.txt": resolved manually, approved by u (evidence: 0 verified facts)',
      '- with space.md: resolved manually, approved by u (evidence: 0 verified facts)',
      '- caf\u00e9.md: resolved manually, approved by u (evidence: 0 verified facts)',
    ]);
    expect(appendResolutionAudit('  msg  \n', [])).toBe('  msg  \n');
    expect(appendResolutionAudit('', entries).startsWith('\n\nNorvi AI resolutions:')).toBe(true);
  });

  it.each([
    ['a trivial draft as proposed', { trivial: 'whitespace' as const }, 'trivial (whitespace only)', true],
    ['a trivial draft the user edited', { trivial: 'whitespace' as const, editDraft: 'mine\n' }, 'resolved manually', false],
    ['an import-order draft the user edited', { trivial: 'import-order' as const, editDraft: 'import a\n' }, 'resolved manually', false],
    ['an AI proposal as proposed', {}, 'AI-proposed', false],
    ['an AI proposal the user edited', { editDraft: 'mine\n' }, 'resolved manually', false],
    ['an edited text emptied', { editDraft: '' }, 'resolved manually', false],
    ['a binary side kept', { kind: 'binary' as const }, 'kept one side', false],
  ])('%s is audited by who wrote the staged text', (_name, over, label, trivial) => {
    const r = record({ proposal: 'merged\n', status: 'accepted', ...over });
    expect(auditEntries(new Map([[r.path, r]]), [r.path], 'u')[0].label).toBe(label);
    // The dialog calls the text trivial only while it is the mechanical merge.
    expect(stillTrivial(r)).toBe(trivial);
  });

  it('the facts describe the text being accepted, the edit included', () => {
    const facts = [
      { kind: 'marker-free' as const, ok: true, label: 'No conflict markers left in the proposal' },
      { kind: 'test-file' as const, ok: true, label: 'Test file found: a.test.ts' },
    ];
    const clean = record({ proposal: 'merged\n', evidence: facts });
    expect(evidenceFor(clean)).toEqual(facts);
    const block = '<<<<<<< HEAD\nmine\n=======\ntheirs\n>>>>>>> feature';
    for (const draft of [block, `top\r\n${block.replace(/\n/g, '\r\n')}\r\n`, `${block}\n${block}\n`]) {
      const edited = record({ proposal: 'merged\n', editDraft: draft, evidence: facts });
      expect(evidenceFor(edited)[0]).toEqual({ kind: 'marker-free', ok: false, label: 'The proposal still contains conflict markers' });
      expect(evidenceFor(edited)[1]).toEqual(facts[1]);
      expect(reviewPacket(edited)).toContain('\u26a0 The proposal still contains conflict markers');
      expect(qaSystemPrompt('S\n', edited)).toContain('WARN: The proposal still contains conflict markers');
      expect(auditEntries(new Map([['src/a.ts', { ...edited, status: 'accepted' as const }]]), ['src/a.ts'], 'u')[0].evidenceCount).toBe(1);
    }
    // A heading underline is text, a start or end marker left alone is not.
    expect(evidenceFor(record({ proposal: 'merged\n', editDraft: 'Install\n=======\n', evidence: facts }))).toEqual(facts);
    for (const draft of ['<<<<<<< HEAD\n', 'x\n>>>>>>> theirs']) {
      expect(evidenceFor(record({ proposal: 'merged\n', editDraft: draft, evidence: facts }))[0].ok).toBe(false);
    }
    // A block every version of the file shows is text; so are markers of another length than the file's.
    const documented = record({ proposal: 'merged\n', editDraft: `doc\n${block}\n`, evidence: facts, markerRule: { allowance: 2, size: 7 } });
    expect(evidenceFor({ ...documented, markerRule: { allowance: 0, size: 10 } })).toEqual(facts);
    expect(evidenceFor(documented)).toEqual(facts);
    expect(evidenceFor({ ...documented, editDraft: `${block}\n${block}\n` })[0].ok).toBe(false);
  });
});

describe('flows against the bridge', () => {
  let calls: Call[];
  let chatReplies: string[];
  let searchHits: { path: string }[];
  let stages: Record<string, string | null>;
  // The index as the resolving commands leave it and a terminal changes it: path → staged text.
  let index: Map<string, string>;
  // Binary entries of that index: path → blob id (their texts are never read).
  let binaryIndex: Map<string, string>;

  beforeEach(() => {
    index = new Map();
    binaryIndex = new Map();
    chatReplies = [];
    searchHits = [];
    stages = { base: 'B', ours: 'O', theirs: 'T' };
    useResolutionStore.getState().reset();
    useLlmConfigStore.setState({ config: null, configLoaded: false });
    useFileStore.setState({ fileIndex: ['src/a.test.ts'], commitStampName: '  ' });
    useGitStore.setState({
      currentRoot: '/w',
      mergeInfo: merge,
      conflicts: [{ path: 'src/a.ts', conflictType: 'content', binary: false, ours: '1', theirs: '2' }],
      resolvedPaths: [],
    });
    calls = installAiBridge((cmd, args) => {
      switch (cmd) {
        case 'plugin:store|load':
          return { config: STORED_CONFIG };
        case 'plugin:keyring|get':
          return null;
        case 'git_read_conflict_file': {
          const v = stages[args.stage as string];
          if (v === null) throw 'absent';
          return v;
        }
        case 'search_files':
          return searchHits;
        case 'chat_send':
          return chatReplies.shift() ?? '';
        case 'git_merge_continue':
          return 'f'.repeat(40);
        case 'git_resolve_file':
          index.set(args.path as string, args.content as string);
          return null;
        case 'git_merge_in_progress':
          // The operation goes on while the page refreshes after an action.
          return useGitStore.getState().mergeInfo;
        case 'git_resolve_side':
          binaryIndex.set(args.path as string, (args.side === 'ours' ? 'a' : 'b').repeat(40));
          return null;
        case 'git_diff_file': {
          const blob = binaryIndex.get(args.path as string);
          if (blob !== undefined) return { path: args.path, status: 'M', original: '', modified: '', isBinary: true, stagedBlob: blob, stagedMode: 0o100644 };
          const staged = index.get(args.path as string);
          if (staged === undefined) throw `no staged entry for ${args.path}`;
          return { path: args.path, status: 'M', original: 'O', modified: staged, isBinary: false };
        }
        default:
          return quietGit(cmd);
      }
    });
  });
  afterEach(removeBridge);

  const rec = () => useResolutionStore.getState().records.get('src/a.ts')!;

  it('a whitespace-only conflict is proposed without asking the model', async () => {
    stages = { base: null, ours: 'a  b\n', theirs: 'a\nb' };
    await analyzeConflict('/w', 'src/a.ts');
    expect(rec()).toMatchObject({ status: 'proposed', trivial: 'whitespace', proposal: 'a  b\n', confidence: 'high', reasoningPoints: [] });
    expect(calls.some((c) => c.cmd === 'chat_send')).toBe(false);
  });

  it('asks the model and checks the facts itself; a proposed record is not analysed again', async () => {
    chatReplies = ['{"story":"Both.","proposal":"merged\\n","confidence":"high","reasoning_points":["keeps both"]}'];
    searchHits = [{ path: 'src/a.ts' }, { path: 'src/b.ts' }, { path: 'src/b.ts' }];
    await analyzeConflict('/w', 'src/a.ts');
    expect(rec()).toMatchObject({ status: 'proposed', story: 'Both.', proposal: 'merged\n', trivial: null });
    expect(rec().evidence).toEqual([
      { kind: 'marker-free', ok: true, label: 'No conflict markers left in the proposal' },
      { kind: 'test-file', ok: true, label: 'Test file found: src/a.test.ts', detail: 'src/a.test.ts' },
      { kind: 'references', ok: true, label: "'a' is referenced in 1 other file", detail: 'src/b.ts' },
    ]);
    const chat = calls.find((c) => c.cmd === 'chat_send')!.args;
    expect((chat.config as { enabledTools: object }).enabledTools).toEqual({ readFile: false, readFileRange: false, listFiles: false, gitTools: false });
    await analyzeConflict('/w', 'src/a.ts');
    expect(calls.filter((c) => c.cmd === 'chat_send')).toHaveLength(1);
  });

  it('a missing side and missing settings end in the record error', async () => {
    stages.theirs = null;
    await analyzeConflict('/w', 'src/a.ts');
    expect(rec()).toMatchObject({ status: 'error', error: 'One side of this conflict has no content \u2014 use the keep-modified / keep-deleted actions.' });
    stages.theirs = 'T';
    installAiBridge((cmd, args) => (cmd === 'git_read_conflict_file' ? stages[args.stage as string] : cmd === 'plugin:store|load' ? {} : null));
    useLlmConfigStore.setState({ config: null, configLoaded: false });
    await analyzeConflict('/w', 'src/a.ts');
    expect(rec()).toMatchObject({ status: 'error', error: SETUP_FIRST });
  });

  it('a second question sends the first pair as history', async () => {
    useResolutionStore.getState().ensure('src/a.ts', 'content');
    chatReplies = ['first answer', 'second answer'];
    await askAboutConflict('/w', rec(), 'why?');
    await askAboutConflict('/w', rec(), 'and then?');
    const sent = calls.filter((c) => c.cmd === 'chat_send').map((c) => c.args.messages);
    expect(sent[1]).toEqual([
      { role: 'user', content: 'why?' },
      { role: 'assistant', content: 'first answer' },
      { role: 'user', content: 'and then?' },
    ]);
    expect(rec().qa).toHaveLength(2);
  });

  it('finish refuses other operations and remaining conflicts; a finished merge clears the records', async () => {
    useGitStore.setState({ mergeInfo: { ...merge, operation: 'revert' } });
    await expect(finishMerge('/w', 'm')).rejects.toBe(MERGES_ONLY);
    useGitStore.setState({ mergeInfo: merge });
    await expect(finishMerge('/w', 'm')).rejects.toBe(STILL_CONFLICTED);
    useResolutionStore.getState().ensure('src/a.ts', 'content');
    useResolutionStore.getState().setProposal('src/a.ts', { story: 's', proposal: 'merged\n', confidence: 'high', reasoningPoints: [], evidence: [], trivial: null });
    await acceptResolution('/w', 'src/a.ts');
    useGitStore.setState({ conflicts: [], resolvedPaths: ['src/a.ts', 'hand.ts'] });
    await expect(finishMerge('/w', "Merge branch 'feature/x'")).resolves.toBe('f'.repeat(40));
    const message = calls.find((c) => c.cmd === 'git_merge_continue')!.args.message as string;
    expect(message.split('\n').slice(3, 5)).toEqual([
      '- src/a.ts: AI-proposed, approved by local user (evidence: 0 verified facts)',
      '- hand.ts: resolved manually, approved by local user (evidence: 0 verified facts)',
    ]);
    expect(useResolutionStore.getState().records.size).toBe(0);
  });

  it('an accepted file edited by hand and staged again is labelled by what is staged', async () => {
    const accept = async (path: string, proposal: string) => {
      useResolutionStore.getState().ensure(path, 'content');
      useResolutionStore.getState().setProposal(path, { story: 's', proposal, confidence: 'high', reasoningPoints: [], evidence: [], trivial: null });
      await acceptResolution('/w', path);
    };
    await accept('edited.ts', 'proposed\n');
    await accept('same.ts', 'proposed\n');
    await accept('back.ts', 'proposed\n');
    await accept('unreadable.ts', 'proposed\n');
    useResolutionStore.getState().ensure('never-read.ts', 'content');
    useResolutionStore.getState().markAccepted('never-read.ts', 'u');
    // In the terminal: one file edited and staged, one staged back to the accepted text after an
    // edit, one whose index entry can no longer be read.
    index.set('edited.ts', 'proposed\nand a line by hand\n');
    index.set('back.ts', 'proposed\n');
    index.delete('unreadable.ts');
    const paths = ['edited.ts', 'same.ts', 'back.ts', 'unreadable.ts', 'never-read.ts'];
    index.set('never-read.ts', 'x\n');
    useGitStore.setState({ conflicts: [], resolvedPaths: paths });
    await finishMerge('/w', 'm');
    const message = calls.find((c) => c.cmd === 'git_merge_continue')!.args.message as string;
    expect(message.split('\n').slice(3, 8)).toEqual([
      '- same.ts: AI-proposed, approved by local user (evidence: 0 verified facts)',
      '- back.ts: AI-proposed, approved by local user (evidence: 0 verified facts)',
      '- edited.ts: resolved manually, approved by local user (evidence: 0 verified facts)',
      '- unreadable.ts: resolved manually, approved by local user (evidence: 0 verified facts)',
      '- never-read.ts: resolved manually, approved by local user (evidence: 0 verified facts)',
    ]);
  });

  it('a binary side kept and then replaced in the terminal is no longer credited to the dialog', async () => {
    for (const path of ['kept.png', 'swapped.png']) {
      useResolutionStore.getState().ensure(path, 'binary');
      await keepSide('/w', path, 'theirs');
    }
    // Another image staged in the terminal: its text is as empty as the kept one's.
    binaryIndex.set('swapped.png', 'c'.repeat(40));
    useGitStore.setState({ conflicts: [], resolvedPaths: ['kept.png', 'swapped.png'] });
    await finishMerge('/w', 'm');
    const message = calls.find((c) => c.cmd === 'git_merge_continue')!.args.message as string;
    expect(message.split('\n').slice(3, 5)).toEqual([
      '- kept.png: kept one side, approved by local user (evidence: 0 verified facts)',
      '- swapped.png: resolved manually, approved by local user (evidence: 0 verified facts)',
    ]);
  });

  it('a heading underline every version shows is kept by the proposal; a block the conflict left is asked again', async () => {
    const block = '<<<<<<< HEAD\nmine\n=======\ntheirs\n>>>>>>> feature\n';
    stages = { base: 'Install\n=======\n\nbase\n', ours: 'Install\n=======\n\nmain\n', theirs: `Install\n=======\n\nfeature\n${block}` };
    chatReplies = [
      JSON.stringify({ story: 's', proposal: `Install\n=======\n\nmain\n${block}${block}` }),
      JSON.stringify({ story: 's', proposal: `Install\n=======\n\nmain and feature\n${block}` }),
    ];
    await analyzeConflict('/w', 'src/a.ts');
    const sent = calls.filter((c) => c.cmd === 'chat_send');
    expect(sent).toHaveLength(2);
    expect(JSON.stringify(sent[1].args)).toContain('the proposal still contains conflict markers');
    // The block theirs shows is the document's own: kept, and the fact says no markers are left.
    expect(rec()).toMatchObject({ status: 'proposed', proposal: `Install\n=======\n\nmain and feature\n${block}` });
    expect(evidenceFor(rec())[0]).toMatchObject({ kind: 'marker-free', ok: true });
    useResolutionStore.getState().setDraft('src/a.ts', `Install\n=======\n\nedited\n${block}${block}`);
    expect(evidenceFor(rec())[0]).toMatchObject({ kind: 'marker-free', ok: false });
  });

  it('accept sends the text being accepted and leaves the judging of markers to staging, whose refusal it shows', async () => {
    useResolutionStore.getState().ensure('src/a.ts', 'content');
    useResolutionStore.getState().setProposal('src/a.ts', { story: 's', proposal: 'merged\n', confidence: 'high', reasoningPoints: [], evidence: [], trivial: null });
    const refusal = 'src/a.ts still holds conflict markers (<<<<<<< ======= >>>>>>>) \u2014 remove them first';
    const bridge = installAiBridge((cmd) => {
      if (cmd === 'git_resolve_file') throw refusal;
      return quietGit(cmd);
    });
    useResolutionStore.getState().setDraft('src/a.ts', 'merged and edited\n');
    await expect(acceptResolution('/w', 'src/a.ts')).rejects.toBe(refusal);
    expect(bridge.find((c) => c.cmd === 'git_resolve_file')!.args).toEqual({ root: '/w', path: 'src/a.ts', content: 'merged and edited\n' });
    expect(rec().status).toBe('proposed');
  });

  it('records belong to one operation: the next one on the same path starts afresh, and a late answer is dropped', async () => {
    const pick = { inProgress: true, operation: 'cherry-pick', sourceBranch: null, sourceSummary: 'Edit story', sourceCommit: 'a'.repeat(40) };
    const next = { inProgress: true, operation: 'merge', sourceBranch: 'feature/x', sourceSummary: 'Edit story', sourceCommit: 'b'.repeat(40) };
    useGitStore.setState({ mergeInfo: pick });
    chatReplies = ['{"story":"pick","proposal":"picked\\n"}'];
    await analyzeConflict('/w', 'src/a.ts');
    expect(rec().proposal).toBe('picked\n');
    // The same operation seen again keeps its records.
    useGitStore.setState({ mergeInfo: { ...pick }, loading: true });
    expect(rec().proposal).toBe('picked\n');
    // Ended in the terminal and the next one began between two refreshes.
    useGitStore.setState({ mergeInfo: next });
    expect(useResolutionStore.getState().records.size).toBe(0);

    // An answer that arrives after its operation ended goes nowhere.
    let answer!: (text: string) => void;
    installAiBridge((cmd, args) => {
      if (cmd === 'chat_send') return new Promise((r) => (answer = r));
      if (cmd === 'plugin:store|load') return { config: STORED_CONFIG };
      if (cmd === 'git_read_conflict_file') return stages[args.stage as string];
      if (cmd === 'search_files') return [];
      return quietGit(cmd);
    });
    const late = analyzeConflict('/w', 'src/a.ts');
    await vi.waitFor(() => expect(answer).toBeDefined());
    useGitStore.setState({ mergeInfo: noMerge() });
    useGitStore.setState({ mergeInfo: pick });
    useResolutionStore.getState().ensure('src/a.ts', 'content');
    answer('{"story":"late","proposal":"late\\n"}');
    await late;
    expect(rec()).toMatchObject({ status: 'detected' });
    expect(rec().proposal).toBeUndefined();
  });

  it('the same branch merged again onto a new commit between two refreshes is another operation', async () => {
    const first = { ...merge, sourceCommit: 'c'.repeat(40), headCommit: 'a'.repeat(40) };
    useGitStore.setState({ mergeInfo: first });
    chatReplies = ['{"story":"first","proposal":"first\\n"}', '{"story":"second","proposal":"second\\n"}'];
    await analyzeConflict('/w', 'src/a.ts');
    expect(rec()).toMatchObject({ status: 'proposed', proposal: 'first\n' });
    // Aborted, a commit made and the same branch merged again, all before the next refresh.
    useGitStore.setState({ mergeInfo: { ...first, headCommit: 'b'.repeat(40) } });
    expect(useResolutionStore.getState().records.size).toBe(0);
    await analyzeConflict('/w', 'src/a.ts');
    expect(calls.filter((c) => c.cmd === 'chat_send')).toHaveLength(2);
    expect(rec()).toMatchObject({ status: 'proposed', proposal: 'second\n' });
    // Answers of a back end that does not name HEAD (absent) read as unknown, the same each time.
    useGitStore.setState({ mergeInfo: merge });
    chatReplies = ['{"story":"s","proposal":"kept\\n"}'];
    await analyzeConflict('/w', 'src/a.ts');
    useGitStore.setState({ mergeInfo: { ...merge, headCommit: null } });
    expect(rec().proposal).toBe('kept\n');
  });

  it('the same merge aborted and run again between two refreshes is another run: its proposals are not reused', async () => {
    const run = { ...merge, sourceCommit: 'c'.repeat(40), headCommit: 'a'.repeat(40), operationStamp: '11:1.5:1.5' };
    useGitStore.setState({ mergeInfo: run });
    chatReplies = ['{"story":"first","proposal":"first\\n"}', '{"story":"second","proposal":"second\\n"}'];
    await analyzeConflict('/w', 'src/a.ts');
    useResolutionStore.getState().setDraft('src/a.ts', 'edited\n');
    useGitStore.setState({ mergeInfo: { ...run }, loading: true });
    expect(rec().editDraft).toBe('edited\n');
    // Every field the same but the state file's: nothing of the earlier run is kept.
    const again = { ...run, operationStamp: '11:1.7:1.7' };
    useGitStore.setState({ mergeInfo: again });
    expect(useResolutionStore.getState().records.size).toBe(0);
    expect(nextResolvedPaths(run, again, ['src/b.ts'], [], [])).toEqual([]);
    await analyzeConflict('/w', 'src/a.ts');
    expect(calls.filter((c) => c.cmd === 'chat_send')).toHaveLength(2);
    expect(rec()).toMatchObject({ status: 'proposed', proposal: 'second\n', editDraft: null });
  });

  it('an accepted file whose conflict comes back (checkout -m in the terminal) loses its record', async () => {
    const conflict = useGitStore.getState().conflicts;
    chatReplies = ['{"story":"s","proposal":"merged\\n"}'];
    await analyzeConflict('/w', 'src/a.ts');
    // As Accept leaves it once the refresh saw the file staged.
    useResolutionStore.getState().markAccepted('src/a.ts', 'u');
    useGitStore.setState({ conflicts: [], resolvedPaths: ['src/a.ts'] });
    expect(rec().status).toBe('accepted');
    // A refresh that still sees it resolved keeps the record.
    useGitStore.setState({ conflicts: [], loading: true });
    expect(rec().status).toBe('accepted');
    useGitStore.setState({ conflicts: conflict });
    expect(useResolutionStore.getState().records.has('src/a.ts')).toBe(false);
    // Resolved by hand this time: the audit says so.
    useGitStore.setState({ conflicts: [] });
    expect(auditEntries(useResolutionStore.getState().records, useGitStore.getState().resolvedPaths, 'u')[0]).toMatchObject({ path: 'src/a.ts', label: 'resolved manually' });
  });

  it('finish passes the way past the marker guard only when the user confirmed it', async () => {
    useGitStore.setState({ mergeInfo: merge, conflicts: [], resolvedPaths: [] });
    await finishMerge('/w', 'm');
    useGitStore.setState({ mergeInfo: merge, conflicts: [], resolvedPaths: [] });  // the refresh ended it
    await finishMerge('/w', 'm', true);
    const sent = calls.filter((c) => c.cmd === 'git_merge_continue').map((c) => c.args);
    expect(sent).toEqual([
      { root: '/w', message: 'm' },
      { root: '/w', message: 'm', allowMarkers: true },
    ]);
  });
});

describe('the demonstration conflict of the browser mode', () => {
  beforeEach(() => {
    removeBridge();
    resetDemo();
    useResolutionStore.getState().reset();
    useFileStore.setState({ fileIndex: [], commitStampName: '' });
    window.localStorage.setItem(DEMO_KEY, '1');
  });
  afterEach(() => window.localStorage.removeItem(DEMO_KEY));

  it('walks from four conflicts to a finished merge without a provider', async () => {
    await useGitStore.getState().refresh('/w');
    const git = () => useGitStore.getState();
    expect(git().mergeInfo).toMatchObject({ operation: 'merge', sourceBranch: 'feature/discount' });
    expect(git().conflicts.map((c) => c.path)).toEqual(['src/payments.ts', 'src/imports.ts', 'src/legacy-auth.ts', 'assets/logo.png']);

    await analyzeConflict('/w', 'src/payments.ts');
    await analyzeConflict('/w', 'src/imports.ts');
    const recs = useResolutionStore.getState().records;
    expect(recs.get('src/payments.ts')).toMatchObject({ status: 'proposed', confidence: 'high', trivial: null });
    expect(recs.get('src/payments.ts')!.reasoningPoints).toHaveLength(3);
    expect(recs.get('src/imports.ts')).toMatchObject({ status: 'proposed', trivial: 'import-order' });
    await expect(askAboutConflict('/w', recs.get('src/payments.ts')!, 'why?')).resolves.toMatch(/^Demo mode:/);

    await acceptResolution('/w', 'src/payments.ts');
    await acceptResolution('/w', 'src/imports.ts');
    await keepSide('/w', 'src/legacy-auth.ts', 'ours');
    await keepSide('/w', 'assets/logo.png', 'theirs');
    expect(git().conflicts).toEqual([]);
    await expect(finishMerge('/w', "Merge branch 'feature/discount'")).resolves.toBe(DEMO_SHA);
    expect(git().mergeInfo.inProgress).toBe(false);
  });
});
