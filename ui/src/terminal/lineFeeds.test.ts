import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { lightenLineFeeds } from './lineFeeds';

// The real emulator, not opened: parsing, the buffer and the scroll events work without a page.
function makeTerminal(tuned: boolean) {
  const term = new Terminal({ cols: 20, rows: 6, scrollback: 8, allowProposedApi: true });
  if (tuned) expect(lightenLineFeeds(term)).toBe(true);
  const core = (term as unknown as { _core: { _inputHandler: { onRequestRefreshRows(f: (r: unknown) => void): void } } })._core;
  const refreshes: unknown[] = [];
  core._inputHandler.onRequestRefreshRows((r) => refreshes.push(r));
  const scrolls: number[] = [];
  term.onScroll((y) => scrolls.push(y));
  return { term, refreshes, scrolls };
}

const write = (term: Terminal, data: string) => new Promise<void>((done) => term.write(data, done));

// Every row of the buffer with the attributes that lines carry in side maps (the underline colour
// is not in the public cell type).
type Cell = ReturnType<Terminal['buffer']['active']['getNullCell']> & { getUnderlineColor(): number };

function snapshot(term: Terminal) {
  const buf = term.buffer.active;
  const rows: string[] = [];
  const cell = buf.getNullCell() as Cell;
  for (let y = 0; y < buf.length; y++) {
    const line = buf.getLine(y)!;
    let row = `${line.isWrapped ? '+' : ' '}${line.translateToString(false)}|`;
    for (let x = 0; x < term.cols; x++) {
      line.getCell(x, cell);
      if (cell.isUnderline() || cell.getChars().length > 1) {
        row += ` ${x}:${cell.getChars()}:${cell.isUnderline()}:${cell.getUnderlineColor()}`;
      }
    }
    rows.push(row);
  }
  return { rows, ydisp: buf.viewportY, ybase: buf.baseY, cursor: [buf.cursorX, buf.cursorY] };
}

// Output that recycles lines holding combined characters and coloured underlines (kept in the
// line's side maps), scrolls inside changing scroll regions, wraps, and switches screens.
const CHUNKS = [
  Array.from({ length: 30 }, (_, i) => `e\u0301${i} \x1b[4:3m\x1b[58;5;${i % 8}mwavy\x1b[0m tail`).join('\r\n'),
  '\r\nplain\n'.repeat(25),
  '\x1b[2;4r\x1b[4;1H' + 'in region\n'.repeat(7) + '\x1b[3;5r\x1b[5;1H' + 'other\n'.repeat(5) + '\x1b[r',
  'x'.repeat(95) + '\r\n' + 'y\n'.repeat(40),
  '\x1b[?1049h' + 'alt\n'.repeat(10) + '\x1b[?1049l' + 'back\r\n'.repeat(3),
  'a\u0308\u0301 \x1b[4:5mlast\x1b[0m\r\n'.repeat(12),
];

describe('lightenLineFeeds', () => {
  it('leaves the buffer, the rows asked to be drawn and the final scroll position as they were', async () => {
    const plain = makeTerminal(false);
    const tuned = makeTerminal(true);
    for (const chunk of CHUNKS) {
      await write(plain.term, chunk);
      await write(tuned.term, chunk);
      expect(snapshot(tuned.term)).toEqual(snapshot(plain.term));
    }
    expect(tuned.refreshes).toEqual(plain.refreshes);
    // One scroll event per parsed chunk at most, ending where the emulator's own events end.
    expect(tuned.scrolls.length).toBeGreaterThan(0);
    expect(tuned.scrolls.length).toBeLessThan(plain.scrolls.length);
    expect(tuned.scrolls.at(-1)).toBe(plain.scrolls.at(-1));
    plain.term.dispose();
    tuned.term.dispose();
  });

  it('keeps scroll events outside a parse as they are', async () => {
    const t = makeTerminal(true);
    await write(t.term, 'line\r\n'.repeat(20));
    const before = t.scrolls.length;
    t.term.scrollLines(-3);
    t.term.scrollToBottom();
    expect(t.scrolls.slice(before)).toEqual([t.term.buffer.active.baseY - 3, t.term.buffer.active.baseY]);
    t.term.dispose();
  });
});
