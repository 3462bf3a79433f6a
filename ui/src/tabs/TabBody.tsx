import { isImagePath, type Tab } from '../lib/tabs';
import { GitTabBody } from '../git/GitTabBody';
import { FileTabBody, ImageTabBody, PreviewTabBody, UntitledTabBody } from '../editor/EditorViews';

/** The body of one tab, chosen by its kind. */
export function TabBody({ tab }: { tab: Tab }) {
  switch (tab.kind) {
    case 'file':
      return isImagePath(tab.path) ? <ImageTabBody path={tab.path} /> : <FileTabBody path={tab.path} />;
    case 'untitled':
      return <UntitledTabBody bufferKey={tab.path} />;
    case 'preview':
      return <PreviewTabBody path={tab.path} />;
    case 'diff':
    case 'commitDiff':
    case 'commit':
    case 'compare':
      return <GitTabBody tab={tab} />;
  }
}
