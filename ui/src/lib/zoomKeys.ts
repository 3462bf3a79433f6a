// The zoom shortcuts (Ctrl or ⌘ with "=", "+", "-", "0"). They work wherever
// the focus is, inputs and editors included.
import { zoomIn, zoomOut, zoomReset } from './uiPrefs';

export function zoomActionFor(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): (() => Promise<void>) | null {
  if (!e.ctrlKey && !e.metaKey) return null;
  if (e.key === '=' || e.key === '+') return zoomIn;
  if (e.key === '-') return zoomOut;
  if (e.key === '0') return zoomReset;
  return null;
}

export function installZoomKeys(): () => void {
  const onKey = (e: KeyboardEvent) => {
    const action = zoomActionFor(e);
    if (!action) return;
    e.preventDefault();
    void action();
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
