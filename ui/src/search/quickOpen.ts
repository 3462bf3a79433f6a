// Ranking of the quick-open list.
import { lastSegment } from '../lib/paths';

export const QUICK_OPEN_LIMIT = 20;

/**
 * The paths for a typed fragment: all in locale order when it is empty; else
 * those containing it, file-name hits first, then by where it first occurs.
 * Ties keep the file list's order.
 */
export function rankPaths(fileIndex: readonly string[], typed: string): string[] {
  const q = typed.trim().toLowerCase();
  if (q === '') return [...fileIndex].sort((a, b) => a.localeCompare(b)).slice(0, QUICK_OPEN_LIMIT);
  const hits: Array<{ path: string; inName: boolean; at: number }> = [];
  for (const path of fileIndex) {
    const lower = path.toLowerCase();
    const at = lower.indexOf(q);
    if (at >= 0) hits.push({ path, inName: lastSegment(lower).includes(q), at });
  }
  hits.sort((a, b) => (a.inName === b.inName ? a.at - b.at : a.inName ? -1 : 1));
  return hits.slice(0, QUICK_OPEN_LIMIT).map((h) => h.path);
}
