import { describe, expect, it } from 'vitest';
import { dragHeight, readPanelHeight, writePanelHeight } from './panelHeight';

const storageWith = (value: string | null) => ({ getItem: () => value });

describe('findings panel height', () => {
  it.each([
    [null, 256],
    ['100', 256],
    ['abc', 256],
    ['', 256],
    ['Infinity', 256],
    ['120', 120],
    ['5000', 5000],
    ['300.5', 300.5],
  ])('stored %s starts at %s', (stored, expected) => {
    expect(readPanelHeight(storageWith(stored))).toBe(expected);
  });

  it('unreadable storage starts at the default', () => {
    expect(readPanelHeight({ getItem: () => { throw new Error('denied'); } })).toBe(256);
  });

  it('drags up to 0.8 of the window and down to 120, and stores whole pixels', () => {
    expect(dragHeight(256, 500, -1000, 1000)).toBe(800);
    expect(dragHeight(256, 500, 1000, 1000)).toBe(120);
    expect(dragHeight(256, 500, 450, 1000)).toBe(306);
    const stored: string[] = [];
    writePanelHeight({ setItem: (_k, v) => void stored.push(v) }, 306.6);
    writePanelHeight({ setItem: () => { throw new Error('full'); } }, 1);
    expect(stored).toEqual(['307']);
  });
});
