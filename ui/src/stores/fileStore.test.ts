import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../testing/fakeBridge';
import { initialFileState, useFileStore } from './fileStore';

const files = () => useFileStore.getState();
let writes: Array<Record<string, unknown>>;
let onWrite: () => void;
let disk: Record<string, string>;

beforeEach(() => {
  useFileStore.setState(initialFileState());
  writes = [];
  onWrite = () => {};
  disk = { 'a.ts': 'saved' };
  installFakeBridge((cmd, args) => {
    if (cmd === 'read_file') {
      const text = disk[String(args.path)];
      if (text === undefined) throw 'not a UTF-8 text file: ' + String(args.path);
      return text;
    }
    if (cmd === 'write_file') {
      writes.push(args);
      onWrite();
      return null;
    }
    if (cmd === 'read_file_tree' || cmd === 'list_files') throw 'No such file or directory (os error 2)';
    throw `Command ${cmd} not found`;
  });
});
afterEach(() => {
  delete window.__NORVI__;
});

function edit(path: string, text: string) {
  useFileStore.setState((s) => ({
    fileContents: new Map(s.fileContents).set(path, text),
    dirtyPaths: new Set(s.dirtyPaths).add(path),
  }));
}

describe('file buffers', () => {
  it('reads a file once and keeps a load error until something clears it', async () => {
    await files().loadFile('/w', 'a.ts');
    await files().loadFile('/w', 'bin.dat');
    disk['a.ts'] = 'changed';
    await files().loadFile('/w', 'a.ts');
    expect(files().fileContents.get('a.ts')).toBe('saved');
    expect(files().fileErrors.get('bin.dat')).toBe('not a UTF-8 text file: bin.dat');
  });

  it('edits typed while a save runs keep the path dirty', async () => {
    await files().loadFile('/w', 'a.ts');
    edit('a.ts', 'v1');
    onWrite = () => edit('a.ts', 'v2');
    await files().saveFile('/w', 'a.ts');
    expect(writes).toEqual([{ root: '/w', path: 'a.ts', content: 'v1' }]);
    expect(files().originalContents.get('a.ts')).toBe('v1');
    expect(files().dirtyPaths.has('a.ts')).toBe(true);
  });

  it('a flagged path is held back for the disk-change dialog; untitled buffers need Save As', async () => {
    await files().loadFile('/w', 'a.ts');
    edit('a.ts', 'mine');
    edit('untitled:1', 'draft');
    useFileStore.setState({ conflicts: new Map([['a.ts', 'modified' as const]]) });
    expect(await files().saveAllDirty('/w')).toEqual(['a.ts', 'untitled:1']);
    expect(writes).toEqual([]);
    expect(files().pendingConflictSave).toBe('a.ts');
  });

  it('discarding restores the saved text; dropping removes the buffer', async () => {
    await files().loadFile('/w', 'a.ts');
    edit('a.ts', 'mine');
    edit('untitled:2', 'x');
    files().clearDirty('a.ts');
    files().dropBuffer('untitled:2');
    expect(files().fileContents.get('a.ts')).toBe('saved');
    expect(files().fileContents.has('untitled:2')).toBe(false);
    expect(files().dirtyPaths.size).toBe(0);
  });

  it('a new workspace starts with no buffers even when its tree cannot be read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await files().loadFile('/w', 'a.ts');
    edit('a.ts', 'mine');
    useFileStore.setState({ uiZoom: 120 });
    await files().loadWorkspace('/gone');
    expect(files().fileContents.size).toBe(0);
    expect(files().dirtyPaths.size).toBe(0);
    expect(files().fileTree).toEqual([]);
    expect(files().uiZoom).toBe(120);
    expect(console.error).toHaveBeenCalledWith('failed to load workspace:', 'No such file or directory (os error 2)');
  });
});
