/** How long ago `ms` (milliseconds since 1970) was, in words; "" for 0 or no value. */
export function relativeTime(ms: number | null | undefined, now: number = Date.now()): string {
  if (!ms) return '';
  const m = Math.floor((now - ms) / 60000);
  const h = Math.floor(m / 60);
  const d = Math.floor(h / 24);
  const w = Math.floor(d / 7);
  if (m < 1) return 'just now';
  if (m < 60) return `${m} min ago`;
  if (h < 24) return h === 1 ? '1 hour ago' : `${h} hours ago`;
  if (d === 1) return 'yesterday';
  if (d < 7) return `${d} days ago`;
  if (w === 1) return 'last week';
  return `${w} weeks ago`;
}
