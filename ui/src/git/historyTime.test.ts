import { describe, expect, it } from 'vitest';
import { commitAge, dateTime } from './historyTime';

const now = new Date(2026, 5, 15, 12, 0, 0);
const ago = (s: number) => now.getTime() / 1000 - s;

describe('commit age', () => {
  it.each([
    [30, 'just now'],
    [59 * 60, '59m ago'],
    [60 * 60, '1h ago'],
    [23 * 3600, '23h ago'],
    [6 * 86400, '6d ago'],
    [8 * 86400, 'Jun 7'],
  ])('%i seconds ago reads %s', (seconds, expected) => {
    expect(commitAge(ago(seconds), now, 'en-US')).toBe(expected);
  });

  it('adds the year only for an earlier year', () => {
    expect(commitAge(new Date(2025, 11, 31, 10, 0).getTime() / 1000, now, 'en-US')).toBe('Dec 31, 2025');
    expect(dateTime(new Date(2026, 0, 2, 9, 5).getTime() / 1000, now, 'en-GB')).toBe('2 Jan, 09:05');
  });
});
