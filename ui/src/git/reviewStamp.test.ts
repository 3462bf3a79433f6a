import { describe, expect, it } from 'vitest';
import { addReviewStamp, stampDate } from './reviewStamp';

const at = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi);

describe('review stamp', () => {
  it.each([
    ['one line with a name', 'Fix the parser', 'Alice', at(2026, 9, 4, 15, 30), 'Fix the parser\n\nNorvi-Reviewed: Alice at 4 Sep 2026, 15:30'],
    ['name trimmed', 'Fix', '  Bob  ', at(2026, 9, 4, 15, 30), 'Fix\n\nNorvi-Reviewed: Bob at 4 Sep 2026, 15:30'],
    ['blank name gives the date alone', 'Fix', '   ', at(2026, 9, 4, 15, 30), 'Fix\n\nNorvi-Reviewed: 4 Sep 2026, 15:30'],
    ['clock keeps leading zeros, day has none', 'Fix', '', at(2027, 1, 1, 9, 5), 'Fix\n\nNorvi-Reviewed: 1 Jan 2027, 09:05'],
    ['older stamp and blank lines before it go', 'Fix\n\nbody\n\nNorvi-Reviewed: 1 Jan 2020, 10:00\n', 'Al', at(2026, 12, 31, 23, 59), 'Fix\n\nbody\n\nNorvi-Reviewed: Al at 31 Dec 2026, 23:59'],
    ['an indented stamp in the middle goes too', 'Fix\n  Norvi-Reviewed: x\nmore', '', at(2026, 3, 2, 0, 0), 'Fix\nmore\n\nNorvi-Reviewed: 2 Mar 2026, 00:00'],
    ['other case is kept', 'Fix\nnorvi-reviewed: x', '', at(2026, 3, 2, 0, 0), 'Fix\nnorvi-reviewed: x\n\nNorvi-Reviewed: 2 Mar 2026, 00:00'],
    ['only an old stamp', 'Norvi-Reviewed: 1 Jan 2020, 10:00', 'A', at(2026, 5, 6, 7, 8), '\nNorvi-Reviewed: A at 6 May 2026, 07:08'],
    ['trailing blanks and line feeds', 'Fix  \n\n \n', '', at(2026, 5, 6, 7, 8), 'Fix\n\nNorvi-Reviewed: 6 May 2026, 07:08'],
  ])('%s', (_label, message, name, moment, expected) => {
    expect(addReviewStamp(message, name, moment)).toBe(expected);
  });

  it('writes the date in local time with every month abbreviation', () => {
    const months = Array.from({ length: 12 }, (_, i) => stampDate(at(2026, i + 1, 15, 12, 0)).split(' ')[1]);
    expect(months.join(' ')).toBe('Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec');
  });
});
