// The six interface preferences: defaults and what a stored value must be to be taken.

export interface Prefs {
  autoSave: boolean;
  showHiddenFiles: boolean;
  editorFontSize: number;
  uiZoom: number;
  commitStamp: boolean;
  commitStampName: string;
}

export const DEFAULT_PREFS: Readonly<Prefs> = Object.freeze({
  autoSave: false,
  showHiddenFiles: true,
  editorFontSize: 12.5,
  uiZoom: 100,
  commitStamp: true,
  commitStampName: '',
});

export const ZOOM_MIN = 50;
export const ZOOM_MAX = 200;
export const ZOOM_STEP = 10;

const isBool = (v: unknown): v is boolean => typeof v === 'boolean';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// Every key is checked by type: autoSave and showHiddenFiles go out as the
// boolean `includeHidden` of tree, list and search calls, so a stored null or
// text would break all of them.
const ACCEPT: { [K in keyof Prefs]: (v: unknown) => v is Prefs[K] } = {
  autoSave: isBool,
  showHiddenFiles: isBool,
  editorFontSize: (v): v is number => isNumber(v) && v > 0,
  uiZoom: (v): v is number => isNumber(v) && v >= ZOOM_MIN && v <= ZOOM_MAX,
  commitStamp: isBool,
  commitStampName: (v): v is string => typeof v === 'string',
};

/** The stored preferences that are present and acceptable; the rest are left out. */
export function acceptStoredPrefs(stored: unknown): Partial<Prefs> {
  const out: Partial<Prefs> = {};
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return out;
  const record = stored as Record<string, unknown>;
  for (const key of Object.keys(ACCEPT) as (keyof Prefs)[]) {
    if (!Object.prototype.hasOwnProperty.call(record, key)) continue;
    const value = record[key];
    if (ACCEPT[key](value)) (out as Record<string, unknown>)[key] = value;
  }
  return out;
}

/** A zoom value rounded to a whole percent and held between 50 and 200. */
export function clampZoom(value: number): number {
  const rounded = Math.round(Number.isFinite(value) ? value : DEFAULT_PREFS.uiZoom);
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, rounded));
}
