import { afterEach, describe, expect, it } from 'vitest';
import { cleanCommitMessage, COMMIT_PROMPT, EMPTY_MESSAGE, NO_STAGED_FOR_MESSAGE, writeCommitMessage } from './commitMessage';
import { SETUP_FIRST } from './llmSettings';
import { installAiBridge, removeBridge, STORED_CONFIG, type Send } from './testBridge';

describe('cleanCommitMessage', () => {
  it.each([
    ['fenced with a tag', '```text\nfeat: add login\n```', 'feat: add login'],
    ['fenced with a hyphenated tag and spaces', '  ```git-commit  \nfix: x\n```  \n', 'fix: x'],
    ['label "Commit message:"', 'Commit message: feat: add x', 'feat: add x'],
    ['label COMMIT: without a space', 'COMMIT:fix(ui): y', 'fix(ui): y'],
    ['label without space between words', 'commitmessage:  chore: z', 'chore: z'],
    ['a colon later stays', 'feat(api): add: endpoint', 'feat(api): add: endpoint'],
    ['double quotes around', '"feat: quoted"', 'feat: quoted'],
    ['single quotes around', "'fix: q'", 'fix: q'],
    ['only an opening quote stays', '"feat: half', '"feat: half'],
    ['body lines kept', '\n\nfeat: a\n\n- one\n- two\n\n', 'feat: a\n\n- one\n- two'],
    ['white space only', '   \n ', ''],
    ['an empty fence', '```\n```', ''],
  ])('%s', (_n, reply, cleaned) => expect(cleanCommitMessage(reply)).toBe(cleaned));
});

describe('writeCommitMessage', () => {
  afterEach(removeBridge);

  function bridge(diff: string, config: unknown, answer: (send: Send) => string) {
    return installAiBridge((cmd, _args, send) => {
      switch (cmd) {
        case 'git_staged_diff':
          return diff;
        case 'plugin:store|load':
          return config === undefined ? {} : { config };
        case 'plugin:keyring|get':
          return null;
        case 'chat_send':
          return answer(send);
        default:
          throw `Command ${cmd} not found`;
      }
    });
  }

  it('sends the diff with its own prompt and every tool off; an empty reply falls back to the streamed text', async () => {
    const calls = bridge('diff --git a/x b/x\n+1\n', STORED_CONFIG, (send) => {
      send({ type: 'textDelta', text: '```\nfeat: ' });
      send({ type: 'toolCallStart', id: '1', name: 'read_file' });
      send({ type: 'textDelta', text: 'stream\n```' });
      send({ type: 'done' });
      return '';
    });
    await expect(writeCommitMessage('/w')).resolves.toBe('feat: stream');
    const chat = calls.find((c) => c.cmd === 'chat_send')!.args;
    expect(chat.systemPrompt).toBe(COMMIT_PROMPT);
    expect(chat.messages).toEqual([{ role: 'user', content: 'Staged diff:\n\ndiff --git a/x b/x\n+1\n' }]);
    expect((chat.config as { enabledTools: unknown }).enabledTools).toEqual({ readFile: false, readFileRange: false, listFiles: false, gitTools: false });
    expect(chat.root).toBe('/w');
  });

  it.each([
    ['nothing staged', ' \n', STORED_CONFIG, NO_STAGED_FOR_MESSAGE],
    ['no settings', 'diff', undefined, SETUP_FIRST],
    ['no model', 'diff', { ...STORED_CONFIG, model: '' }, SETUP_FIRST],
  ])('%s', async (_n, diff, config, text) => {
    bridge(diff, config, () => 'feat: never');
    await expect(writeCommitMessage('/w')).rejects.toBe(text);
  });

  it('an empty cleaned reply fails with the empty-message text', async () => {
    bridge('diff', STORED_CONFIG, () => '```\n\n```');
    await expect(writeCommitMessage('/w')).rejects.toBe(EMPTY_MESSAGE);
  });

  it('the prompt is the commit writer text', () => {
    expect(COMMIT_PROMPT.split('\n')[4]).toBe(
      '- ALWAYS use Conventional Commits (semantic convention): feat:, fix:, refactor:, docs:, test:, chore:, perf: \u2014 followed by an optional scope in parens when obvious, e.g. "fix(editor): \u2026".',
    );
    expect(COMMIT_PROMPT.endsWith('only when the change spans multiple concerns.')).toBe(true);
  });
});
