// Resolving conflicted files from the dialog, the merge banner's texts, and
// the merge commit with its record of how each file was resolved.
import { invoke } from '../../lib/ipc';
import { useFileStore } from '../../stores/fileStore';
import { useGitStore } from '../../stores/gitStore';
import type { GitBranchInfo, GitDiffFile, GitMergeInProgress } from '../../git/types';
import { currentText, evidenceFor, type RecordKind, type ResolutionRecord, type TrivialKind } from './conflictText';
import { useResolutionStore } from './resolutionStore';

export const NOTHING_TO_ACCEPT = 'Nothing to accept yet \u2014 wait for the analysis.';
export const MERGES_ONLY = 'Finish is available for merges only \u2014 continue this operation in the integrated terminal.';
export const STILL_CONFLICTED = 'There are still unresolved conflicts.';
export const MANUAL_LABEL = 'resolved manually';

export const RESOLUTION_TRAILER = 'Norvi-Resolution';
export const VERSION_TRAILER = 'Norvi-Version';
export const RESOLVED_FILES_TRAILER = 'Norvi-Resolved-Files';
const AUDIT_VERSION = '1.0.0';

export interface AuditEntry {
  path: string;
  label: string;
  approvedBy: string;
  evidenceCount: number;
}

/** Who approved a resolution: the review-stamp name, else "local user". */
export function approverName(): string {
  return useFileStore.getState().commitStampName.trim() || 'local user';
}

/** How the file was resolved: a side kept, a mechanical (trivial) merge, or the AI's proposal. */
export function auditLabel(kind: RecordKind | string, trivial: TrivialKind | null = null): string {
  if (kind === 'modify-delete') return 'kept modified/deleted';
  if (kind === 'binary') return 'kept one side';
  if (trivial === 'whitespace') return 'trivial (whitespace only)';
  if (trivial === 'import-order') return 'trivial (import order)';
  return 'AI-proposed';
}

/**
 * Whether the text the record would accept is still the mechanical merge: once the user edited
 * it, it is theirs, whatever the sides had in common.
 */
export function stillTrivial(r: ResolutionRecord): boolean {
  return r.trivial !== null && r.editDraft === null;
}

/** How a record's file was resolved, judged on the text that was staged: an edited text is the user's own. */
export function recordAuditLabel(r: ResolutionRecord): string {
  if (r.kind === 'content' && r.editDraft !== null) return MANUAL_LABEL;
  return auditLabel(r.kind, r.trivial);
}

/**
 * One line per file of this operation: first the files resolved by the dialog's own actions, in
 * the order their records were created, labelled by how; then every other resolved file in the
 * order it was resolved, as resolved by hand. A record whose review packet was copied, or whose
 * proposal was never accepted, says nothing about how the file ended up: it was resolved by hand.
 * So does one whose file was staged again with other content since (`restaged`). Records of paths
 * that are not resolved files of this operation have no line.
 */
export function auditEntries(
  records: Map<string, ResolutionRecord>,
  resolvedPaths: string[],
  approver: string,
  restaged: ReadonlySet<string> = new Set(),
): AuditEntry[] {
  const resolved = new Set(resolvedPaths);
  const out: AuditEntry[] = [];
  const listed = new Set<string>();
  for (const r of records.values()) {
    if (r.status !== 'accepted' || !resolved.has(r.path) || restaged.has(r.path)) continue;
    listed.add(r.path);
    out.push({
      path: r.path,
      label: recordAuditLabel(r),
      approvedBy: r.approvedBy ?? approver,
      evidenceCount: evidenceFor(r).filter((e) => e.ok).length,
    });
  }
  for (const p of resolvedPaths) {
    if (!listed.has(p)) out.push({ path: p, label: MANUAL_LABEL, approvedBy: approver, evidenceCount: 0 });
  }
  return out;
}

const NEEDS_QUOTES = /[\x00-\x1f\x7f"\\]/;
const ESCAPES: Record<string, string> = { '\n': '\\n', '\t': '\\t', '\r': '\\r', '"': '\\"', '\\': '\\\\' };

/**
 * A path as its audit line names it: a name holding a line break, a control character, a quote or
 * a backslash is quoted and escaped as git quotes paths, so no file name adds a line to the block
 * or reads as another file's.
 */
export function auditPath(path: string): string {
  if (!NEEDS_QUOTES.test(path)) return path;
  const escaped = path.replace(/[\x00-\x1f\x7f"\\]/g, (c) => ESCAPES[c] ?? `\\${c.charCodeAt(0).toString(8).padStart(3, '0')}`);
  return `"${escaped}"`;
}

export function appendResolutionAudit(message: string, entries: AuditEntry[]): string {
  if (entries.length === 0) return message;
  return [
    message.replace(/\s+$/, ''),
    '',
    'Norvi AI resolutions:',
    ...entries.map((e) => `- ${auditPath(e.path)}: ${e.label}, approved by ${e.approvedBy} (evidence: ${e.evidenceCount} verified facts)`),
    '',
    `${RESOLUTION_TRAILER}: ai`,
    `${VERSION_TRAILER}: ${AUDIT_VERSION}`,
    `${RESOLVED_FILES_TRAILER}: ${entries.length}`,
  ].join('\n');
}

/**
 * What the index holds for a path, to tell later whether it still is what the dialog staged;
 * null when it cannot be read. Taken from the index entry itself, by its blob id and mode, so
 * a binary file (whose text is never read) replaced since counts as changed as a text does.
 */
export async function stagedFingerprint(root: string, path: string): Promise<string | null> {
  try {
    const d = await invoke<GitDiffFile | null>('git_diff_file', { root, path, staged: true });
    if (d === null || typeof d !== 'object') return null;
    return JSON.stringify([d.status, d.isBinary, d.stagedBlob ?? null, d.stagedMode ?? null, d.modified]);
  } catch {
    return null;
  }
}

/**
 * The accepted files of this operation whose index entry is no longer what the dialog staged
 * (edited and staged by hand since), or cannot be shown to be: the audit must not credit them
 * to the dialog.
 */
export async function restagedPaths(root: string, records: Map<string, ResolutionRecord>, resolvedPaths: string[]): Promise<Set<string>> {
  const resolved = new Set(resolvedPaths);
  const accepted = [...records.values()].filter((r) => r.status === 'accepted' && resolved.has(r.path));
  const now = await Promise.all(accepted.map((r) => stagedFingerprint(root, r.path)));
  return new Set(accepted.filter((r, i) => r.staged == null || now[i] === null || now[i] !== r.staged).map((r) => r.path));
}

async function markResolved(root: string, path: string): Promise<void> {
  const staged = await stagedFingerprint(root, path);
  useResolutionStore.getState().markAccepted(path, approverName(), staged);
  await useGitStore.getState().refresh(root);
}

export async function acceptResolution(root: string, path: string): Promise<void> {
  const r = useResolutionStore.getState().records.get(path);
  const text = r ? currentText(r) : undefined;
  if (text === undefined) throw NOTHING_TO_ACCEPT;
  // Staging judges the markers (against the conflict's own versions) and refuses in its words,
  // as "Stage as resolved" does.
  await invoke('git_resolve_file', { root, path, content: text });
  await markResolved(root, path);
}

export async function keepSide(root: string, path: string, side: 'ours' | 'theirs'): Promise<void> {
  await invoke('git_resolve_side', { root, path, side });
  await markResolved(root, path);
}

export async function keepDeleted(root: string, path: string): Promise<void> {
  await invoke('git_resolve_delete', { root, path });
  await markResolved(root, path);
}

/** The merge message the review panel's Finish button passes. */
export function finishMessage(merge: GitMergeInProgress): string {
  return merge.sourceBranch === null ? '' : `Merge branch '${merge.sourceBranch}'`;
}

export async function finishMerge(root: string, message: string, allowMarkers = false): Promise<string> {
  const git = useGitStore.getState();
  if (git.mergeInfo.operation !== 'merge') throw MERGES_ONLY;
  if (git.conflicts.length > 0) throw STILL_CONFLICTED;
  const records = useResolutionStore.getState().records;
  const restaged = await restagedPaths(root, records, git.resolvedPaths);
  const entries = auditEntries(records, git.resolvedPaths, approverName(), restaged);
  const full = appendResolutionAudit(message, entries);
  // Past the marker guard only after the user confirmed it (the review panel asks).
  const args = allowMarkers ? { root, message: full, allowMarkers: true } : { root, message: full };
  const sha = await invoke<string>('git_merge_continue', args);
  useResolutionStore.getState().reset();
  await useGitStore.getState().refresh(root);
  return sha;
}

function branchName(info: GitBranchInfo): string {
  if (info.branch !== null) return info.branch;
  return info.detached ? 'detached HEAD' : 'current branch';
}

export function bannerTitle(merge: GitMergeInProgress, info: GitBranchInfo): string {
  const source = merge.sourceBranch === null ? 'another branch' : `'${merge.sourceBranch}'`;
  const summary = merge.sourceSummary ?? '(unknown commit)';
  switch (merge.operation) {
    case 'merge':
      return `Merging ${source} into '${branchName(info)}'`;
    case 'rebase':
      return `Replaying your commits on top of ${source}`;
    case 'cherry-pick':
      return `Applying commit "${summary}" into '${branchName(info)}'`;
    case 'revert':
      return `Undoing commit "${summary}"`;
    default:
      return 'A git operation is in progress';
  }
}

export function bannerProgress(conflicts: number, resolved: number): string {
  if (conflicts === 0 && resolved === 0) return 'No files left in conflict';
  const base = `resolved ${resolved}/${conflicts + resolved}`;
  return conflicts > 0 ? `${base} \u00b7 ${conflicts} to go` : base;
}

/** Abort from the banner: the merge is thrown away with its resolution records. */
export async function abortMergeAndRecords(): Promise<void> {
  await useGitStore.getState().abortMerge();
  useResolutionStore.getState().reset();
}
