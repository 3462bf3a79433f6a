// Follows what the user types in a terminal so that a fresh tab can take the
// first command as its title. Editing with arrow keys (escape sequences) is
// not followed: the tracked line would no longer match the shell's.

export interface TrackResult {
  line: string;
  command: string | null;
}

const ESC = '\x1b';

export function trackLine(chunk: string, line: string): TrackResult {
  if (chunk.includes(ESC)) return { line, command: null };
  let current = line;
  for (const ch of chunk) {
    if (ch === '\r') {
      const text = current.replace(/\s+/g, ' ').trim();
      current = '';
      if (text !== '') return { line: current, command: text };
    } else if (ch === '\x7f' || ch === '\b') {
      current = Array.from(current).slice(0, -1).join('');
    } else if (ch === '\x03') {
      current = '';
    } else if (ch >= ' ') {
      current += ch;
    }
  }
  return { line: current, command: null };
}

const TITLE_MAX = 24;
const TITLE_CUT = 23;

/** A command as a tab title: cut to 23 characters and "…" when longer than 24. */
export function commandTitle(command: string): string {
  const chars = Array.from(command);
  return chars.length > TITLE_MAX ? `${chars.slice(0, TITLE_CUT).join('')}\u2026` : command;
}
