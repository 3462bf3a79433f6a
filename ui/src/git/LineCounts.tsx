import { MINUS } from './texts';

/** "+" additions in green and "−" deletions in the danger colour. */
export function LineCounts({ additions, deletions, className = '' }: { additions: number; deletions: number; className?: string }) {
  return (
    <span className={`shrink-0 font-mono ${className}`}>
      <span className="text-green">+{additions}</span> <span className="text-danger">{MINUS}{deletions}</span>
    </span>
  );
}
