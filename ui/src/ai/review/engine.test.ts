import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { requestFindings, runAutoReview, TooManyChunksError, NO_STAGED_FOR_REVIEW } from './engine';
import { useFindingsStore } from './findingsStore';
import { useLlmConfigStore } from '../llmStore';
import { defaultSettings, SETUP_FIRST } from '../llmSettings';
import type { IpcMessage } from '../assistant';
import { installAiBridge, removeBridge, STORED_CONFIG, type Call } from '../testBridge';

const settings = { ...defaultSettings(), baseUrl: 'http://x', model: 'm' };
const json = (...titles: [string, string?, number?][]) =>
  JSON.stringify({ findings: titles.map(([title, file, line]) => ({ category: 'bug', title, file, line })) });

function chatBridge(diff: string, answer: (messages: IpcMessage[]) => string | Promise<string>): Call[] {
  return installAiBridge(async (cmd, args) => {
    switch (cmd) {
      case 'plugin:store|load':
        return { config: STORED_CONFIG };
      case 'plugin:keyring|get':
        return null;
      case 'git_staged_diff':
        return diff;
      case 'chat_send':
        return answer(args.messages as IpcMessage[]);
      default:
        throw `Command ${cmd} not found`;
    }
  });
}

const chats = (calls: Call[]) => calls.filter((c) => c.cmd === 'chat_send').map((c) => c.args.messages as IpcMessage[]);

const fileDiff = (path: string, added: number[]) =>
  `diff --git a/${path} b/${path}\n--- a/${path}\n+++ b/${path}\n@@ -1,1 +${added[0]},${added.length} @@\n${added.map(() => '+x').join('\n')}\n`;

beforeEach(() => {
  useLlmConfigStore.setState({ config: null, configLoaded: false });
  useFindingsStore.setState({ findings: [], running: false, phase: null, error: null, session: 0 });
});
afterEach(removeBridge);

describe('requestFindings', () => {
  it('repeats an unusable reply twice with the reason, then reads tagged lines', async () => {
    const replies = ['{"findings":[{"category":"bug","title":"a"},{"category":"risk","title":"b"},{"category":"style","title":"c"}]}', 'still no json', '- [bug] Crash when list empty\n- [review] Pick the retry count\n- summary: done'];
    const calls = chatBridge('', () => replies.shift()!);
    const found = await requestFindings(settings, 'SYS', '/w', 'PROMPT');
    expect(found).toEqual([
      { category: 'bug', title: 'Crash when list empty' },
      { category: 'human-review', title: 'Pick the retry count' },
    ]);
    const sent = chats(calls);
    expect(sent).toHaveLength(3);
    expect(sent[1][2].content).toBe(
      'Your reply could not be parsed (findings[2] has an invalid category). Reply with ONLY the JSON object described above \u2014 no markdown fences, no commentary, nothing else.',
    );
    expect(sent[2]).toHaveLength(5);
    expect(sent[2][4].content).toContain('\n\nIf you still cannot produce valid JSON, reply with one finding per line instead');
    expect(sent[2][3]).toEqual({ role: 'assistant', content: 'still no json' });
  });

  it('three unusable replies without lines fail with the last parse error', async () => {
    chatBridge('', () => 'nope');
    await expect(requestFindings(settings, '', '/w', 'P')).rejects.toMatchObject({ name: 'FormatError', message: 'no JSON object found in the reply' });
  });

  it('a rejected request is not repeated', async () => {
    const calls = chatBridge('', () => {
      throw 'LLM request failed (check your API key in Settings)';
    });
    await expect(requestFindings(settings, '', '/w', 'P')).rejects.toBe('LLM request failed (check your API key in Settings)');
    expect(chats(calls)).toHaveLength(1);
  });
});

describe('runAutoReview', () => {
  it('refuses before the run: no settings, nothing staged, too many chunks', async () => {
    installAiBridge((cmd) => (cmd === 'plugin:store|load' ? {} : null));
    await expect(runAutoReview('/w')).rejects.toBe(SETUP_FIRST);

    useLlmConfigStore.setState({ config: null, configLoaded: false });
    chatBridge(' \n', () => '');
    await expect(runAutoReview('/w')).rejects.toBe(NO_STAGED_FOR_REVIEW);

    const many = Array.from({ length: 21 }, (_, i) => fileDiff(`f${i}.ts`, [1])).join('');
    const calls = chatBridge(many, () => json());
    useFindingsStore.setState({ findings: [{ category: 'bug', title: 'kept', id: 'x', done: false }] });
    const refusal = await runAutoReview('/w').catch((e) => e);
    expect(refusal).toBeInstanceOf(TooManyChunksError);
    expect(refusal.chunks).toBe(21);
    expect(refusal.message).toBe(
      'This staged diff splits into 21 AI review chunks (cap: 20) \u2014 roughly 23 model requests. Re-run from the findings panel to confirm and review anyway.',
    );
    expect(useFindingsStore.getState().findings).toHaveLength(1);
    expect(useFindingsStore.getState().session).toBe(0);
    expect(chats(calls)).toHaveLength(0);

    await runAutoReview('/w', { allowManyChunks: true });
    expect(chats(calls)).toHaveLength(21);
  });

  it('a cut staged diff is never reviewed as a whole one: the refusal and the run name what is left out', async () => {
    const cutDiff = Array.from({ length: 21 }, (_, i) => fileDiff(`f${i}.ts`, [1])).join('') + '\n[diff truncated]\n';
    const staged = [...Array.from({ length: 21 }, (_, i) => `f${i}.ts`), 'late/one.ts', 'late/two.ts'];
    const calls = installAiBridge((cmd) => {
      switch (cmd) {
        case 'plugin:store|load':
          return { config: STORED_CONFIG };
        case 'git_staged_diff':
          return cutDiff;
        case 'git_diff_summary':
          return { staged: staged.map((path) => ({ path, status: 'M', additions: 1, deletions: 0 })), unstaged: [] };
        case 'chat_send':
          return json();
        default:
          return null;
      }
    });
    const refusal = await runAutoReview('/w').catch((e) => e);
    expect(refusal).toBeInstanceOf(TooManyChunksError);
    expect(refusal.message.split('\n').slice(1)).toEqual([
      'Partial review: the staged diff is cut at 200 KiB \u2014 only 20 of 23 staged files and part of f20.ts reach the model; 2 files not reviewed.',
      'Left out: late/one.ts, late/two.ts.',
    ]);
    await runAutoReview('/w', { allowManyChunks: true });
    expect(useFindingsStore.getState()).toMatchObject({ running: false, coverage: { whole: 20, partial: 'f20.ts', leftOut: ['late/one.ts', 'late/two.ts'], staged: 23 } });
    expect(chats(calls)).toHaveLength(21);
    // A whole diff clears what the last run said.
    chatBridge(fileDiff('a.ts', [1]), () => json());
    await runAutoReview('/w');
    expect(useFindingsStore.getState().coverage).toBeNull();
  });

  it('runs the chunks, snaps lines, then the critic and synthesis passes replace the list', async () => {
    const diff = fileDiff('a.ts', [4, 5]) + fileDiff('b.ts', [16]);
    const calls = chatBridge(diff, (m) => {
      const first = m[0].content;
      if (first.startsWith('You are reviewing')) {
        return first.includes('file `a.ts`') ? json(['Null deref', 'a.ts', 9], ['null  DEREF!', 'a.ts', 9]) : json(['Other', 'b.ts', 1]);
      }
      if (first.startsWith('A chunk-by-chunk review of a staged diff')) return json(['Null deref', 'a.ts', 5]);
      return json(['Null deref', 'a.ts', 5], ['Caller not updated', 'b.ts', 30]);
    });
    await runAutoReview('/w');
    const sent = chats(calls);
    expect(sent.map((m) => m[0].content.split('\n')[0])).toEqual([
      'You are reviewing a staged git diff, chunk 1 of 2.',
      'You are reviewing a staged git diff, chunk 2 of 2.',
      'A chunk-by-chunk review of a staged diff produced these findings:',
      'A chunk-by-chunk review produced these findings:',
    ]);
    expect(sent[0][0].content.split('\n')[2]).toBe('All changed files in this commit: a.ts, b.ts');
    // The critic sees the chunk findings snapped and de-duplicated.
    expect(sent[2][0].content).toContain('"line": 5');
    expect(sent[2][0].content).not.toContain('null  DEREF');
    expect(sent[3][0].content).toContain('Changed files: a.ts, b.ts');
    const s = useFindingsStore.getState();
    expect(s.findings.map((f) => [f.title, f.line])).toEqual([
      ['Null deref', 5],
      ['Caller not updated', 16],
    ]);
    expect(s).toMatchObject({ running: false, phase: null, error: null });
    const chat = calls.find((c) => c.cmd === 'chat_send')!.args;
    expect((chat.config as { enabledTools: object }).enabledTools).toEqual({ readFile: false, readFileRange: false, listFiles: false, gitTools: false });
    expect((chat.systemPrompt as string).split('\n')[7]).toMatch(/^Always answer in English/);
  });

  it('an empty critic list empties the panel and the synthesis still runs', async () => {
    const calls = chatBridge(fileDiff('a.ts', [1]), (m) => {
      const first = m[0].content;
      if (first.startsWith('You are reviewing')) return json(['Something wrong', 'a.ts', 1]);
      if (first.startsWith('A chunk-by-chunk review of')) return json();
      expect(first).toContain('"findings": []');
      return json();
    });
    await runAutoReview('/w');
    expect(chats(calls)).toHaveLength(3);
    expect(useFindingsStore.getState().findings).toEqual([]);
  });

  it('cancelling during the critic pass keeps the chunk findings and shows no phase', async () => {
    let release: (v: string) => void = () => {};
    chatBridge(fileDiff('a.ts', [1]), (m) => {
      if (m[0].content.startsWith('You are reviewing')) return json(['Chunk finding', 'a.ts', 1]);
      return new Promise<string>((r) => (release = r));
    });
    const run = runAutoReview('/w');
    await vi_waitFor(() => useFindingsStore.getState().phase === 'critic pass');
    useFindingsStore.getState().cancel();
    release(json());
    await run;
    const s = useFindingsStore.getState();
    expect(s.findings.map((f) => f.title)).toEqual(['Chunk finding']);
    expect(s).toMatchObject({ running: false, phase: null, error: null });
  });

  it('a rejected request ends the run with its text and keeps earlier findings', async () => {
    chatBridge(fileDiff('a.ts', [1]) + fileDiff('b.ts', [1]), (m) => {
      if (m[0].content.includes('file `a.ts`')) return json(['First file issue', 'a.ts', 1]);
      throw 'HTTP 500';
    });
    await runAutoReview('/w');
    const s = useFindingsStore.getState();
    expect(s.findings.map((f) => f.title)).toEqual(['First file issue']);
    expect(s).toMatchObject({ running: false, error: 'HTTP 500' });
  });
});

async function vi_waitFor(cond: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !cond(); i++) await new Promise((r) => setTimeout(r, 1));
  expect(cond()).toBe(true);
}

describe('FindingsStore', () => {
  it('ignores writes of old runs and empty additions', () => {
    const st = useFindingsStore.getState();
    const run = st.begin();
    st.addFindings(run, []);
    st.addFindings(run - 1, [{ category: 'bug', title: 'old' }]);
    st.finish(run - 1, 'old error');
    expect(useFindingsStore.getState()).toMatchObject({ findings: [], running: true, error: null });
    st.addFindings(run, [{ category: 'risk', title: 'new' }]);
    const f = useFindingsStore.getState().findings[0];
    expect(f.id).toMatch(/^finding-\d+-\d+$/);
    expect(f.done).toBe(false);
    st.toggleDone(f.id);
    expect(useFindingsStore.getState().findings[0].done).toBe(true);
    st.cancel();
    st.finish(run, 'late');
    expect(useFindingsStore.getState()).toMatchObject({ running: false, error: null, session: run + 1 });
    expect(useFindingsStore.getState().findings).toHaveLength(1);
  });
});
