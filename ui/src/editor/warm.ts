// The code editor's first use costs more than a second (its bundle fetched, compiled and run, its
// services and fonts set up). The page document preloads only its style sheet; this loads the
// bundle and makes one throw-away editor once the welcome screen is up (after the workspace
// screen's module), so the first file opens as fast as the next.
type CodeEditorModule = typeof import('./CodeEditor');

const WARM_DELAY_MS = 50;
let started = false;
let loaded: CodeEditorModule | null = null;
let loading: Promise<CodeEditorModule> | null = null;

/** The editor component's module, loaded once. */
export function loadCodeEditor(): Promise<CodeEditorModule> {
  loading ??= import('./CodeEditor').then((m) => (loaded = m));
  return loading;
}

/**
 * The module once it has loaded. A view that finds it here renders it at once: going through
 * the lazy loader again would suspend for a tick and show nothing, and the page then holds the
 * loaded view back for a while so that it does not flicker.
 */
export function loadedCodeEditor(): CodeEditorModule | null {
  return loaded;
}

/** Warms the editor soon (once per page); returns a cancel for a screen that goes first. */
export function warmEditorSoon(): () => void {
  if (started) return () => {};
  const timer = setTimeout(() => {
    started = true;
    loadCodeEditor()
      .then((m) => m.warmUp())
      .catch((e) => console.error('warming the code editor failed:', e));
  }, WARM_DELAY_MS);
  return () => clearTimeout(timer);
}
