// The real terminal emulator behind the controller's Emulator face.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { UnicodeGraphemesAddon } from '@xterm/addon-unicode-graphemes';
import '@xterm/xterm/css/xterm.css';
import type { Emulator } from './controller';
import { lightenLineFeeds } from './lineFeeds';
import { MONO_STACK, TERMINAL_FONT_PX } from './font';


export function createXtermEmulator(): Emulator {
  const term = new Terminal({
    fontFamily: MONO_STACK,
    fontSize: TERMINAL_FONT_PX,
    cursorBlink: true,
    scrollback: 5000,
    // The grapheme addon uses the proposed unicode API.
    allowProposedApi: true,
    theme: {
      background: '#0d0d0d',
      foreground: '#e8e8e8',
      cursor: '#00c55a',
      cursorAccent: '#0d0d0d',
      selectionBackground: 'rgba(0, 197, 90, 0.25)',
      black: '#1a1a1a',
      green: '#6cdd25',
      yellow: '#facd04',
      red: '#f85149',
    },
  });
  if (!lightenLineFeeds(term)) console.warn('terminal: line feeds keep their per-line cost');
  const fitAddon = new FitAddon();
  term.loadAddon(fitAddon);
  try {
    term.loadAddon(new UnicodeGraphemesAddon());
  } catch (e) {
    console.error('unicode-graphemes addon failed to load:', e);
  }
  return {
    get cols() {
      return term.cols;
    },
    get rows() {
      return term.rows;
    },
    open: (el) => term.open(el),
    write: (data, done) => term.write(data, done),
    clear: () => term.clear(),
    fit: () => {
      // A hidden container has no size; fitting it would shrink the shell to nothing.
      const el = term.element?.parentElement;
      if (el && (el.clientWidth === 0 || el.clientHeight === 0)) return;
      try {
        fitAddon.fit();
      } catch {
        // not laid out yet
      }
    },
    focus: () => term.focus(),
    onData: (handler) => void term.onData(handler),
    onKey: (handler) => term.attachCustomKeyEventHandler(handler),
    selection: () => term.getSelection(),
    paste: (text) => term.paste(text),
    dispose: () => term.dispose(),
  };
}
