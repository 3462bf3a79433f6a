// Which rows a long list draws: the edges of the list and of the view.
import { describe, expect, it } from 'vitest';
import { OVERSCAN_ROWS, rowWindow } from './visibleRows';

describe('rowWindow', () => {
  it.each([
    // count, scrollTop, viewHeight, listTop → first, end
    ['an empty list', 0, 0, 480, 0, 0, 0],
    ['the top of a long list', 1200, 0, 480, 0, 0, 20 + OVERSCAN_ROWS],
    ['the middle', 1200, 24 * 600, 480, 0, 600 - OVERSCAN_ROWS, 620 + OVERSCAN_ROWS],
    ['the very end', 1200, 24 * 1180, 480, 0, 1180 - OVERSCAN_ROWS, 1200],
    // The list shrank (a Stage All) while the box was scrolled far down: nothing past its end.
    ['scrolled past a list that shrank', 3, 24 * 1000, 480, 0, 3, 3],
    ['a list further down its box', 1200, 24 * 100, 480, 24 * 50, 50 - OVERSCAN_ROWS, 70 + OVERSCAN_ROWS],
    ['a list below the view', 1200, 0, 480, 5000, 0, 20 + OVERSCAN_ROWS],
  ])('%s', (_, count, scrollTop, view, listTop, first, end) => {
    expect(rowWindow(count, 24, scrollTop, view, listTop)).toEqual({ first, end });
  });
});
