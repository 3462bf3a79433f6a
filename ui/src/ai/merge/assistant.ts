// Analysing one conflicted file: trivial conflicts are settled here, the rest
// go to the model; the facts shown beside a proposal are checked by the page
// itself, never taken from the model.
import { errorText, invoke, isDesktop } from '../../lib/ipc';
import { useFileStore } from '../../stores/fileStore';
import { useGitStore } from '../../stores/gitStore';
import { assistantSettings, ignoreEvents, sendAssistantRequest, type IpcMessage } from '../assistant';
import { buildSystemPrompt, type LlmSettings } from '../llmSettings';
import { askUntilParsed } from '../reply';
import {
  DEFAULT_MARKER_SIZE,
  IMPORT_ORDER_STORY,
  NO_MARKERS_ALLOWED,
  ONE_SIDE_MISSING,
  WHITESPACE_STORY,
  analysisPrompt,
  classifyTrivial,
  fencedFallback,
  fileStem,
  markerFact,
  markerRule,
  parseResolutionReply,
  qaSystemPrompt,
  recordKind,
  resolutionRepeatText,
  testFilesFor,
  type EvidenceItem,
  type MarkerRule,
  type Proposal,
  type ResolutionRecord,
  type Versions,
} from './conflictText';
import { DEMO_ANSWER, demoProposal } from './demoConflict';
import type { GitMergeInProgress } from '../../git/types';
import { useResolutionStore } from './resolutionStore';

export const ATTEMPTS = 3;
const REFERENCE_LIST_LIMIT = 8;

/** `rule`: the markers the file's versions show as their own (`markerRule`). */
export async function requestResolution(settings: LlmSettings, systemPrompt: string, root: string, prompt: string, rule = NO_MARKERS_ALLOWED): Promise<Proposal> {
  const send = (messages: IpcMessage[]) => sendAssistantRequest(settings, systemPrompt, messages, root, ignoreEvents);
  const parse = (reply: string) => parseResolutionReply(reply, rule);
  const outcome = await askUntilParsed(send, prompt, parse, resolutionRepeatText, ATTEMPTS);
  if (outcome.ok) return outcome.value;
  return fencedFallback(outcome.reply !== '' ? outcome.reply : outcome.error.message, rule);
}

interface SearchMatch {
  path: string;
}

export async function collectEvidence(root: string, path: string, proposed: string, rule = NO_MARKERS_ALLOWED): Promise<EvidenceItem[]> {
  const items: EvidenceItem[] = [markerFact(proposed, rule)];
  const stem = fileStem(path);
  const tests = testFilesFor(stem, useFileStore.getState().fileIndex);
  items.push({
    kind: 'test-file',
    ok: tests.length > 0,
    label: tests.length > 0 ? `Test file found: ${tests[0]}` : `No test file found that covers '${stem}'`,
    ...(tests.length > 0 ? { detail: tests.join('\n') } : {}),
  });
  if (isDesktop()) {
    try {
      const matches = await invoke<SearchMatch[]>('search_files', {
        root,
        query: stem,
        caseSensitive: false,
        isRegex: false,
        include: '',
        exclude: '',
        includeHidden: false,
      });
      const refs: string[] = [];
      for (const m of matches) if (m.path !== path && !refs.includes(m.path)) refs.push(m.path);
      const n = refs.length;
      items.push({
        kind: 'references',
        ok: n > 0,
        label: n > 0 ? `'${stem}' is referenced in ${n} other file${n === 1 ? '' : 's'}` : `No other file references '${stem}'`,
        ...(n > 0 ? { detail: refs.slice(0, REFERENCE_LIST_LIMIT).join('\n') } : {}),
      });
    } catch {
      // A failed search only drops this fact.
    }
  }
  return items;
}

async function readStage(root: string, path: string, stage: 'base' | 'ours' | 'theirs'): Promise<string | null> {
  try {
    return await invoke<string>('git_read_conflict_file', { root, path, stage });
  } catch {
    return null;
  }
}

async function askForResolution(root: string, path: string, merge: GitMergeInProgress, versions: Versions, rule: MarkerRule): Promise<Proposal> {
  const settings = await assistantSettings();
  const system = buildSystemPrompt(root, settings.preferredLanguage);
  return requestResolution(settings, system, root, analysisPrompt(path, merge, versions), rule);
}

/** Analyses one conflicted file; never fails: a failure ends in the record's error. */
export async function analyzeConflict(root: string, path: string): Promise<void> {
  const git = useGitStore.getState();
  const entry = git.conflicts.find((c) => c.path === path);
  if (!entry) return;
  const store = useResolutionStore.getState();
  store.ensure(path, recordKind(entry));
  const record = useResolutionStore.getState().records.get(path)!;
  if (record.kind !== 'content') return;
  if (record.status !== 'detected' && record.status !== 'error') return;
  store.beginAnalysis(path);
  // The operation may end while the model thinks (finished in the terminal, aborted): its
  // answer then belongs to no record, least of all to the next operation's file of this path.
  const generation = useResolutionStore.getState().generation;
  const current = () => useResolutionStore.getState().generation === generation;
  try {
    const [base, ours, theirs] = await Promise.all([
      readStage(root, path, 'base'),
      readStage(root, path, 'ours'),
      readStage(root, path, 'theirs'),
    ]);
    if (ours === null || theirs === null) throw ONE_SIDE_MISSING;
    // Markers a version already shows (a document about merging) are its text.
    const rule = markerRule(base, [ours, theirs], entry.markerSize ?? DEFAULT_MARKER_SIZE);
    const trivial = classifyTrivial(ours, theirs);
    if (trivial !== null) {
      const evidence = await collectEvidence(root, path, ours, rule);
      if (!current()) return;
      store.setProposal(path, {
        story: trivial === 'whitespace' ? WHITESPACE_STORY : IMPORT_ORDER_STORY,
        proposal: ours,
        confidence: 'high',
        reasoningPoints: [],
        evidence,
        trivial,
        markerRule: rule,
      });
      return;
    }
    const proposal = isDesktop()
      ? await askForResolution(root, path, git.mergeInfo, { base, ours, theirs }, rule)
      : demoProposal(path, ours);
    const evidence = await collectEvidence(root, path, proposal.proposal, rule);
    if (!current()) return;
    store.setProposal(path, { ...proposal, evidence, trivial: null, markerRule: rule });
  } catch (e) {
    if (current()) useResolutionStore.getState().setError(path, errorText(e));
  }
}

/** Answers a question about one conflict from the record's own context; earlier pairs go along as history. */
export async function askAboutConflict(root: string, record: ResolutionRecord, question: string): Promise<string> {
  if (!isDesktop()) {
    useResolutionStore.getState().appendQa(record.path, { question, answer: DEMO_ANSWER });
    return DEMO_ANSWER;
  }
  const generation = useResolutionStore.getState().generation;
  const settings = await assistantSettings();
  const system = qaSystemPrompt(buildSystemPrompt(root, settings.preferredLanguage), record);
  const messages: IpcMessage[] = [];
  for (const pair of record.qa) messages.push({ role: 'user', content: pair.question }, { role: 'assistant', content: pair.answer });
  messages.push({ role: 'user', content: question });
  const answer = await sendAssistantRequest(settings, system, messages, root, ignoreEvents);
  if (useResolutionStore.getState().generation === generation) useResolutionStore.getState().appendQa(record.path, { question, answer });
  return answer;
}
