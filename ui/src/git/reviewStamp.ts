// The review trailer a commit message receives when the review stamp is on.

export const STAMP_TRAILER = 'Norvi-Reviewed';
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const two = (n: number) => String(n).padStart(2, '0');

/** "4 Sep 2026, 15:30" in local time: no leading zero on the day, always two digits for the clock. */
export function stampDate(moment: Date): string {
  const year = String(moment.getFullYear()).padStart(4, '0');
  return `${moment.getDate()} ${MONTHS[moment.getMonth()]} ${year}, ${two(moment.getHours())}:${two(moment.getMinutes())}`;
}

/**
 * The message with one trailer line at its end, after an empty line. Older
 * trailer lines are dropped wherever they stand, so stamping twice (an amended
 * or reused message) never leaves two.
 */
export function addReviewStamp(message: string, name: string, moment: Date = new Date()): string {
  const date = stampDate(moment);
  const who = name.trim();
  const stamp = who !== '' ? `${STAMP_TRAILER}: ${who} at ${date}` : `${STAMP_TRAILER}: ${date}`;
  const lines = message
    .trimEnd()
    .split('\n')
    .filter((line) => !line.trim().startsWith(`${STAMP_TRAILER}:`));
  while (lines.length > 0 && lines[lines.length - 1].trim() === '') lines.pop();
  return [...lines, '', stamp].join('\n');
}
