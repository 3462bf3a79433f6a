// Times of commits (Unix seconds) as the history views show them.

// Building a locale formatter costs far more than using one (WebKit makes a new one for every
// toLocale…String call), and the history formats thousands of dates: one per locale and form.
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ''}|${JSON.stringify(options)}`;
  let f = formatters.get(key);
  if (f === undefined) {
    f = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, f);
  }
  return f;
}

const SHORT_DATE: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };
const SHORT_DATE_YEAR: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', year: 'numeric' };
const HOUR_MINUTE: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };

/** Month as a short name and the day, in the system's locale; the year only when it is not the current one. */
export function calendarDate(seconds: number, now: Date = new Date(), locale?: string): string {
  const d = new Date(seconds * 1000);
  const sameYear = d.getFullYear() === now.getFullYear();
  return formatter(locale, sameYear ? SHORT_DATE : SHORT_DATE_YEAR).format(d);
}

/** The calendar date, ", " and the time with two-digit hour and minute. */
export function dateTime(seconds: number, now: Date = new Date(), locale?: string): string {
  const time = formatter(locale, HOUR_MINUTE).format(new Date(seconds * 1000));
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
