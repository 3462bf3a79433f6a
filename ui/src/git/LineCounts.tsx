import { G, MINUS } from './texts';

/**
 * "+" additions in green and "−" deletions in the danger colour; a question mark in their
 * place when the lines could not be counted (a version a partial clone does not hold).
 */
export function LineCounts({ additions, deletions, unknown = false, className = '' }: { additions: number; deletions: number; unknown?: boolean; className?: string }) {
  if (unknown) {
    return (
      <span data-testid="line-counts-unknown" title={G.countsUnknown} className={`shrink-0 font-mono text-fg-muted ${className}`}>
        +? {MINUS}?
      </span>
    );
  }
  return (
    <span className={`shrink-0 font-mono ${className}`}>
      <span className="text-green">+{additions}</span> <span className="text-danger">{MINUS}{deletions}</span>
    </span>
  );
}
