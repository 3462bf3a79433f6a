// A primary-button press inside a drag region moves the window, unless it
// lands on something the user means to press or type into.
import { invoke, isDesktop } from './ipc';

export const DRAG_REGION_ATTR = 'data-drag-region';
const NO_DRAG = 'button, a, input, textarea, select, [data-no-drag]';

export function startsWindowDrag(button: number, target: EventTarget | null): boolean {
  if (button !== 0 || !(target instanceof Element)) return false;
  if (!target.closest(`[${DRAG_REGION_ATTR}]`)) return false;
  return target.closest(NO_DRAG) === null;
}

/** Installs the page-wide handler; returns its removal. */
export function installWindowDrag(): () => void {
  const onMouseDown = (e: MouseEvent) => {
    if (!isDesktop() || !startsWindowDrag(e.button, e.target)) return;
    invoke('plugin:window|start_dragging').catch((err) => console.error('startDragging failed:', err));
  };
  window.addEventListener('mousedown', onMouseDown);
  return () => window.removeEventListener('mousedown', onMouseDown);
}
