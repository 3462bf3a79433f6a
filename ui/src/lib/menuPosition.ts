export const MENU_MARGIN = 4;

/**
 * Where a popup of size w×h opened at (x, y) goes so that it keeps a 4-pixel
 * margin from the window's right and bottom edges, never past 4 pixels from
 * the left and top ones.
 */
export function clampMenuPosition(
  x: number,
  y: number,
  w: number,
  h: number,
  winW: number,
  winH: number,
): { left: number; top: number } {
  const left = x + w > winW - MENU_MARGIN ? Math.max(MENU_MARGIN, winW - MENU_MARGIN - w) : x;
  const top = y + h > winH - MENU_MARGIN ? Math.max(MENU_MARGIN, winH - MENU_MARGIN - h) : y;
  return { left, top };
}

/**
 * The page zoom set on the root element. WebKit reports pointer positions and
 * the window size in unzoomed pixels while positions inside the zoomed page
 * are scaled, so popups divide by it.
 */
export function pageZoom(): number {
  const z = parseFloat(getComputedStyle(document.documentElement).zoom || '1');
  return Number.isFinite(z) && z > 0 ? z : 1;
}
