// The code editor's first use costs more than a second (its bundle compiled and run, its
// services and fonts set up). The page document preloads the bundle; this runs it and makes one
// throw-away editor once the welcome screen is up, so the first file opens as fast as the next.
const WARM_DELAY_MS = 50;
let started = false;

/** Warms the editor soon (once per page); returns a cancel for a screen that goes first. */
export function warmEditorSoon(): () => void {
  if (started) return () => {};
  const timer = setTimeout(() => {
    started = true;
    import('./CodeEditor')
      .then((m) => m.warmUp())
      .catch((e) => console.error('warming the code editor failed:', e));
  }, WARM_DELAY_MS);
  return () => clearTimeout(timer);
}
