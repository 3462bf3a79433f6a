// Where the assistant features plug into the review panel. The panel works
// without them: their buttons stay disabled until a provider is registered.
import type { ComponentType } from 'react';
import { create } from 'zustand';

export interface ReviewHooks {
  /** Writes a commit message from the staged changes. */
  writeCommitMessage: ((root: string) => Promise<string>) | null;
  /** Runs Auto Review on the staged diff; rejects with a text for the action error line. */
  runAutoReview: ((root: string) => Promise<void>) | null;
  /** Auto Review is running (its button is disabled meanwhile). */
  autoReviewRunning: boolean;
  /** Concludes a merge whose conflicts are all resolved; rejects with a text. `allowMarkers`:
   *  the user confirmed that the conflict markers the back end found are meant. */
  finishMerge: ((message: string, allowMarkers?: boolean) => Promise<void>) | null;
  /** The findings panel under the review tab area. */
  FindingsPanel: ComponentType | null;
}

export const useReviewHooks = create<ReviewHooks>()(() => ({
  writeCommitMessage: null,
  runAutoReview: null,
  autoReviewRunning: false,
  finishMerge: null,
  FindingsPanel: null,
}));

export function setReviewHooks(hooks: Partial<ReviewHooks>): void {
  useReviewHooks.setState(hooks);
}
