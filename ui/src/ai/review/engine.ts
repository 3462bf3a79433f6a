// Auto Review: the staged diff reviewed chunk by chunk, then a critic pass and
// a cross-file pass over all findings. Requests go strictly one after another;
// the run number lets a cancel or a newer run stop this one between requests.
import { errorText, invoke } from '../../lib/ipc';
import { ignoreEvents, sendAssistantRequest, type IpcMessage } from '../assistant';
import { buildSystemPrompt, requestSettings, type LlmSettings } from '../llmSettings';
import { currentLlmSettings } from '../llmStore';
import { askUntilParsed } from '../reply';
import { addedLinesByFile, chunkStagedDiff, coverageText, DIFF_CUT_MARK, reviewCoverage, snapToAddedLine, splitPatchByFile, type ReviewCoverage } from './diffChunks';
import type { GitDiffSummary } from '../../git/types';
import { dedupeFindings, findingsFromLines, parseFindingsReply, plainFinding, type Finding } from './findings';
import { useFindingsStore } from './findingsStore';
import { chunkPrompt, criticPrompt, findingsRepeatText, synthesisPrompt } from './prompts';

export const CHUNK_CAP = 20;
export const ATTEMPTS = 3;
export const NO_STAGED_FOR_REVIEW = 'No staged changes \u2014 stage files first, then run Auto Review.';

export class TooManyChunksError extends Error {
  readonly chunks: number;
  /** Set when the diff was cut: the run asked about would be partial. */
  readonly coverage: ReviewCoverage | null;
  constructor(chunks: number, coverage: ReviewCoverage | null = null) {
    const text = `This staged diff splits into ${chunks} AI review chunks (cap: ${CHUNK_CAP}) \u2014 roughly ${chunks + 2} model requests. Re-run from the findings panel to confirm and review anyway.`;
    super(coverage === null ? text : `${text}\n${coverageText(coverage)}`);
    this.name = 'TooManyChunksError';
    this.chunks = chunks;
    this.coverage = coverage;
  }
}

/** The staged paths the summary lists, or null when it cannot be read. */
async function stagedPaths(root: string): Promise<string[] | null> {
  try {
    return (await invoke<GitDiffSummary>('git_diff_summary', { root })).staged.map((e) => e.path);
  } catch {
    return null;
  }
}

/** Asks for findings, repeating an unparseable reply twice, then reading its lines as a last resort. */
export async function requestFindings(settings: LlmSettings, systemPrompt: string, root: string, prompt: string): Promise<Finding[]> {
  const send = (messages: IpcMessage[]) => sendAssistantRequest(settings, systemPrompt, messages, root, ignoreEvents);
  const outcome = await askUntilParsed(send, prompt, parseFindingsReply, findingsRepeatText, ATTEMPTS);
  if (outcome.ok) return outcome.value;
  const fromLines = findingsFromLines(outcome.reply);
  if (fromLines.length > 0) return fromLines;
  throw outcome.error;
}

export interface RunOptions {
  allowManyChunks?: boolean;
}

export async function runAutoReview(root: string, options: RunOptions = {}): Promise<void> {
  const settings = requestSettings(await currentLlmSettings());
  const diff = await invoke<string>('git_staged_diff', { root });
  if (diff.trim() === '') throw NO_STAGED_FOR_REVIEW;
  const systemPrompt = buildSystemPrompt(root, settings.preferredLanguage);
  const files = splitPatchByFile(diff).map((s) => s.path);
  const chunks = chunkStagedDiff(diff);
  // A diff cut at the back end's cap would be reviewed as if it were whole: say what is left out.
  const coverage = diff.endsWith(DIFF_CUT_MARK) ? reviewCoverage(diff, await stagedPaths(root)) : null;
  if (chunks.length > CHUNK_CAP && !options.allowManyChunks) throw new TooManyChunksError(chunks.length, coverage);

  const store = useFindingsStore.getState();
  const run = store.begin(coverage);
  const stale = () => !useFindingsStore.getState().isCurrent(run);
  const added = addedLinesByFile(diff);
  const snap = (list: Finding[]) =>
    list.map((f) => (f.file !== undefined && f.line !== undefined ? { ...f, line: snapToAddedLine(added.get(f.file), f.line) } : f));
  const ask = (prompt: string) => requestFindings(settings, systemPrompt, root, prompt);
  const storedPlain = () => dedupeFindings(useFindingsStore.getState().findings.map(plainFinding));

  try {
    for (let i = 0; i < chunks.length; i++) {
      if (stale()) return;
      store.setPhase(`chunk ${i + 1} of ${chunks.length}`);
      const found = await ask(chunkPrompt(chunks[i], i + 1, chunks.length, files));
      if (stale()) return;
      store.addFindings(run, dedupeFindings(snap(found)));
    }
    if (useFindingsStore.getState().findings.length > 0) {
      if (stale()) return;
      store.setPhase('critic pass');
      const criticised = await ask(criticPrompt(storedPlain()));
      if (stale()) return;
      store.replaceFindings(run, dedupeFindings(snap(criticised)));

      store.setPhase('cross-file synthesis');
      const synthesised = await ask(synthesisPrompt(useFindingsStore.getState().findings.map(plainFinding), files));
      if (stale()) return;
      store.replaceFindings(run, dedupeFindings(snap(synthesised)));
    }
    store.finish(run, null);
  } catch (e) {
    if (!stale()) store.finish(run, errorText(e));
  }
}
