// Times of commits (Unix seconds) as the history views show them.

/** Month as a short name and the day, in the system's locale; the year only when it is not the current one. */
export function calendarDate(seconds: number, now: Date = new Date(), locale?: string): string {
  const d = new Date(seconds * 1000);
  const sameYear = d.getFullYear() === now.getFullYear();
  return d.toLocaleDateString(locale, sameYear ? { month: 'short', day: 'numeric' } : { month: 'short', day: 'numeric', year: 'numeric' });
}

/** The calendar date, ", " and the time with two-digit hour and minute. */
export function dateTime(seconds: number, now: Date = new Date(), locale?: string): string {
  const time = new Date(seconds * 1000).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  return `${calendarDate(seconds, now, locale)}, ${time}`;
}

/** "just now", "12m ago", "5h ago", "3d ago", else the calendar date. */
export function commitAge(seconds: number, now: Date = new Date(), locale?: string): string {
  const m = Math.floor((now.getTime() - seconds * 1000) / 60000);
  if (m < 1) return 'just now';
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  return calendarDate(seconds, now, locale);
}
