// The workspace screen is a module of its own, so the page's first script holds only what the
// welcome screen needs. The welcome screen starts loading it once its list shows.
type WorkspaceModule = typeof import('./WorkspaceScreen');

let loaded: WorkspaceModule | null = null;
let loading: Promise<WorkspaceModule> | null = null;

/** The workspace screen's module, loaded once. */
export function loadWorkspaceScreen(): Promise<WorkspaceModule> {
  loading ??= import('./WorkspaceScreen').then((m) => (loaded = m));
  return loading;
}

/** The module once it has loaded: rendered at once, without a turn through React's lazy loader. */
export function loadedWorkspaceScreen(): WorkspaceModule | null {
  return loaded;
}
