// A module split off the page's first script, loaded at most once. A view that finds it loaded
// renders it at once: going through React's lazy loader again would suspend for a tick and show
// nothing, and the page then holds the loaded view back for a while so that it does not flicker.
export interface ModuleOnce<M> {
  /** The module, loaded on the first call. */
  load(): Promise<M>;
  /** The module once it has loaded, else null. */
  loaded(): M | null;
}

export function moduleOnce<M>(importer: () => Promise<M>): ModuleOnce<M> {
  let loaded: M | null = null;
  let loading: Promise<M> | null = null;
  return {
    // A load that failed (a file that could not be read) is tried again on the next call.
    load: () =>
      (loading ??= importer().then(
        (m) => (loaded = m),
        (e: unknown) => {
          loading = null;
          throw e;
        },
      )),
    loaded: () => loaded,
  };
}
