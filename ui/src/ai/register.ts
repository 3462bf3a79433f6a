// Plugs the assistant's views and flows into the review panel and the
// settings dialog, which work without them until this module is loaded.
import { setReviewHooks } from '../git/reviewHooks';
import { registerLlmSettingsSection } from '../settings/llmSlot';
import { NO_WORKSPACE_OPEN, useGitStore } from '../stores/gitStore';
import { writeCommitMessage } from './commitMessage';
import { LlmSection } from './LlmSection';
import { finishMerge } from './merge/finish';
import { runAutoReview } from './review/engine';
import { FindingsPanel } from './review/FindingsPanel';
import { useFindingsStore } from './review/findingsStore';

function registerAssistant(): void {
  registerLlmSettingsSection(LlmSection);
  setReviewHooks({
    writeCommitMessage,
    runAutoReview: (root) => runAutoReview(root),
    autoReviewRunning: useFindingsStore.getState().running,
    finishMerge: async (message, allowMarkers) => {
      const root = useGitStore.getState().currentRoot;
      if (root === null) throw NO_WORKSPACE_OPEN;
      await finishMerge(root, message, allowMarkers === true);
    },
    FindingsPanel,
  });
  useFindingsStore.subscribe((s, prev) => {
    if (s.running !== prev.running) setReviewHooks({ autoReviewRunning: s.running });
  });
}

registerAssistant();
