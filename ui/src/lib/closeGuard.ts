// Closing the window: the native side holds every close request back and
// asks the page, which closes the window itself once unsaved edits are dealt with.
import { invoke } from './ipc';
import { keyLabel } from './keys';
import { EM_DASH } from './texts';
import { untitledNumber } from './tabs';

/** The "Unsaved Changes" message: the plain count, or the buffers that could not be saved. */
export function unsavedCloseMessage(dirtyCount: number, failures: string[] | null): string {
  if (!failures || failures.length === 0) {
    return dirtyCount === 1 ? '1 file has unsaved changes.' : `${dirtyCount} files have unsaved changes.`;
  }
  const entries = failures.map((p) =>
    p.startsWith('untitled:') ? `Untitled-${untitledNumber(p)} (unnamed ${EM_DASH} ${keyLabel('S')} in its tab)` : p,
  );
  return `Failed to save: ${entries.join(', ')}. Fix the problem and retry, or close without saving.`;
}

/** Stops this window's watch (a failure does not matter) and destroys the window. */
export async function closeWindowNow(): Promise<void> {
  await invoke('stop_watch').catch(() => {});
  await invoke('plugin:window|destroy');
}
