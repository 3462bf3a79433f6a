// Findings as the model reports them: the strict JSON form, the tagged-line
// form a model falls back to, and the duplicate test.
import { FormatError, isNonBlankString, replyJson } from '../reply';

export type FindingCategory = 'bug' | 'risk' | 'human-review';

export interface Finding {
  category: FindingCategory;
  title: string;
  file?: string;
  line?: number;
  detail?: string;
  suggestion?: string;
}

export const FALLBACK_LIMIT = 50;
const TITLE_MIN = 8;
const TITLE_MAX = 200;

const CATEGORIES: readonly string[] = ['bug', 'risk', 'human-review'];

export function parseFindingsReply(reply: string): Finding[] {
  const value = replyJson(reply);
  if (value === null || typeof value !== 'object' || Array.isArray(value) || !Array.isArray((value as { findings?: unknown }).findings)) {
    throw new FormatError('expected an object with a "findings" array');
  }
  const items = (value as { findings: unknown[] }).findings;
  return items.map((item, i) => {
    if (item === null || typeof item !== 'object' || Array.isArray(item)) throw new FormatError(`findings[${i}] is not an object`);
    const o = item as Record<string, unknown>;
    if (!isNonBlankString(o.title)) throw new FormatError(`findings[${i}] is missing a title`);
    if (typeof o.category !== 'string' || !CATEGORIES.includes(o.category)) {
      throw new FormatError(`findings[${i}] has an invalid category`);
    }
    const f: Finding = { category: o.category as FindingCategory, title: o.title.trim() };
    if (isNonBlankString(o.file)) f.file = o.file.trim();
    if (typeof o.line === 'number' && Number.isFinite(o.line)) f.line = Math.round(o.line);
    if (isNonBlankString(o.detail)) f.detail = o.detail.trim();
    if (isNonBlankString(o.suggestion)) f.suggestion = o.suggestion.trim();
    return f;
  });
}

const LIST_ITEM = /^\s*(?:[-*\u2022]|\d+[.)])\s+(\S.*)$/;
const TAGGED_LINE = /^\s*(\[[A-Za-z]+\]\s+\S.*)$/;
const TAG = /^(?:\[\s*(bug|risk|review)\s*\]|(bug|risk|review)\s*:)/i;
const TAG_AROUND = /^\s*(?:\[\s*(?:bug|risk|review)\s*\]|(?:bug|risk|review)\s*:)\s*/i;
const HEADING_MARK = /^#{1,6}\s*/;
const NOT_A_FINDING = /^(?:findings?|summary|notes?)\b/i;

function tagCategory(candidate: string): FindingCategory {
  const m = TAG.exec(candidate);
  const tag = (m?.[1] ?? m?.[2] ?? '').toLowerCase();
  if (tag === 'bug') return 'bug';
  if (tag === 'risk') return 'risk';
  return 'human-review';
}

/** Findings read from list items and tagged lines; at most 50. */
export function findingsFromLines(reply: string): Finding[] {
  const out: Finding[] = [];
  for (const line of reply.split('\n')) {
    if (out.length >= FALLBACK_LIMIT) break;
    const m = LIST_ITEM.exec(line) ?? TAGGED_LINE.exec(line);
    if (!m) continue;
    const candidate = m[1].trim();
    const category = tagCategory(candidate);
    let title = candidate.replace(HEADING_MARK, '').replace(TAG_AROUND, '').trim();
    if (title.length < TITLE_MIN || NOT_A_FINDING.test(title)) continue;
    if (title.length > TITLE_MAX) title = title.slice(0, TITLE_MAX - 3) + '\u2026';
    out.push({ category, title });
  }
  return out;
}

function normalizedTitle(title: string): string {
  return title
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

/** Keeps the first of every group of findings with the same file, line and normalised title. */
export function dedupeFindings<F extends Finding>(findings: F[]): F[] {
  const seen = new Set<string>();
  return findings.filter((f) => {
    const key = `${f.file ?? ''}|${f.line ?? ''}|${normalizedTitle(f.title)}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** The parsed form of a finding, in the prompt's key order (store fields dropped). */
export function plainFinding(f: Finding): Finding {
  const out: Finding = { category: f.category, title: f.title };
  if (f.file !== undefined) out.file = f.file;
  if (f.line !== undefined) out.line = f.line;
  if (f.detail !== undefined) out.detail = f.detail;
  if (f.suggestion !== undefined) out.suggestion = f.suggestion;
  return out;
}

export function findingsJson(findings: Finding[]): string {
  return JSON.stringify({ findings: findings.map(plainFinding) }, null, 2);
}
