// The page's keyboard shortcuts as pure functions of a key event and a small
// view of the window's state, so that the whole table can be tested as data.

export type KeyAction =
  | { type: 'zoomIn' }
  | { type: 'zoomOut' }
  | { type: 'zoomReset' }
  | { type: 'save' }
  | { type: 'newInContext' }
  | { type: 'newTab' }
  | { type: 'toggleSidebar' }
  | { type: 'openFolder' }
  | { type: 'openSettings' }
  | { type: 'openSearch' }
  | { type: 'toggleTerminal' }
  | { type: 'quickOpen' }
  | { type: 'closeTab' }
  | { type: 'toggleSplit' }
  | { type: 'tabAt'; index: number }
  | { type: 'cycleTab'; delta: 1 | -1 }
  | { type: 'rename' }
  | { type: 'delete' }
  | { type: 'copyNode' }
  | { type: 'pasteNode' }
  | { type: 'duplicateNode' }
  | { type: 'quit' };

export type KeyEventLike = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'> &
  Partial<Pick<KeyboardEvent, 'code'>>;

export interface KeyContext {
  /** The workspace screen is shown with an open workspace. */
  workspaceOpen: boolean;
  terminalShown: boolean;
  /** Tabs in the current activity's area (0 for the terminal, which has none). */
  areaTabCount: number;
  /** The focus is in an input, a text area, an editable element or the code editor. */
  inEditable: boolean;
  /** The focus is in a terminal emulator. */
  inTerminal: boolean;
  hasTreeSelection: boolean;
  hasTextSelection: boolean;
  /** The focus is in the file tree panel (so the tree is shown). */
  inTree: boolean;
}

// Keys by their place on the keyboard, for the combinations whose text the web view does not
// report (WebKitGTK gives Ctrl+Shift+Tab as "Unidentified").
const KEY_OF_CODE: Readonly<Record<string, string>> = {
  Tab: 'Tab',
  Backquote: '`',
  Backslash: '\\',
  Equal: '=',
  Minus: '-',
  Comma: ',',
};

/** The key's text, taken from its place on the keyboard when the text is unknown. */
export function keyText(e: KeyEventLike): string {
  if (e.key !== 'Unidentified' && e.key !== '' && e.key !== 'Dead') return e.key;
  const code = e.code ?? '';
  if (code in KEY_OF_CODE) return KEY_OF_CODE[code];
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return e.shiftKey ? letter[1] : letter[1].toLowerCase();
  const digit = /^Digit([0-9])$/.exec(code);
  return digit ? digit[1] : e.key;
}

const commandHeld = (e: KeyEventLike) => e.ctrlKey || e.metaKey;

// On Linux Ctrl stands for the command key, and the shell owns Ctrl with a
// letter (^W erases a word, ^B moves back, ^O, ^P, ^N walk the history...).
// Inside a terminal those stay with the shell; Ctrl+T, which the shortcut
// list names as "New terminal" in the terminal itself, and the keys that
// produce no control character stay with the page.
function leftToShell(e: KeyEventLike): boolean {
  if (!e.ctrlKey || e.shiftKey) return false;
  const k = keyText(e);
  if (k === '\\') return true; // ^\ is the shell's quit signal
  return /^[a-z]$/.test(k) && k !== 't';
}

/** The shortcut of a key pressed with Ctrl or ⌘; first match wins. Null leaves the key alone. */
export function commandKeyAction(e: KeyEventLike, ctx: KeyContext): KeyAction | null {
  if (!commandHeld(e)) return null;
  if (ctx.inTerminal && leftToShell(e)) return null;
  const k = keyText(e);
  if (k === '=' || k === '+') return { type: 'zoomIn' };
  if (k === '-') return { type: 'zoomOut' };
  if (k === '0') return { type: 'zoomReset' };
  if (k === 's') return { type: 'save' };
  if (k === 'n' && !e.shiftKey) return { type: 'newInContext' };
  if (k === 't' && !e.shiftKey) return { type: 'newTab' };
  if (k === 'b') return { type: 'toggleSidebar' };
  if (k === 'o') return { type: 'openFolder' };
  if (k === ',') return { type: 'openSettings' };
  if (e.shiftKey && (k === 'f' || k === 'F')) return { type: 'openSearch' };
  if (k === '`') return { type: 'toggleTerminal' };
  if (k === 'p' && !e.shiftKey) return { type: 'quickOpen' };
  // Quit goes through every window's close guard; inside a terminal ^Q stays with the shell.
  if (k === 'q' && !e.shiftKey) return { type: 'quit' };
  if (k === 'w') return { type: 'closeTab' };
  if (k === '\\') return { type: 'toggleSplit' };
  if (/^[1-9]$/.test(k)) {
    const index = Number(k) - 1;
    return index < ctx.areaTabCount ? { type: 'tabAt', index } : null;
  }
  if (k === 'Tab' && e.ctrlKey && ctx.areaTabCount > 1) return { type: 'cycleTab', delta: e.shiftKey ? -1 : 1 };
  return null;
}

/** F2, Backspace and Delete act on the tree's selected entry while the tree has the focus, never while typing. */
export function plainKeyAction(e: KeyEventLike, ctx: KeyContext): KeyAction | null {
  if (commandHeld(e) || ctx.inEditable || !ctx.inTree || !ctx.workspaceOpen || !ctx.hasTreeSelection) return null;
  if (e.key === 'F2') return { type: 'rename' };
  if (e.key === 'Backspace' || e.key === 'Delete') return { type: 'delete' };
  return null;
}

/** Ctrl/⌘ with c, v, d on the tree's selected entry while the tree has the focus; a page text selection keeps its copy. */
export function treeClipboardAction(e: KeyEventLike, ctx: KeyContext): KeyAction | null {
  if (!commandHeld(e) || ctx.inEditable || !ctx.inTree || !ctx.workspaceOpen || !ctx.hasTreeSelection) return null;
  const k = keyText(e).toLowerCase();
  if (k === 'c') return ctx.hasTextSelection ? null : { type: 'copyNode' };
  if (k === 'v') return { type: 'pasteNode' };
  if (k === 'd') return { type: 'duplicateNode' };
  return null;
}
