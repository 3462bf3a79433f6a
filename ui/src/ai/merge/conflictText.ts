// The merge-conflict assistant's pure parts: trivial-conflict tests, conflict
// markers, the analysis prompt and its reply, the question prompt and the
// review packet handed to a teammate.
import type { GitMergeInProgress } from '../../git/types';
import { FormatError, isNonBlankString, replyJson } from '../reply';

export type Confidence = 'high' | 'medium' | 'low';
export type TrivialKind = 'whitespace' | 'import-order';
export type RecordKind = 'content' | 'modify-delete' | 'binary';
export type RecordStatus = 'detected' | 'analyzing' | 'proposed' | 'error' | 'accepted' | 'review-requested';

export interface EvidenceItem {
  kind: 'marker-free' | 'test-file' | 'references';
  label: string;
  ok: boolean;
  detail?: string;
}

export interface QaPair {
  question: string;
  answer: string;
}

export interface Proposal {
  story: string;
  proposal: string;
  confidence: Confidence;
  reasoningPoints: string[];
}

export interface ResolutionRecord {
  path: string;
  kind: RecordKind;
  status: RecordStatus;
  trivial: TrivialKind | null;
  evidence: EvidenceItem[];
  editDraft: string | null;
  error: string | null;
  qa: QaPair[];
  story?: string;
  proposal?: string;
  confidence?: Confidence;
  reasoningPoints?: string[];
  approvedBy?: string;
  /** The markers the file's versions show as their own text (`markerRule`). */
  markerRule?: MarkerRule;
  /** What the index held for the path right after the dialog resolved it (`stagedFingerprint`). */
  staged?: string | null;
}

export const PROMPT_BUDGET = 30000;
export const VERSION_BUDGET = Math.floor(PROMPT_BUDGET / 3);
const VERSION_KEEP = VERSION_BUDGET / 2;
export const QA_PROPOSAL_LIMIT = 12000;
export const FALLBACK_STORY_LIMIT = 500;

export const NO_STORY = '(no story yet)';
export const NO_USABLE_PROPOSAL = 'the model returned no usable proposal';
export const ONE_SIDE_MISSING = 'One side of this conflict has no content \u2014 use the keep-modified / keep-deleted actions.';
export const WHITESPACE_STORY = 'Both sides made the same change \u2014 only whitespace/formatting differs. Either version is the correct merge.';
export const IMPORT_ORDER_STORY = 'Both sides have the same import lines in a different order. Either version is the correct merge.';
const FALLBACK_STORY = 'Recovered from an unparseable reply \u2014 review this proposal carefully.';

/** The record's current text: the user's edit, else the proposal. */
export function currentText(r: ResolutionRecord): string | undefined {
  return r.editDraft ?? r.proposal;
}

export function recordKind(entry: { binary: boolean; conflictType: string }): RecordKind {
  if (entry.binary) return 'binary';
  return entry.conflictType === 'modify-delete' ? 'modify-delete' : 'content';
}

/** How many conflict markers the file's versions show as their own text, and git's marker length for it. */
export interface MarkerRule {
  allowance: number;
  size: number;
}

/** git's marker length unless the file's `conflict-marker-size` attribute says otherwise. */
export const DEFAULT_MARKER_SIZE = 7;
export const NO_MARKERS_ALLOWED: MarkerRule = { allowance: 0, size: DEFAULT_MARKER_SIZE };

// The line (without its line feed and one carriage return) starts with `size` times `c`, then a
// blank or its end.
function markerLine(line: string, c: string, size: number): boolean {
  if (line.length < size) return false;
  for (let i = 0; i < size; i++) if (line[i] !== c) return false;
  return line.length === size || line[size] === ' ' || line[size] === '\t';
}

/**
 * How many conflict marker lines the text holds, counted as staging counts them: lines starting
 * with `size` times "<", ">" or "|" (diff3's base), then a blank or the line's end. The "======="
 * separator is not counted: alone it is a heading underline.
 */
export function conflictMarkerCount(text: string, size = DEFAULT_MARKER_SIZE): number {
  let markers = 0;
  for (let start = 0; start < text.length; ) {
    const nl = text.indexOf('\n', start);
    const end = nl === -1 ? text.length : nl + 1;
    const line = text.slice(start, nl === -1 ? end : nl);
    if (markerLine(line, '<', size) || markerLine(line, '>', size) || markerLine(line, '|', size)) markers++;
    start = end;
  }
  return markers;
}

/**
 * The markers the conflict's versions show as their own text: the base's plus what each side added
 * to them (a merge keeps both sides' additions), or with no base the most of any side.
 */
export function markerRule(base: string | null, sides: ReadonlyArray<string | null>, size = DEFAULT_MARKER_SIZE): MarkerRule {
  const counts = sides.map((v) => (v === null ? 0 : conflictMarkerCount(v, size)));
  if (base === null) return { allowance: Math.max(0, ...counts), size };
  const inBase = conflictMarkerCount(base, size);
  return { allowance: counts.reduce((sum, n) => sum + Math.max(0, n - inBase), inBase), size };
}

/**
 * Markers the conflict left: more marker lines than the versions show as their own. The rule
 * staging and Accept apply, so the page never refuses what they take, nor ticks what they refuse.
 */
export function hasConflictMarkers(text: string, rule: MarkerRule = NO_MARKERS_ALLOWED): boolean {
  return conflictMarkerCount(text, rule.size) > rule.allowance;
}

/** The fact about markers, checked on the given text. */
export function markerFact(text: string, rule: MarkerRule = NO_MARKERS_ALLOWED): EvidenceItem {
  const markers = hasConflictMarkers(text, rule);
  return {
    kind: 'marker-free',
    ok: !markers,
    label: markers ? 'The proposal still contains conflict markers' : 'No conflict markers left in the proposal',
  };
}

/**
 * The record's facts about the text that Accept would write: the marker fact is checked again on
 * the user's edit, the others (test files, references) depend on the path only.
 */
export function evidenceFor(r: ResolutionRecord): EvidenceItem[] {
  const text = currentText(r);
  if (text === undefined || r.editDraft === null) return r.evidence;
  return r.evidence.map((e) => (e.kind === 'marker-free' ? markerFact(text, r.markerRule) : e));
}

const IMPORT_LINE = /^\s*(?:import\b|export\b.*\bfrom\b|export\s*\{)/;

function meaningfulLines(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

export function classifyTrivial(current: string, incoming: string): TrivialKind | null {
  if (current.replace(/\s/g, '') === incoming.replace(/\s/g, '')) return 'whitespace';
  const a = meaningfulLines(current);
  const b = meaningfulLines(incoming);
  if (a.length > 0 && [...a, ...b].every((l) => IMPORT_LINE.test(l)) && [...a].sort().join('\n') === [...b].sort().join('\n')) {
    return 'import-order';
  }
  return null;
}

/** A version longer than its share of the prompt keeps its head and tail. */
export function elide(text: string): string {
  if (text.length <= VERSION_BUDGET) return text;
  const k = text.length - VERSION_BUDGET;
  return `${text.slice(0, VERSION_KEEP)}\n/* \u2026 ${k} characters elided \u2026 */\n${text.slice(text.length - VERSION_KEEP)}`;
}

export interface Versions {
  base: string | null;
  ours: string;
  theirs: string;
}

export function analysisPrompt(path: string, merge: GitMergeInProgress, v: Versions): string {
  const context: string[] = [];
  if (merge.sourceBranch !== null) context.push(`The incoming work comes from branch '${merge.sourceBranch}'.`);
  if (merge.sourceSummary !== null) context.push(`Its latest commit says: "${merge.sourceSummary}".`);
  return [
    `A git ${merge.operation ?? 'merge'} left \`${path}\` in conflict. Propose the resolution.`,
    '',
    context.length > 0 ? context.join('\n') : 'No extra context about the incoming work is available.',
    '',
    'You get three full versions of the file:',
    '- BASE: the common ancestor both sides started from;',
    '- CURRENT: the branch being integrated INTO;',
    '- INCOMING: the work being integrated.',
    '',
    '```text BASE',
    elide(v.base ?? '(no base version \u2014 one side added this file as new)'),
    '```',
    '',
    '```text CURRENT',
    elide(v.ours),
    '```',
    '',
    '```text INCOMING',
    elide(v.theirs),
    '```',
    '',
    'Reply with ONLY a JSON object \u2014 no markdown fences, no commentary, no text before or after:',
    '{',
    '  "story": "what each side was trying to do, and how the two intents can coexist (plain prose)",',
    '  "proposal": "the FULL resolved file content, exactly as it should be saved",',
    '  "confidence": "high" | "medium" | "low",',
    '  "reasoning_points": ["short bullet backing the proposal"]',
    '}',
    '',
    'Rules:',
    '- Reconstruct what the file SHOULD look like after both changes are integrated \u2014 do not just pick a side.',
    '- "proposal" must be the complete file (not a diff, not a snippet, no conflict markers <<<<<<< ======= >>>>>>>).',
    '- Keep every behavior from BOTH sides unless the base proves one was deleted or replaced.',
    '- "confidence" is "high" only when both intents are clear and compatible.',
    '- Write story/reasoning_points in your answer language; JSON keys and the confidence value stay in English.',
    '- NEVER include an "evidence" key or claims about tests/files you did not see in this prompt \u2014 a separate system verifies facts.',
  ].join('\n');
}

export function resolutionRepeatText(reason: string): string {
  return `Your reply could not be parsed (${reason}). Reply with ONLY the JSON object described above \u2014 no markdown fences, no commentary, nothing else. Remember: no "evidence" key, and "proposal" must be the complete resolved file.`;
}

/** `rule`: the markers the file's versions show as their own (`markerRule`). */
export function parseResolutionReply(reply: string, rule: MarkerRule = NO_MARKERS_ALLOWED): Proposal {
  const value = replyJson(reply);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new FormatError('expected a JSON object');
  const o = value as Record<string, unknown>;
  if ('evidence' in o) throw new FormatError('the reply must not contain an "evidence" key \u2014 evidence is tool-generated');
  if (!isNonBlankString(o.story)) throw new FormatError('missing a story');
  if (!isNonBlankString(o.proposal)) throw new FormatError('missing a proposal');
  if (hasConflictMarkers(o.proposal, rule)) {
    throw new FormatError('the proposal still contains conflict markers \u2014 send the fully merged file');
  }
  const confidence = o.confidence === 'high' || o.confidence === 'medium' || o.confidence === 'low' ? o.confidence : 'medium';
  const points = Array.isArray(o.reasoning_points) ? o.reasoning_points.filter(isNonBlankString).map((p) => p.trim()) : [];
  return { story: o.story.trim(), proposal: o.proposal, confidence, reasoningPoints: points };
}

const ANY_FENCE = /```[^\n]*\n([\s\S]*?)```/;

/** The last resort after three unusable replies: the first fenced block as the proposal. */
export function fencedFallback(text: string, rule: MarkerRule = NO_MARKERS_ALLOWED): Proposal {
  const m = ANY_FENCE.exec(text);
  if (!m || m[1].trim() === '' || hasConflictMarkers(m[1], rule)) throw new FormatError(NO_USABLE_PROPOSAL);
  const prose = text.replace(m[0], '').trim().slice(0, FALLBACK_STORY_LIMIT);
  return { story: prose === '' ? FALLBACK_STORY : prose, proposal: m[1], confidence: 'low', reasoningPoints: [] };
}

export function qaSystemPrompt(shared: string, r: ResolutionRecord): string {
  const evidence = evidenceFor(r);
  const facts = evidence.length > 0 ? evidence.map((e) => `${e.ok ? 'PASS' : 'WARN'}: ${e.label}`).join('\n') : '(none)';
  return (
    shared +
    '\n\n' +
    [
      'You are answering questions about ONE git merge conflict. Rules:',
      '- Answer ONLY from the context below \u2014 if it is not there, say so.',
      '- Explain; do NOT produce a new version of the file. The user decides via the Accept / Edit actions.',
      '- Keep answers short.',
      '',
      `File: ${r.path}`,
      '',
      'What the AI understood (story):',
      r.story ?? NO_STORY,
      '',
      'Verified facts collected by tools:',
      facts,
      '',
      'The proposed resolution:',
      '```',
      (currentText(r) ?? '').slice(0, QA_PROPOSAL_LIMIT),
      '```',
    ].join('\n')
  );
}

export function reviewPacket(r: ResolutionRecord): string {
  const lines = [
    'Merge conflict \u2014 review requested',
    '',
    `File: ${r.path}`,
    `Type: ${r.kind}${r.trivial !== null ? ` (trivial: ${r.trivial})` : ''}`,
    '',
    '\u2500\u2500 What the AI understood (interpretation) \u2500\u2500',
    r.story ?? NO_STORY,
  ];
  const points = r.reasoningPoints ?? [];
  if (points.length > 0) lines.push('', ...points.map((p) => `\u2022 ${p}`));
  lines.push('', '\u2500\u2500 Verified facts (tool-generated) \u2500\u2500');
  const evidence = evidenceFor(r);
  if (evidence.length === 0) lines.push('(none)');
  else lines.push(...evidence.map((e) => `${e.ok ? '\u2713' : '\u26a0'} ${e.label}`));
  lines.push(
    '',
    r.editDraft !== null ? '\u2500\u2500 Proposed resolution (with human edits) \u2500\u2500' : '\u2500\u2500 Proposed resolution \u2500\u2500',
    '```',
    currentText(r) ?? '(no proposal yet)',
    '```',
  );
  return lines.join('\n');
}

/** The file name without folder and last extension: what tests and references are looked up by. */
export function fileStem(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name.replace(/\.[A-Za-z0-9]+$/, '');
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export function testFilesFor(stem: string, fileIndex: readonly string[]): string[] {
  const s = escapeRegExp(stem);
  const named = new RegExp(`(?:^|/)${s}\\.(?:test|spec)\\.[A-Za-z0-9]+$`, 'i');
  const inTests = new RegExp(`(?:^|/)__tests__/.*${s}`, 'i');
  return fileIndex.filter((p) => named.test(p) || inTests.test(p));
}
