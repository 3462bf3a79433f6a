// The commit box's "AI" button: a commit message written from the staged diff.
import { invoke } from '../lib/ipc';
import { reduceStream, emptyStream, sendAssistantRequest, type StreamEvent } from './assistant';
import { requestSettings } from './llmSettings';
import { loadLlmSettings } from './llmStore';

export const NO_STAGED_FOR_MESSAGE = 'No staged changes \u2014 stage a file first, then ask AI to write the message.';
export const EMPTY_MESSAGE = 'The AI returned an empty message \u2014 try again.';

export const COMMIT_PROMPT = [
  'You write git commit messages from a staged diff.',
  '',
  'Rules:',
  '- Output ONLY the commit message \u2014 no quotes, no explanation, no markdown code fences.',
  '- ALWAYS use Conventional Commits (semantic convention): feat:, fix:, refactor:, docs:, test:, chore:, perf: \u2014 followed by an optional scope in parens when obvious, e.g. "fix(editor): \u2026".',
  '- Subject line: imperative mood, max 72 characters.',
  '- Add a short body (bullet points, "- \u2026") only when the change spans multiple concerns.',
].join('\n');

const WHOLE_FENCE = /^```[A-Za-z-]*\s*\n([\s\S]*?)\n?```\s*$/;
const LEADING_LABEL = /^commit\s*(?:message)?\s*:\s*/i;

export function cleanCommitMessage(reply: string): string {
  let text = reply.trim();
  const fence = WHOLE_FENCE.exec(text);
  if (fence) text = fence[1].trim();
  text = text.replace(LEADING_LABEL, '');
  if (text.length >= 2) {
    const first = text[0];
    if ((first === '"' || first === "'") && text[text.length - 1] === first) text = text.slice(1, -1);
  }
  return text.trim();
}

export async function writeCommitMessage(root: string): Promise<string> {
  const diff = await invoke<string>('git_staged_diff', { root });
  if (diff.trim() === '') throw NO_STAGED_FOR_MESSAGE;
  const settings = requestSettings(await loadLlmSettings());
  let streamed = emptyStream();
  const onEvent = (e: StreamEvent) => {
    if (e.type === 'textDelta') streamed = reduceStream(streamed, e);
  };
  const reply = await sendAssistantRequest(
    settings,
    COMMIT_PROMPT,
    [{ role: 'user', content: `Staged diff:\n\n${diff}` }],
    root,
    onEvent,
  );
  const message = cleanCommitMessage(reply === '' ? streamed.text : reply);
  if (message === '') throw EMPTY_MESSAGE;
  return message;
}
