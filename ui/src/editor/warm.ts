// The code editor's first use costs more than a second (its bundle fetched, compiled and run,
// its services and fonts set up). Once the welcome screen is up, this loads the bundle and makes
// one throw-away editor, so the first file opens as fast as the next. The page document names
// none of it: the web view keeps no memory cache here, so a copy preloaded with the document
// was dropped before this ran and fetched again, and it only held back the page's start.
import { moduleOnce } from '../lib/moduleOnce';
import { warmTerminalFont } from '../terminal/font';

const WARM_DELAY_MS = 50;
let started = false;
const codeEditor = moduleOnce(() => import('./CodeEditor'));

/** The editor component's module, loaded once. */
export const loadCodeEditor = codeEditor.load;

/** The module once it has loaded. */
export const loadedCodeEditor = codeEditor.loaded;

/**
 * Warms the editor soon (once per page). Nothing cancels it: a workspace picked at once from the
 * welcome screen needs the editor more, not less, and its first file would otherwise wait for
 * the whole bundle after its click. The terminal's font is warmed first: the workspace opens on
 * the terminal, whose first drawing would otherwise wait for it.
 */
export function warmEditorSoon(): void {
  if (started) return;
  started = true;
  setTimeout(() => {
    warmTerminalFont();
    loadCodeEditor()
      .then((m) => m.warmUp())
      .catch((e) => console.error('warming the code editor failed:', e));
  }, WARM_DELAY_MS);
}
