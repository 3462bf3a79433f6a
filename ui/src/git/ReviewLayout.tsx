import { type PointerEvent as ReactPointerEvent, useState } from 'react';
import { ArrowLeftRight } from 'lucide-react';
import { TabArea } from '../tabs/TabArea';
import { ReviewPanel } from './ReviewPanel';
import { useReviewHooks } from './reviewHooks';
import { PANEL_HEIGHT_DEFAULT, dragHeight, readPanelHeight, writePanelHeight } from './panelHeight';
import { G } from './texts';

const storage = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

/** The review activity: the changes panel, the review tab area and the Auto Review findings under it. */
export function ReviewLayout() {
  const FindingsPanel = useReviewHooks((s) => s.FindingsPanel);
  const [height, setHeightState] = useState(() => readPanelHeight(storage()));
  const setHeight = (h: number) => {
    setHeightState(h);
    writePanelHeight(storage(), h);
  };

  const startDrag = (e: ReactPointerEvent) => {
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = height;
    const move = (ev: PointerEvent) => setHeight(dragHeight(startHeight, startY, ev.clientY, window.innerHeight));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return (
    <div data-testid="review-layout" className="absolute inset-0 flex">
      <div className="h-full w-[18rem] shrink-0 overflow-y-auto border-r border-border bg-panel">
        <ReviewPanel />
      </div>
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="min-h-0 flex-1">
          <TabArea area="review" placeholder={<ReviewEmpty />} />
        </div>
        <div
          role="separator"
          aria-orientation="horizontal"
          aria-label={G.resizeName}
          title={G.resizeTitle}
          data-testid="findings-separator"
          className="flex h-[6px] shrink-0 cursor-row-resize items-center justify-center border-t border-border bg-panel hover:bg-hover"
          onPointerDown={startDrag}
          onDoubleClick={() => setHeight(PANEL_HEIGHT_DEFAULT)}
        >
          <div className="h-[2px] w-8 rounded bg-fg-muted/40" />
        </div>
        <div data-testid="findings-slot" className="shrink-0 overflow-hidden bg-panel" style={{ height }}>
          {FindingsPanel && <FindingsPanel />}
        </div>
      </div>
    </div>
  );
}

function ReviewEmpty() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 text-center text-fg-muted">
      <ArrowLeftRight size={40} strokeWidth={1.25} />
      <div className="text-[13px]">{G.reviewEmptyTitle}</div>
      <div className="text-[11.5px]">{G.reviewEmptyHint}</div>
    </div>
  );
}
