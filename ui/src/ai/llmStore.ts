// LlmConfigStore: the page's copy of the LLM settings. The record lives in the
// store file "llm-config.json" (key "config"); the API key lives in the system
// keyring and never in that file.
import { create } from 'zustand';
import { invoke, isDesktop } from '../lib/ipc';
import { loadStore, storeValue } from '../lib/settingsFile';
import { normalizeSettings, storedForm, type LlmSettings } from './llmSettings';

const FILE = 'llm-config.json';
const KEY = 'config';

async function keyringGet(): Promise<string> {
  try {
    const v = await invoke<unknown>('plugin:keyring|get', {});
    return typeof v === 'string' ? v : '';
  } catch {
    // No Secret Service reads as "no key stored".
    return '';
  }
}

async function keyringPut(key: string): Promise<void> {
  if (key === '') await invoke('plugin:keyring|delete', {});
  else await invoke('plugin:keyring|set', { value: key });
}

/**
 * An earlier version kept the key in the store file. Once the keyring holds
 * it, the clear-text copy is dropped from the file. When the keyring cannot
 * take it, the file keeps it: dropping it then would lose the user's key.
 */
async function moveFileKeyToKeyring(stored: Record<string, unknown>, fileKey: string, keyringKey: string): Promise<void> {
  try {
    if (keyringKey === '') await keyringPut(fileKey);
    await storeValue(FILE, KEY, storedFormOf(stored));
  } catch (e) {
    console.error('Failed to move the LLM API key to the keyring:', e);
  }
}

function storedFormOf(stored: Record<string, unknown>): Record<string, unknown> {
  const rest = { ...stored };
  delete rest.apiKey;
  return rest;
}

/**
 * Reads the settings afresh: the normalised record, or null without the
 * desktop framework, without a "config" entry, or when reading fails.
 */
export async function loadLlmSettings(): Promise<LlmSettings | null> {
  if (!isDesktop()) return null;
  try {
    const all = await loadStore(FILE);
    const stored = all[KEY];
    if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return null;
    const record = stored as Record<string, unknown>;
    const keyringKey = await keyringGet();
    const fileKey = typeof record.apiKey === 'string' ? record.apiKey : '';
    if ('apiKey' in record) await moveFileKeyToKeyring(record, fileKey, keyringKey);
    return normalizeSettings(record, keyringKey !== '' ? keyringKey : fileKey);
  } catch {
    return null;
  }
}

/** Writes the record (without its key) to the store file and the key to the keyring. */
export async function saveLlmSettings(s: LlmSettings): Promise<void> {
  if (!isDesktop()) return;
  await storeValue(FILE, KEY, storedForm(s));
  await keyringPut(s.apiKey);
}

export interface LlmConfigState {
  config: LlmSettings | null;
  configLoaded: boolean;
  loadConfig(): Promise<void>;
  saveConfig(s: LlmSettings): Promise<void>;
}

export const useLlmConfigStore = create<LlmConfigState>()((set) => ({
  config: null,
  configLoaded: false,
  loadConfig: async () => {
    const config = await loadLlmSettings();
    set({ config, configLoaded: true });
  },
  saveConfig: async (record) => {
    // A key pasted with blanks around it is kept (and sent) without them.
    const s = record.apiKey === record.apiKey.trim() ? record : { ...record, apiKey: record.apiKey.trim() };
    try {
      await saveLlmSettings(s);
    } catch (e) {
      console.error('Failed to save LLM config:', e);
    }
    set({ config: s });
  },
}));

/** The in-memory settings, loading them first when nothing has been loaded yet. */
export async function currentLlmSettings(): Promise<LlmSettings | null> {
  const store = useLlmConfigStore.getState();
  if (!store.configLoaded) await store.loadConfig();
  return useLlmConfigStore.getState().config;
}
