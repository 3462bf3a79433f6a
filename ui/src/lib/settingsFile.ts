// The framework's key-value store files ("workspaces.json", "ui-prefs.json").
// Callers test isDesktop() first: the development mode stores nothing.
import { invoke } from './ipc';

export type StoreFile = 'workspaces.json' | 'ui-prefs.json' | 'llm-config.json';

/** Every entry of the file (an empty object when it does not exist yet). */
export async function loadStore(path: StoreFile): Promise<Record<string, unknown>> {
  const all = await invoke<unknown>('plugin:store|load', { path });
  return all !== null && typeof all === 'object' && !Array.isArray(all) ? (all as Record<string, unknown>) : {};
}

/** Loads the file, sets one key and writes the file. */
export async function storeValue(path: StoreFile, key: string, value: unknown): Promise<void> {
  await invoke('plugin:store|load', { path });
  await invoke('plugin:store|set', { path, key, value });
  await invoke('plugin:store|save', { path });
}
