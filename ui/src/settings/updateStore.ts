// The update offer: one check when the page starts, then download, install
// and restart on the user's word.
import { create } from 'zustand';
import { errorText, invoke, isDesktop, listen } from '../lib/ipc';
import { useFileStore } from '../stores/fileStore';

export type UpdatePhase = 'idle' | 'available' | 'downloading' | 'error';

export interface UpdateInfo {
  version: string;
  body: string | null;
}

export interface UpdateState {
  update: UpdateInfo | null;
  phase: UpdatePhase;
  percent: number;
  error: string | null;
}

export interface UpdateActions {
  check(): Promise<void>;
  install(): Promise<void>;
  later(): void;
}

/** Installing ends with a restart, which would drop this window's unsaved edits. */
export const UNSAVED_BEFORE_UPDATE = 'Save or close your unsaved files first: installing the update restarts Norvi.';

export function initialUpdateState(): UpdateState {
  return { update: null, phase: 'idle', percent: 0, error: null };
}

let checked = false;

/** Tests only: lets the next check run. */
export function resetUpdateCheck(): void {
  checked = false;
}

/** Received over total as a whole percent; 0 while the total is unknown. */
export function downloadPercent(received: number, total: number): number {
  if (!(total > 0) || !(received >= 0)) return 0;
  return Math.min(100, Math.round((received / total) * 100));
}

function readUpdate(found: unknown): UpdateInfo | null {
  if (found === null || typeof found !== 'object') return null;
  const r = found as Record<string, unknown>;
  if (typeof r.version !== 'string') return null;
  return { version: r.version, body: typeof r.body === 'string' && r.body.trim() !== '' ? r.body : null };
}

export const useUpdateStore = create<UpdateState & UpdateActions>()((set, get) => ({
  ...initialUpdateState(),

  check: async () => {
    if (!isDesktop() || checked) return;
    checked = true;
    try {
      const update = readUpdate(await invoke('plugin:updater|check'));
      if (update) set({ update, phase: 'available' });
    } catch (e) {
      console.error('[updater] check failed:', e);
    }
  },

  install: async () => {
    if (get().update === null || get().phase === 'downloading') return;
    if (useFileStore.getState().dirtyPaths.size > 0) {
      set({ phase: 'error', error: UNSAVED_BEFORE_UPDATE });
      return;
    }
    set({ phase: 'downloading', error: null, percent: 0 });
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await listen<{ downloaded?: number; total?: number }>('updater://progress', (p) => {
        set({ percent: downloadPercent(Number(p?.downloaded ?? 0), Number(p?.total ?? 0)) });
      });
      await invoke('plugin:updater|download_and_install');
      await invoke('plugin:process|restart');
    } catch (e) {
      set({ phase: 'error', error: errorText(e) });
    } finally {
      unlisten?.();
    }
  },

  later: () => set({ phase: 'idle' }),
}));
