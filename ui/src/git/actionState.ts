// What an action's error in the review panel was about: the files and their changes, staged and
// not, and the operation in progress with its conflicts. A refresh that finds them the same keeps
// the error; any difference means the state it described is gone.
import type { GitConflictEntry, GitDiffSummary, GitMergeInProgress, GitStatus } from './types';

export interface ActionState {
  status: GitStatus;
  diffSummary: GitDiffSummary;
  mergeInfo: GitMergeInProgress;
  conflicts: GitConflictEntry[];
}

export function actionStateKey(s: ActionState): string {
  return JSON.stringify([s.status, s.diffSummary, s.mergeInfo, s.conflicts.map((c) => c.path)]);
}
