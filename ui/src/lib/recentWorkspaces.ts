// The recently opened workspaces in "workspaces.json", newest first.
import { isDesktop } from './ipc';
import { baseName } from './paths';
import { loadStore, storeValue } from './settingsFile';
import { SAMPLE_RECENT_WORKSPACES } from './devMock';

export interface RecentWorkspace {
  path: string;
  name: string;
  lastOpenedAt: number;
}

const FILE = 'workspaces.json';
const KEY = 'recent-workspaces';
export const RECENT_LIMIT = 10;

/** The stored list, keeping only entries that carry a path (a hand-edited file must not break the screen). */
export function readRecentList(stored: unknown): RecentWorkspace[] {
  if (!Array.isArray(stored)) return [];
  const out: RecentWorkspace[] = [];
  for (const entry of stored) {
    if (entry === null || typeof entry !== 'object') continue;
    const { path, name, lastOpenedAt } = entry as Record<string, unknown>;
    if (typeof path !== 'string') continue;
    out.push({
      path,
      name: typeof name === 'string' ? name : baseName(path),
      lastOpenedAt: typeof lastOpenedAt === 'number' ? lastOpenedAt : 0,
    });
  }
  return out;
}

/** The list with `path` moved (or added) to the front with time `now`, cut to 10. */
export function withRecent(list: RecentWorkspace[], path: string, now: number): RecentWorkspace[] {
  const record = { path, name: baseName(path), lastOpenedAt: now };
  return [record, ...list.filter((r) => r.path !== path)].slice(0, RECENT_LIMIT);
}

export async function listRecentWorkspaces(): Promise<RecentWorkspace[]> {
  if (!isDesktop()) return SAMPLE_RECENT_WORKSPACES.map((r) => ({ ...r }));
  try {
    return readRecentList((await loadStore(FILE))[KEY]);
  } catch {
    return [];
  }
}

export async function addRecentWorkspace(path: string): Promise<void> {
  if (!isDesktop()) return;
  try {
    const list = readRecentList((await loadStore(FILE))[KEY]);
    await storeValue(FILE, KEY, withRecent(list, path, Date.now()));
  } catch (e) {
    console.error('Failed to persist recent workspaces:', e);
  }
}

export async function removeRecentWorkspace(path: string): Promise<void> {
  if (!isDesktop()) return;
  try {
    const list = readRecentList((await loadStore(FILE))[KEY]);
    await storeValue(FILE, KEY, list.filter((r) => r.path !== path));
  } catch (e) {
    console.error('Failed to remove recent workspace:', e);
  }
}
