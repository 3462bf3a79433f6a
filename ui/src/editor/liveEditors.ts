// The code editors on screen that show a file, so that other views (the
// search panel) can wait for the one that shows a file they just opened.
import { bufferText } from '../stores/fileStore';

export interface LiveEditor {
  path: string;
  /** The text its model holds now. */
  text(): string;
  lineCount(): number;
  /** Scrolls the line to the middle, selects the columns [from, to) and takes the focus. */
  selectOnLine(line: number, from: number, to: number): void;
}

const live = new Set<LiveEditor>();

export function registerLiveEditor(editor: LiveEditor): () => void {
  live.add(editor);
  return () => {
    live.delete(editor);
  };
}

/** An editor showing the store's current text of the path (not an older text). */
export function editorShowing(path: string): LiveEditor | undefined {
  const text = bufferText(path);
  if (text === undefined) return undefined;
  for (const e of live) if (e.path === path && e.text() === text) return e;
  return undefined;
}

export const POLL_MS = 60;
export const WAIT_MS = 3000;

/**
 * Calls `use` with the editor of `path` once one shows its text, checking every
 * 60 ms for at most 3,000 ms. Returns a function that stops the wait.
 */
export function whenEditorShows(path: string, use: (e: LiveEditor) => void): () => void {
  const started = Date.now();
  const timer = setInterval(() => {
    const e = editorShowing(path);
    if (e) {
      clearInterval(timer);
      use(e);
    } else if (Date.now() - started >= WAIT_MS) {
      clearInterval(timer);
    }
  }, POLL_MS);
  return () => clearInterval(timer);
}
