import type { Tab } from '../lib/tabs';
import { DiffView } from '../diff/DiffView';
import { CommitView, CompareView } from './CommitViews';

/** The bodies of the repository's tabs: diffs, one commit, a comparison of two commits. */
export function GitTabBody({ tab }: { tab: Tab }) {
  switch (tab.kind) {
    case 'commit':
      return <CommitView sha={tab.path} />;
    case 'compare':
      return <CompareView fromSha={tab.fromSha ?? ''} toSha={tab.toSha ?? ''} />;
    default:
      return <DiffView tab={tab} />;
  }
}
