// The workspace screen is a module of its own, so the page's first script holds only what the
// welcome screen needs. The welcome screen starts loading it once its list shows.
import { moduleOnce } from '../lib/moduleOnce';

const workspaceScreen = moduleOnce(() => import('./WorkspaceScreen'));

/** The workspace screen's module, loaded once. */
export const loadWorkspaceScreen = workspaceScreen.load;

/** The module once it has loaded. */
export const loadedWorkspaceScreen = workspaceScreen.loaded;
