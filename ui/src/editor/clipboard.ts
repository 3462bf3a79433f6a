// Text clipboard of the page: the desktop framework's clipboard, or the
// browser's own in the development mode. Failures are swallowed: an action
// whose clipboard cannot be reached simply does nothing further.
import { invoke, isDesktop } from '../lib/ipc';

export async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (isDesktop()) await invoke('plugin:clipboard-manager|write_text', { text });
    else await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** The clipboard's text; the empty text when there is none; null when it cannot be read. */
export async function readClipboard(): Promise<string | null> {
  try {
    const text = isDesktop()
      ? await invoke<string | null>('plugin:clipboard-manager|read_text', {})
      : await navigator.clipboard.readText();
    return text ?? '';
  } catch {
    return null;
  }
}
