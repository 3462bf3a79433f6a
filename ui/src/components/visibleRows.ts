// Long lists of rows of one height draw only the rows in view: a list of thousands costs what a
// screenful costs, on its first drawing and at every update.
import { type RefObject, useLayoutEffect, useRef, useState } from 'react';

/** Rows drawn beyond each edge of the visible area, so a quick scroll shows no gap. */
export const OVERSCAN_ROWS = 10;
/** The visible height assumed before the scrolling box has been laid out. */
export const FALLBACK_VIEW_PX = 800;

export interface RowWindow {
  first: number;
  end: number;
}

/**
 * The rows [first, end) to draw of `count` rows of `rowPx` each, for a list whose top sits
 * `listTop` px into a scrolling box scrolled to `scrollTop` and `viewHeight` px high.
 */
export function rowWindow(count: number, rowPx: number, scrollTop: number, viewHeight: number, listTop: number): RowWindow {
  const top = Math.max(0, scrollTop - listTop);
  const first = Math.min(count, Math.max(0, Math.floor(top / rowPx) - OVERSCAN_ROWS));
  const end = Math.min(count, Math.ceil((top + viewHeight) / rowPx) + OVERSCAN_ROWS);
  return { first, end: Math.max(first, end) };
}

/** The nearest ancestor of `el` that scrolls vertically. */
export function scrollingAncestor(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

export interface VisibleRowsOptions {
  /** Called on every scroll of the scrolling box, before the rows are measured again. */
  onScroll?: (scroller: HTMLElement) => void;
  /** A value whose change means the list's box may be another element: it is found again. */
  remount?: unknown;
}

/**
 * The rows of the list in `box` (`count` rows of `rowPx`) that are in view of its scrolling box,
 * kept up to date as the box scrolls or changes size and as the list moves within it.
 */
export function useVisibleRows(
  box: RefObject<HTMLElement | null>,
  count: number,
  rowPx: number,
  options: VisibleRowsOptions = {},
): RowWindow {
  const [view, setView] = useState({ scrollTop: 0, height: FALLBACK_VIEW_PX, listTop: 0 });
  const onScroll = useRef(options.onScroll);
  onScroll.current = options.onScroll;
  useLayoutEffect(() => {
    const el = box.current;
    const scroller = el ? scrollingAncestor(el) : null;
    if (!el || !scroller) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const listTop = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const next = { scrollTop: scroller.scrollTop, height: scroller.clientHeight || FALLBACK_VIEW_PX, listTop };
      setView((v) => (v.scrollTop === next.scrollTop && v.height === next.height && v.listTop === next.listTop ? v : next));
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    const scrolled = () => {
      onScroll.current?.(scroller);
      schedule();
    };
    measure();
    scroller.addEventListener('scroll', scrolled, { passive: true });
    // The list moves when what is above it grows or shrinks (another section's rows, a message).
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    resize?.observe(scroller);
    if (scroller.firstElementChild) resize?.observe(scroller.firstElementChild);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      scroller.removeEventListener('scroll', scrolled);
      resize?.disconnect();
    };
  }, [box, count > 0, options.remount]);
  return rowWindow(count, rowPx, view.scrollTop, view.height, view.listTop);
}

/**
 * Scrolls the box that holds the list in `box` just far enough to show its row `index` of
 * `rowPx`: a row outside the drawn window has no element to scroll to.
 */
export function scrollRowIntoView(box: HTMLElement, index: number, rowPx: number): void {
  const scroller = scrollingAncestor(box);
  if (!scroller) return;
  const listTop = box.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  const top = listTop + index * rowPx;
  const height = scroller.clientHeight || FALLBACK_VIEW_PX;
  if (top < scroller.scrollTop) scroller.scrollTop = top;
  else if (top + rowPx > scroller.scrollTop + height) scroller.scrollTop = top + rowPx - height;
}
