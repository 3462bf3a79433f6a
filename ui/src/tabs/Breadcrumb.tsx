import { Fragment } from 'react';
import { ChevronRight } from 'lucide-react';

export function Breadcrumb({ path }: { path: string }) {
  const segments = path.split('/').filter((s) => s !== '');
  return (
    <div data-testid="breadcrumb" className="flex h-7 shrink-0 items-center gap-1 overflow-hidden px-3 text-[11.5px] whitespace-nowrap text-fg-muted">
      {segments.map((s, i) => (
        <Fragment key={i}>
          {i > 0 && <ChevronRight size={11} className="shrink-0" />}
          <span>{s}</span>
        </Fragment>
      ))}
    </div>
  );
}
