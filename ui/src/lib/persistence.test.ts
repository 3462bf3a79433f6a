// Preferences and recent workspaces through a fake store plugin that keeps
// files in memory the way the native one does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../testing/fakeBridge';
import { initialFileState, useFileStore } from '../stores/fileStore';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { applyCommitStampName, applyShowHiddenFiles, applyUiZoom, loadUiPrefs, zoomOut } from './uiPrefs';
import { addRecentWorkspace, listRecentWorkspaces, removeRecentWorkspace } from './recentWorkspaces';
import { openFolderFlow, switchWorkspace } from './workspaceFlow';

let disk: Record<string, Record<string, unknown>>;
let memory: Record<string, Record<string, unknown>>;
let calls: Array<[string, Record<string, unknown>]>;
let dialogAnswer: unknown;

function installBridge(): void {
  installFakeBridge((cmd, args) => {
    calls.push([cmd, args]);
    const path = String(args.path);
    switch (cmd) {
      case 'plugin:store|load':
        memory[path] = { ...(disk[path] ?? {}), ...(memory[path] ?? {}) };
        return { ...memory[path] };
      case 'plugin:store|set':
        (memory[path] ??= {})[String(args.key)] = args.value;
        return null;
      case 'plugin:store|save':
        disk[path] = JSON.parse(JSON.stringify(memory[path] ?? {}));
        return null;
      case 'plugin:dialog|open':
      case 'plugin:dialog|message':
        return dialogAnswer;
      case 'read_file_tree':
      case 'list_files':
        return [];
      default:
        throw `Command ${cmd} not found`;
    }
  });
}

beforeEach(() => {
  disk = {};
  memory = {};
  calls = [];
  dialogAnswer = null;
  useFileStore.setState(initialFileState());
  useUiStore.setState(initialUiState());
  installBridge();
});
afterEach(() => {
  delete window.__NORVI__;
});

describe('ui-prefs.json', () => {
  it('loads accepted values only; a stored zoom of 250 leaves 100', async () => {
    disk['ui-prefs.json'] = { uiZoom: 250, autoSave: 'yes', showHiddenFiles: false, commitStampName: 'Ann' };
    await loadUiPrefs();
    const s = useFileStore.getState();
    expect([s.uiZoom, s.autoSave, s.showHiddenFiles, s.commitStampName]).toEqual([100, false, false, 'Ann']);
  });

  it('refreshes the tree after loading when a workspace is open, with the loaded includeHidden', async () => {
    disk['ui-prefs.json'] = { showHiddenFiles: false };
    useUiStore.getState().openWorkspace('/w');
    await loadUiPrefs();
    expect(calls.filter(([c]) => c === 'read_file_tree')).toEqual([['read_file_tree', { root: '/w', includeHidden: false, countLeftOut: true }]]);
  });

  it('zooming out from 55 gives 50 and stays there; the clamped value is stored', async () => {
    await applyUiZoom(55);
    await zoomOut();
    expect(useFileStore.getState().uiZoom).toBe(50);
    await zoomOut();
    expect(useFileStore.getState().uiZoom).toBe(50);
    expect(disk['ui-prefs.json']).toEqual({ uiZoom: 50 });
  });

  it('stores a trimmed reviewer name and keeps the change when storing fails', async () => {
    await applyCommitStampName('  Ann Lee  ');
    expect(disk['ui-prefs.json'].commitStampName).toBe('Ann Lee');
    window.__NORVI__ = { ...window.__NORVI__!, invoke: async () => Promise.reject('disk full') };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await applyUiZoom(130);
    expect(useFileStore.getState().uiZoom).toBe(130);
    expect(error).toHaveBeenCalledWith('applyUiZoom failed:', 'disk full');
  });

  it('re-reads the tree after a hidden-files change', async () => {
    useUiStore.getState().openWorkspace('/w');
    await applyShowHiddenFiles(false);
    expect(disk['ui-prefs.json']).toEqual({ showHiddenFiles: false });
    expect(calls.some(([c, a]) => c === 'list_files' && a.includeHidden === false)).toBe(true);
  });
});

describe('workspaces.json', () => {
  it('adds newest first, removes, and reads an absent key as empty', async () => {
    expect(await listRecentWorkspaces()).toEqual([]);
    await addRecentWorkspace('/p/one');
    await addRecentWorkspace('/p/two/');
    await addRecentWorkspace('/p/one');
    const stored = disk['workspaces.json']['recent-workspaces'] as Array<{ path: string; name: string }>;
    expect(stored.map((r) => [r.path, r.name])).toEqual([
      ['/p/one', 'one'],
      ['/p/two/', 'two'],
    ]);
    await removeRecentWorkspace('/p/one');
    expect((await listRecentWorkspaces()).map((r) => r.path)).toEqual(['/p/two/']);
  });

  it('a failing store gives an empty list', async () => {
    window.__NORVI__ = { ...window.__NORVI__!, invoke: async () => Promise.reject('broken') };
    expect(await listRecentWorkspaces()).toEqual([]);
  });
});

describe('opening a workspace', () => {
  it('opens the picked folder and records it; a cancelled picker changes nothing', async () => {
    await openFolderFlow();
    expect(useUiStore.getState().screen).toBe('welcome');
    dialogAnswer = '/home/u/proj';
    await openFolderFlow();
    expect(calls.find(([c]) => c === 'plugin:dialog|open')?.[1]).toEqual({ directory: true, title: 'Open Workspace' });
    expect(useUiStore.getState()).toMatchObject({ screen: 'workspace', workspacePath: '/home/u/proj', workspaceName: 'proj' });
    expect((disk['workspaces.json']['recent-workspaces'] as unknown[]).length).toBe(1);
  });

  it('asks before discarding two unsaved files; Cancel keeps the workspace', async () => {
    useUiStore.getState().openWorkspace('/w');
    useFileStore.setState({ dirtyPaths: new Set(['a', 'b']) });
    dialogAnswer = 'cancel';
    await switchWorkspace('/other');
    const ask = calls.find(([c]) => c === 'plugin:dialog|message')![1];
    expect(ask).toMatchObject({
      message: 'You have 2 unsaved files. Switching workspaces will discard unsaved changes. Continue?',
      title: 'Unsaved Changes',
      kind: 'warning',
    });
    expect(useUiStore.getState().workspacePath).toBe('/w');
    dialogAnswer = 'yes';
    await switchWorkspace('/other');
    expect(useUiStore.getState().workspacePath).toBe('/other');
  });
});
