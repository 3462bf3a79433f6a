// The code editors on screen that show a file, so that other views (the
// search panel) can wait for the one that shows a file they just opened.
import { bufferText } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { isImagePath, tabKey, type TabAreaName } from '../lib/tabs';

export interface LiveEditor {
  path: string;
  /** The buffer it shows (a file path or an untitled key), if any. */
  bufferKey: string | undefined;
  focus(): void;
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

// A buffer just opened by a key or a pick (new tab, quick open) whose editor is to take the
// keyboard once it shows it. Making the session's first editor can take seconds on a busy
// machine, so a request lapses only after `FOCUS_WAIT_MS`, or at a click.
let focusWanted: { key: string; at: number } | null = null;
export const FOCUS_WAIT_MS = 15000;
// What was typed while that editor was still being made, with the keyboard on no element: it
// goes into the editor when it takes the keyboard, so no key typed after the request is lost.
let typedAhead = '';
let holding = false;

const waiting = () => focusWanted !== null && Date.now() - focusWanted.at <= FOCUS_WAIT_MS;

/** True while the keyboard is on no element (the page itself) or in a code editor. */
export function keyboardFree(): boolean {
  const at = document.activeElement;
  return at === null || at === document.body || at === document.documentElement || at.closest('.monaco-editor') !== null;
}

function holdTypedKeys(): void {
  if (holding || typeof window === 'undefined') return;
  holding = true;
  window.addEventListener(
    'keydown',
    (e) => {
      const at = document.activeElement;
      if (!waiting() || (at !== null && at !== document.body && at !== document.documentElement)) return;
      if (e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
      const text = e.key === 'Enter' ? '\n' : e.key === 'Tab' ? '\t' : [...e.key].length === 1 ? e.key : null;
      if (e.key === 'Backspace') typedAhead = [...typedAhead].slice(0, -1).join('');
      else if (text !== null) typedAhead += text;
      else return;
      e.preventDefault();
      e.stopPropagation();
    },
    true,
  );
  // A click puts the keyboard where the user chose: the request and what it held go.
  window.addEventListener(
    'mousedown',
    () => {
      focusWanted = null;
      typedAhead = '';
    },
    true,
  );
}

/** The editor of `key` takes the keyboard: at once when it is on screen, else as soon as it shows up. */
export function focusEditorOf(key: string): void {
  focusWanted = null;
  typedAhead = '';
  for (const e of live)
    if (e.bufferKey === key) {
      e.focus();
      return;
    }
  holdTypedKeys();
  focusWanted = { key, at: Date.now() };
  // The keyboard leaves where it was (a terminal, say) at once: keys typed before the editor
  // shows are held for it instead of going there.
  const at = document.activeElement;
  if (at instanceof HTMLElement && at !== document.body) at.blur();
}

/**
 * The keyboard goes on to the editor of the tab now active in `area` (a file's or an untitled
 * one), whose editor is made anew and would otherwise leave it on the page.
 */
export function focusActiveEditor(area: TabAreaName): void {
  const list = useUiStore.getState().tabsByArea[area];
  const tab = list.openTabs.find((t) => tabKey(t) === list.activeTabKey);
  if (tab && (tab.kind === 'untitled' || (tab.kind === 'file' && !isImagePath(tab.path)))) focusEditorOf(tab.path);
}

/**
 * When an editor that now shows `key` is to take the keyboard: the text typed while it was
 * being made ('' when none), once; null when it is not to take the keyboard (also when the
 * user has put the keyboard into another field meanwhile).
 */
export function takeFocusRequest(key: string): string | null {
  if (focusWanted === null || focusWanted.key !== key) return null;
  const typed = waiting() && keyboardFree() ? typedAhead : null;
  focusWanted = null;
  typedAhead = '';
  return typed;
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
