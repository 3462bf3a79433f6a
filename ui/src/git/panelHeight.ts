// Height of the Auto Review panel under the review tab area, kept in web storage.

export const PANEL_HEIGHT_KEY = 'norvi.aiPanelHeight';
export const PANEL_HEIGHT_DEFAULT = 256;
export const PANEL_HEIGHT_MIN = 120;
export const PANEL_HEIGHT_MAX_SHARE = 0.8;

/** The stored height when it is a finite number of at least the minimum (no upper bound on reading), else the default. */
export function readPanelHeight(storage: Pick<Storage, 'getItem'> | null): number {
  try {
    const raw = storage?.getItem(PANEL_HEIGHT_KEY);
    if (raw === null || raw === undefined) return PANEL_HEIGHT_DEFAULT;
    const n = Number(raw);
    return Number.isFinite(n) && n >= PANEL_HEIGHT_MIN ? n : PANEL_HEIGHT_DEFAULT;
  } catch {
    return PANEL_HEIGHT_DEFAULT;
  }
}

export function writePanelHeight(storage: Pick<Storage, 'setItem'> | null, height: number): void {
  try {
    storage?.setItem(PANEL_HEIGHT_KEY, String(Math.round(height)));
  } catch {
    // A full or refused storage only loses the remembered height.
  }
}

/** The height while dragging: the start height plus the upward distance, kept between the minimum and 0.8 of the window. */
export function dragHeight(startHeight: number, startY: number, y: number, windowHeight: number): number {
  const wanted = startHeight + (startY - y);
  return Math.max(PANEL_HEIGHT_MIN, Math.min(PANEL_HEIGHT_MAX_SHARE * windowHeight, wanted));
}
