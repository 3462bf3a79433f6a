// The code editor's first use costs more than a second (its bundle compiled and run, its
// services and fonts set up). The page document preloads the bundle; this runs it and makes one
// throw-away editor once the welcome screen is up, so the first file opens as fast as the next.
import { moduleOnce } from '../lib/moduleOnce';

const WARM_DELAY_MS = 50;
let started = false;
const codeEditor = moduleOnce(() => import('./CodeEditor'));

/** The editor component's module, loaded once. */
export const loadCodeEditor = codeEditor.load;

/** The module once it has loaded. */
export const loadedCodeEditor = codeEditor.loaded;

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
