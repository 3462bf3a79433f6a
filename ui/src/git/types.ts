// The records the git commands reply with, as the page reads them.

// 'T': the entry changed its type (a file became a symbolic link or the other way round).
export type GitLetter = 'A' | 'M' | 'D' | 'R' | 'C' | 'T';

export interface GitFileStatus {
  path: string;
  staged?: string;
  unstaged?: string;
  oldPath?: string;
}

export interface GitStatus {
  files: GitFileStatus[];
  notARepo: boolean;
  emptyRepo: boolean;
  /** The index the status was read from (absent: none there). */
  indexStamp?: string;
}

export interface GitDiffEntry {
  path: string;
  status: string;
  additions: number;
  deletions: number;
  /** The lines could not be counted: the counts are no figure. */
  countsUnknown?: boolean;
  oldPath?: string;
}

export interface GitDiffSummary {
  staged: GitDiffEntry[];
  unstaged: GitDiffEntry[];
}

export interface GitDiffCommits {
  fromSha: string;
  toSha: string;
  files: GitDiffEntry[];
}

export interface GitDiffFile {
  path: string;
  status: string;
  original: string;
  modified: string;
  isBinary: boolean;
  oldPath?: string;
  /** The versions differ in line breaks that a view of lines cannot show. */
  lineEndingsChanged?: boolean;
  /** A version's bytes are not UTF-8 (its text holds U+FFFD where they did not decode). */
  notUtf8?: boolean;
  /** The file modes before and after, when the change alters the mode (the executable bit). */
  oldMode?: number;
  newMode?: number;
  /** The staged view only: the index entry's blob id and mode, which change with any restaging. */
  stagedBlob?: string;
  stagedMode?: number;
}

export interface GitLogEntry {
  sha: string;
  shortSha: string;
  message: string;
  summary: string;
  author: string;
  time: number;
  parentCount: number;
  isMerge: boolean;
  filesChanged: number;
  additions: number;
  deletions: number;
  /** Some file's lines could not be counted. */
  countsUnknown?: boolean;
}

export interface GitShowCommit {
  sha: string;
  shortSha: string;
  message: string;
  author: string;
  time: number;
  parentCount: number;
  isMerge: boolean;
  files: GitDiffEntry[];
}

export interface GitBranchEntry {
  name: string;
  isHead: boolean;
  isRemote: boolean;
}

export interface GitBranchInfo {
  branch: string | null;
  detached: boolean;
  ahead: number;
  behind: number;
  hasUpstream: boolean;
}

export interface GitConflictEntry {
  path: string;
  base?: string;
  ours?: string;
  theirs?: string;
  conflictType: string;
  binary: boolean;
  /** The length of git's conflict markers in this file (its `conflict-marker-size` attribute). */
  markerSize?: number;
}

export interface GitMergeInProgress {
  inProgress: boolean;
  operation: string | null;
  sourceBranch: string | null;
  sourceSummary: string | null;
  /** The commit the operation brings in; absent or null when unknown. */
  sourceCommit?: string | null;
  /** HEAD's commit, what the conflicts were made against; absent or null when unknown. */
  headCommit?: string | null;
  /** Which run of the operation: written anew when the same operation is started again. */
  operationStamp?: string | null;
}

export interface GitOpResult {
  ok: boolean;
  message: string;
}

export const emptyStatus = (): GitStatus => ({ files: [], notARepo: false, emptyRepo: false });
export const neutralBranchInfo = (): GitBranchInfo => ({ branch: null, detached: false, ahead: 0, behind: 0, hasUpstream: true });
export const emptySummary = (): GitDiffSummary => ({ staged: [], unstaged: [] });
export const noMerge = (): GitMergeInProgress => ({ inProgress: false, operation: null, sourceBranch: null, sourceSummary: null, sourceCommit: null, headCommit: null, operationStamp: null });

/** The first 7 characters of a commit id. */
export function shortSha(sha: string): string {
  return sha.slice(0, 7);
}

/** Tailwind text colour of a status letter in file lists. */
export function letterColour(letter: string | undefined): string {
  switch (letter) {
    case 'M':
      return 'text-yellow';
    case 'A':
      return 'text-green';
    case 'R':
    case 'T':
      return 'text-accent';
    case 'D':
    case 'C':
      return 'text-danger';
    default:
      return 'text-fg-muted';
  }
}
