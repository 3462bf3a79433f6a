import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../testing/fakeBridge';
import { initialUiState, useUiStore } from './uiStore';
import {
  attachLiveSource,
  initialFileState,
  openUntitledTab,
  relativeToRoot,
  resetFilePageState,
  saveUntitledAs,
  useFileStore,
} from './fileStore';

const files = () => useFileStore.getState();
const ui = () => useUiStore.getState();
let disk: Record<string, string>;
let calls: Array<[string, Record<string, unknown>]>;
let handlers: Map<string, (payload: unknown) => void>;
let saveDialogAnswer: string | null;
// Commands named here answer only once the test lets them go: a write lands on disk then, a
// delete or move has acted at once.
let held: Map<string, Promise<void>>;

function bridge() {
  handlers = installFakeBridge((cmd, args) => {
    calls.push([cmd, args]);
    const gate = held.get(cmd);
    if (gate && cmd === 'write_file') return gate.then(() => act(cmd, args));
    if (gate) {
      const answer = act(cmd, args);
      return gate.then(() => answer);
    }
    return act(cmd, args);
  });
}

function act(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case 'read_file':
      case 'read_file_range': {
        const text = disk[String(args.path)];
        if (text === undefined) throw 'No such file or directory (os error 2)';
        // A file that is there but cannot be read as text: its error.
        if (text.startsWith(UNREADABLE)) throw text.slice(UNREADABLE.length);
        return cmd === 'read_file' ? text : '';
      }
      case 'write_file':
        if (args.createNew === true && disk[String(args.path)] !== undefined)
          throw `destination already exists: ${String(args.path)}`;
        disk[String(args.path)] = String(args.content);
        return null;
      case 'read_file_tree':
        return Object.keys(disk).map((p) => ({ name: p, path: p, type: 'file', ignored: false }));
      case 'list_files':
        return Object.keys(disk).sort();
      case 'watch_workspace':
      case 'create_dir':
        return null;
      case 'rename_file':
      case 'move_entries': {
        const pairs: Array<[string, string]> =
          cmd === 'rename_file'
            ? [[String(args.from), String(args.to)]]
            : (args.sources as string[]).map((src) => {
                // An entry already there makes the move pick another name, as the back end does.
                let to = `${String(args.destDir)}/${src.split('/').pop()}`;
                while (disk[to] !== undefined) to += '~';
                return [src, to];
              });
        for (const [from, to] of pairs)
          for (const p of Object.keys(disk))
            if (p === from || p.startsWith(from + '/')) {
              disk[to + p.slice(from.length)] = disk[p];
              delete disk[p];
            }
        // The watcher's list of the move gets to the page before the command's answer.
        handlers.get('fs://changed')?.(pairs.flat().sort());
        return cmd === 'rename_file' ? null : pairs.map(([, to]) => to);
      }
      case 'delete_file':
        for (const p of Object.keys(disk)) if (p === args.path || p.startsWith(`${String(args.path)}/`)) delete disk[p];
        return null;
      case 'copy_entry':
        return `${args.toDir === '.' ? '' : `${String(args.toDir)}/`}copy`;
      case 'plugin:dialog|save':
        return saveDialogAnswer;
      case 'plugin:dialog|message':
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
}

const UNREADABLE = '\u0000unreadable:';

/** Holds `cmd` back until the returned function is called. */
function hold(cmd: string): () => void {
  let release!: () => void;
  held.set(cmd, new Promise<void>((r) => (release = r)));
  return () => {
    held.delete(cmd);
    release();
  };
}

const count = (cmd: string) => calls.filter(([c]) => c === cmd).length;
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

async function openWorkspace(root = '/w') {
  ui().openWorkspace(root);
  await files().loadWorkspace(root);
}

beforeEach(() => {
  resetFilePageState();
  useFileStore.setState(initialFileState());
  useUiStore.setState(initialUiState());
  disk = { 'a.ts': 'saved', 'b.ts': 'bee' };
  calls = [];
  saveDialogAnswer = null;
  held = new Map();
  bridge();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__NORVI__;
});

describe('edits and autosave', () => {
  it('an edit back to the saved text clears the mark; the autosave timer then writes nothing', async () => {
    vi.useFakeTimers();
    await openWorkspace();
    files().setAutoSave(true);
    await files().loadFile('/w', 'a.ts');
    files().markDirty('a.ts', 'changed');
    expect(files().dirtyPaths.has('a.ts')).toBe(true);
    files().markDirty('a.ts', 'saved');
    expect(files().dirtyPaths.has('a.ts')).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(count('write_file')).toBe(0);
  });

  it('autosaves 1,000 ms after the last edit of each path, each path on its own timer', async () => {
    vi.useFakeTimers();
    await openWorkspace();
    files().setAutoSave(true);
    await files().loadFile('/w', 'a.ts');
    await files().loadFile('/w', 'b.ts');
    files().markDirty('a.ts', 'a1');
    await vi.advanceTimersByTimeAsync(600);
    files().markDirty('b.ts', 'b1');
    files().markDirty('a.ts', 'a2');
    await vi.advanceTimersByTimeAsync(999);
    expect(count('write_file')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk['a.ts']).toBe('a2');
    expect(disk['b.ts']).toBe('b1');
    expect(files().dirtyPaths.size).toBe(0);
  });

  it('turning autosave off cancels pending timers; untitled buffers and closed workspaces never autosave', async () => {
    vi.useFakeTimers();
    files().setAutoSave(true);
    files().markDirty('a.ts', 'no workspace yet');
    await openWorkspace();
    files().setAutoSave(true);
    await files().loadFile('/w', 'a.ts');
    files().markDirty('a.ts', 'pending');
    files().setAutoSave(false);
    files().setAutoSave(true);
    const key = openUntitledTab();
    files().markDirty(key, 'draft');
    await vi.advanceTimersByTimeAsync(5000);
    expect(count('write_file')).toBe(0);
    expect(files().dirtyPaths).toEqual(new Set(['a.ts', key]));
  });
});

describe('change lists from the watcher', () => {
  it('watches each root once and ignores lists while nothing is watched', async () => {
    await openWorkspace();
    await files().loadWorkspace('/w');
    expect(count('watch_workspace')).toBe(1);
    expect(handlers.has('fs://changed')).toBe(true);
  });

  it('the watch limit reached later is told in the words of a failed start', async () => {
    await openWorkspace();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    handlers.get('fs://watch-error')!('watch workspace: too many folders to watch');
    expect(logged).toHaveBeenCalledWith('watch_workspace failed:', 'watch workspace: too many folders to watch');
    logged.mockRestore();
  });

  it('an unedited open file takes the new text without a tree refresh', async () => {
    vi.useFakeTimers();
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    const trees = count('read_file_tree');
    disk['a.ts'] = 'from disk';
    handlers.get('fs://changed')!(['a.ts']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(files().fileContents.get('a.ts')).toBe('from disk');
    expect(count('read_file_tree')).toBe(trees);
  });

  it('an edited file is flagged, keeps its text, and a save then asks instead of writing', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    await files().loadFile('/w', 'b.ts');
    files().markDirty('a.ts', 'mine');
    files().markDirty('b.ts', 'mine too');
    disk['a.ts'] = 'theirs';
    delete disk['b.ts'];
    handlers.get('fs://changed')!(['a.ts', 'b.ts']);
    await flush();
    expect(files().conflicts).toEqual(new Map([['a.ts', 'modified'], ['b.ts', 'deleted']]));
    expect(files().fileContents.get('a.ts')).toBe('mine');
    await files().saveFile('/w', 'a.ts');
    expect(count('write_file')).toBe(0);
    expect(files().pendingConflictSave).toBe('a.ts');
    // Undoing the edits keeps the flag; "Keep mine" drops it and the save goes through.
    files().markDirty('a.ts', 'saved');
    expect(files().conflicts.has('a.ts')).toBe(true);
    files().markDirty('a.ts', 'mine');
    files().keepMine('a.ts');
    await files().saveFile('/w', 'a.ts');
    expect(disk['a.ts']).toBe('mine');
    // "Save to restore" recreates the deleted file.
    files().keepMine('b.ts');
    await files().saveFile('/w', 'b.ts');
    expect(disk['b.ts']).toBe('mine too');
  });

  it('an unedited file deleted on disk loses its buffer and its tabs', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    ui().openFile('a.ts');
    ui().openFile('b.ts');
    delete disk['a.ts'];
    handlers.get('fs://changed')!(['a.ts']);
    await flush();
    expect(files().fileContents.has('a.ts')).toBe(false);
    expect(ui().tabsByArea.editor.openTabs.map((t) => t.path)).toEqual(['b.ts']);
  });

  // Only a file that is not there is deleted; one grown too large or no longer UTF-8 is still there.
  it.each([
    ['file too large (3000000 bytes)', false],
    ['not a UTF-8 text file: a.ts', false],
    ['not a UTF-8 text file: a.ts (os error 2)', false],
    ['Permission denied (os error 13)', false],
    ['No such file or directory (os error 2)', true],
    ['Not a directory (os error 20)', true],
  ])('a file whose read fails with "%s": deleted %s', async (error, gone) => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    await files().loadFile('/w', 'b.ts');
    ui().openFile('a.ts');
    ui().openFile('b.ts');
    files().markDirty('b.ts', 'mine');
    disk['a.ts'] = UNREADABLE + error;
    disk['b.ts'] = UNREADABLE + error;
    handlers.get('fs://changed')!(['a.ts', 'b.ts']);
    await flush();
    // The unedited one: its tab closes only when the file is gone; otherwise it says why.
    expect(ui().tabsByArea.editor.openTabs.map((t) => t.path)).toEqual(gone ? ['b.ts'] : ['a.ts', 'b.ts']);
    expect(files().fileContents.has('a.ts')).toBe(false);
    expect(files().fileErrors.get('a.ts')).toBe(gone ? undefined : error);
    // The edited one keeps its text; a save asks first, in the words for a file changed on disk.
    expect(files().fileContents.get('b.ts')).toBe('mine');
    expect(files().conflicts.get('b.ts')).toBe(gone ? 'deleted' : 'modified');
    await files().saveFile('/w', 'b.ts');
    expect(count('write_file')).toBe(0);
    expect(files().pendingConflictSave).toBe('b.ts');
    files().keepMine('b.ts');
    await files().saveFile('/w', 'b.ts');
    expect(disk['b.ts']).toBe('mine');
    expect(files().fileErrors.has('b.ts')).toBe(false);
    // Readable again: the tab that said why shows the text.
    disk['a.ts'] = 'back';
    handlers.get('fs://changed')!(['a.ts']);
    await flush();
    if (!gone) expect(files().fileContents.get('a.ts')).toBe('back');
  });

  it('a folder named alone (swapped, moved back, made afresh) counts as a change of every open file below it', async () => {
    disk = { 'gen/out.ts': 'old', 'gen/deep/x.ts': 'old x', 'gen/mine.ts': 'old mine', 'gen.old/out.ts': 'kept', 'genx/y.ts': 'y' };
    await openWorkspace();
    for (const p of ['gen/out.ts', 'gen/deep/x.ts', 'gen/mine.ts', 'genx/y.ts', 'gen/later.ts']) await files().loadFile('/w', p);
    expect(files().fileErrors.has('gen/later.ts')).toBe(true);
    files().markDirty('gen/mine.ts', 'typed');
    // mv gen gen.old; mv gen.new gen: the watcher names the folders, not the files in them.
    disk = { ...disk, 'gen/out.ts': 'GENERATED', 'gen/deep/x.ts': 'new x', 'gen/mine.ts': 'new mine', 'gen/later.ts': 'now here', 'genx/y.ts': 'y changed' };
    handlers.get('fs://changed')!(['gen', 'gen.new', 'gen.old']);
    await flush();
    await flush();
    expect(files().fileContents.get('gen/out.ts')).toBe('GENERATED');
    expect(files().fileContents.get('gen/deep/x.ts')).toBe('new x');
    expect(files().fileContents.get('gen/later.ts')).toBe('now here');
    // An edited file keeps the edit and is flagged, so a save asks instead of overwriting.
    expect(files().fileContents.get('gen/mine.ts')).toBe('typed');
    expect(files().conflicts.get('gen/mine.ts')).toBe('modified');
    await files().saveFile('/w', 'gen/mine.ts');
    expect(disk['gen/mine.ts']).toBe('new mine');
    // A name that merely begins like the folder is another folder.
    expect(files().fileContents.get('genx/y.ts')).toBe('y');
  });

  it('an edit typed while the reload waits is flagged instead of overwritten', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    disk['a.ts'] = 'theirs';
    handlers.get('fs://changed')!(['a.ts']);
    files().markDirty('a.ts', 'typed meanwhile');
    await flush();
    expect(files().fileContents.get('a.ts')).toBe('typed meanwhile');
    expect(files().conflicts.get('a.ts')).toBe('modified');
  });

  it('three lists 200 ms apart naming new files refresh the tree once, 500 ms after the last', async () => {
    vi.useFakeTimers();
    await openWorkspace();
    const trees = count('read_file_tree');
    for (const p of ['n1', 'n2', 'n3']) {
      handlers.get('fs://changed')!([p]);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(count('read_file_tree')).toBe(trees);
    await vi.advanceTimersByTimeAsync(300);
    expect(count('read_file_tree')).toBe(trees + 1);
  });

  it('revert takes the disk text and clears mark, flag and error', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    files().markDirty('a.ts', 'mine');
    useFileStore.setState({ conflicts: new Map([['a.ts', 'modified']]) });
    disk['a.ts'] = 'theirs';
    await files().revertFile('/w', 'a.ts');
    expect(files().fileContents.get('a.ts')).toBe('theirs');
    expect(files().dirtyPaths.size + files().conflicts.size).toBe(0);
  });
});

describe('refresh after a replace', () => {
  it('re-reads clean paths (creating buffers), leaves dirty ones, drops unreadable ones', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    await files().loadFile('/w', 'b.ts');
    files().markDirty('b.ts', 'mine');
    disk['a.ts'] = 'replaced';
    disk['b.ts'] = 'replaced';
    disk['c.ts'] = 'new';
    await files().refreshFiles('/w', ['a.ts', 'b.ts', 'c.ts', 'a.ts', 'gone.ts']);
    expect(Object.fromEntries(files().fileContents)).toEqual({ 'a.ts': 'replaced', 'b.ts': 'mine', 'c.ts': 'new' });
    expect(calls.filter(([c, a]) => c === 'read_file' && a.path === 'a.ts').length).toBe(2);
  });
});

describe('tree operations', () => {
  it('creating a file over an existing one writes nothing and fails', async () => {
    await openWorkspace();
    await expect(files().createEntry('/w', 'a.ts', false)).rejects.toBe('"a.ts" already exists');
    expect(disk['a.ts']).toBe('saved');
    // The check is the exclusive creation itself: nothing is read to find out.
    expect(calls.filter(([c, a]) => c.startsWith('read_file') && a.path === 'a.ts')).toEqual([]);
    await files().createEntry('/w', 'src/new.ts', false);
    expect(disk['src/new.ts']).toBe('');
    expect(files().fileIndex).toContain('src/new.ts');
  });

  it('duplicates into the holding folder, pastes repeatedly, and does nothing without a selection', async () => {
    await openWorkspace();
    expect(await files().duplicateNode('/w')).toBeNull();
    files().setSelectedTreeNode({ path: 'a.ts', type: 'file' });
    expect(await files().duplicateNode('/w')).toBe('copy');
    files().setSelectedTreeNode({ path: 'src/x.ts', type: 'file' });
    expect(await files().duplicateNode('/w')).toBe('src/copy');
    expect(await files().pasteNode('/w', 'lib')).toBeNull();
    files().copyNode('a.ts', 'file');
    await files().pasteNode('/w', 'lib');
    await files().pasteNode('/w', 'lib');
    const copies = calls.filter(([c]) => c === 'copy_entry').map(([, a]) => [a.from, a.toDir]);
    expect(copies).toEqual([['a.ts', '.'], ['src/x.ts', 'src'], ['a.ts', 'lib'], ['a.ts', 'lib']]);
  });

  it('expanding starts from the top-level folders until the user has opened or closed one', () => {
    useFileStore.setState({
      fileTree: [
        { name: 'src', path: 'src', type: 'folder', ignored: false, children: [] },
        { name: 'lib', path: 'lib', type: 'folder', ignored: false, children: [] },
        { name: 'a', path: 'a', type: 'file', ignored: false },
      ],
    });
    files().setFolderExpanded('src/deep', true);
    files().setFolderExpanded('lib', false);
    expect(files().expandedOverrides).toEqual(new Set(['src', 'src/deep']));
  });
});

describe('renames and moves made in the app', () => {
  it('tabs, buffers, dirty marks and flags follow a file rename, even when the watcher reports it first', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    await files().loadFile('/w', 'b.ts');
    ui().openFile('b.ts');
    ui().openFile('a.ts');
    files().markDirty('a.ts', 'mine');
    await files().renameEntry('/w', 'a.ts', 'c.ts');
    await files().renameEntry('/w', 'b.ts', 'd.ts');
    await flush();
    // The clean file's tab stays open; the edited one stays edited under its new name.
    expect(ui().tabsByArea.editor.openTabs.map((t) => t.path)).toEqual(['d.ts', 'c.ts']);
    expect(ui().tabsByArea.editor.activeTabKey).toBe('file:c.ts::');
    expect([...files().dirtyPaths]).toEqual(['c.ts']);
    expect(files().conflicts.size).toBe(0);
    expect(files().fileContents.get('c.ts')).toBe('mine');
    expect(files().fileContents.has('a.ts')).toBe(false);
    // A save writes under the new name and never brings the old one back.
    await files().saveFile('/w', 'c.ts');
    expect(disk).toEqual({ 'c.ts': 'mine', 'd.ts': 'bee' });
  });

  it('a folder move takes the open files inside it along, and nothing beside it', async () => {
    disk = { 'src/x.ts': 'x', 'src/deep/y.ts': 'y', 'srcfile.ts': 'z' };
    await openWorkspace();
    for (const p of Object.keys(disk)) {
      await files().loadFile('/w', p);
      ui().openFile(p);
    }
    files().markDirty('src/deep/y.ts', 'y edited');
    expect(await files().moveEntries('/w', 'lib', ['src'])).toEqual(['lib/src']);
    await flush();
    expect(ui().tabsByArea.editor.openTabs.map((t) => t.path)).toEqual(['lib/src/x.ts', 'lib/src/deep/y.ts', 'srcfile.ts']);
    expect([...files().dirtyPaths]).toEqual(['lib/src/deep/y.ts']);
    expect([...files().fileContents.keys()].sort()).toEqual(['lib/src/deep/y.ts', 'lib/src/x.ts', 'srcfile.ts']);
    expect(files().conflicts.size).toBe(0);
  });

  // An autosave due, or a write under way, when the file goes or moves never writes the old name.
  it.each([
    ['delete of the file, autosave due', 'delete', 'a.ts', null],
    ['delete of its folder, autosave due', 'delete', 'src', null],
    ['delete of the file, write under way', 'delete', 'a.ts', 'write_file'],
    ['delete answered late, autosave due meanwhile', 'delete', 'a.ts', 'delete_file'],
    ['rename answered late, autosave due meanwhile', 'rename', 'a.ts', 'rename_file'],
    ['rename of the file, write under way', 'rename', 'a.ts', 'write_file'],
    ['move of its folder answered late', 'move', 'src', 'move_entries'],
  ])('%s', async (_case, op, target, slow) => {
    vi.useFakeTimers();
    disk = { 'a.ts': 'saved', 'src/a.ts': 'saved' };
    const file = target === 'src' ? 'src/a.ts' : 'a.ts';
    await openWorkspace();
    files().setAutoSave(true);
    await files().loadFile('/w', file);
    ui().openFile(file);
    files().markDirty(file, 'typed');
    let letGo = () => {};
    if (slow === 'write_file') {
      letGo = hold('write_file');
      await vi.advanceTimersByTimeAsync(1000);
      expect(count('write_file')).toBe(1);
    } else {
      await vi.advanceTimersByTimeAsync(400);
      if (slow) letGo = hold(slow);
    }
    const done =
      op === 'delete'
        ? files().deleteEntry('/w', target)
        : op === 'rename'
          ? files().renameEntry('/w', target, 'moved')
          : files().moveEntries('/w', 'lib', [target]);
    await vi.advanceTimersByTimeAsync(1500);
    letGo();
    await done;
    await vi.advanceTimersByTimeAsync(3000);
    const paths = Object.keys(disk).sort();
    if (op === 'delete') {
      expect(paths).toEqual(target === 'src' ? ['a.ts'] : ['src/a.ts']);
      // Edits not yet written are still there, and the tab says where the file went; a write
      // under way landed first and was deleted with the file.
      expect(files().fileContents.get(file)).toBe('typed');
      expect(files().conflicts.get(file)).toBe(slow === 'write_file' ? undefined : 'deleted');
      expect(files().dirtyPaths.has(file)).toBe(slow !== 'write_file');
    } else {
      const to = op === 'rename' ? 'moved' : 'lib/src/a.ts';
      expect(paths).toEqual(op === 'rename' ? ['moved', 'src/a.ts'] : ['a.ts', to]);
      // The edits reach the new name: written there, by then or by the next autosave.
      expect(disk[to]).toBe('typed');
      expect(files().dirtyPaths.size).toBe(0);
    }
  });

  it('a change list taken while the tree refreshes after a rename is handled then, not spun on', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    ui().openFile('a.ts');
    const letGo = hold('read_file_tree');
    const done = files().renameEntry('/w', 'a.ts', 'c.ts');
    try {
      // The watcher's list of the rename came first; the refresh after the answer is held.
      // Microtasks only: a page spinning on its wait would starve any timer.
      for (let i = 0; i < 200 && count('read_file_tree') < 2; i++) await Promise.resolve();
      expect(count('read_file_tree')).toBe(2);
      await flush();
      expect(calls.filter(([c, a]) => c === 'read_file' && a.path === 'c.ts')).toHaveLength(1);
    } finally {
      letGo();
      await done;
    }
    expect(files().fileContents.get('c.ts')).toBe('saved');
  });

  it.each([
    ['rename', () => files().renameEntry('/w', 'a.ts', 'b.ts'), 'Rename'],
    ['move', () => files().moveEntries('/w', 'lib', ['src/b.ts']), 'Move'],
  ])('a %s onto an edited buffer whose file was deleted is refused, and says why', async (_op, run, title) => {
    disk = { 'a.ts': 'saved', 'b.ts': 'bee', 'src/b.ts': 'src bee', 'lib/b.ts': 'lib bee' };
    await openWorkspace();
    const target = _op === 'rename' ? 'b.ts' : 'lib/b.ts';
    await files().loadFile('/w', target);
    ui().openFile(target);
    files().markDirty(target, 'my edit');
    delete disk[target];
    await files().refreshTree('/w');
    const before = { ...disk };
    await expect(run()).rejects.toBe(`${target} is open with unsaved changes. Save or close that tab first.`);
    expect(disk).toEqual(before);
    expect(count('rename_file') + count('move_entries')).toBe(0);
    expect(files().fileContents.get(target)).toBe('my edit');
    expect(files().dirtyPaths.has(target)).toBe(true);
    const told = calls.filter(([c]) => c === 'plugin:dialog|message').map(([, a]) => [a.title, a.message]);
    expect(told).toEqual([[title, `${target} is open with unsaved changes. Save or close that tab first.`]]);
  });

  it('a move beside an edited file that is on disk goes ahead under another name; the edits stay', async () => {
    disk = { 'src/b.ts': 'src bee', 'lib/b.ts': 'lib bee' };
    await openWorkspace();
    await files().loadFile('/w', 'lib/b.ts');
    files().markDirty('lib/b.ts', 'my edit');
    expect(await files().moveEntries('/w', 'lib', ['src/b.ts'])).toEqual(['lib/b.ts~']);
    expect(files().fileContents.get('lib/b.ts')).toBe('my edit');
    expect(files().dirtyPaths.has('lib/b.ts')).toBe(true);
  });

  it('a rename onto an unedited tab whose file was deleted leaves one tab, showing the renamed file', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'b.ts');
    await files().loadFile('/w', 'a.ts');
    ui().openFile('b.ts');
    ui().openFile('a.ts');
    delete disk['b.ts'];
    // The watcher's list of the deletion has not come yet.
    await files().renameEntry('/w', 'a.ts', 'b.ts');
    await flush();
    expect(ui().tabsByArea.editor.openTabs.map((t) => t.path)).toEqual(['b.ts']);
    expect(ui().tabsByArea.editor.activeTabKey).toBe('file:b.ts::');
    expect(files().fileContents.get('b.ts')).toBe('saved');
  });

  it('a failed rename moves nothing', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    ui().openFile('a.ts');
    installFakeBridge(() => {
      throw 'destination already exists';
    });
    await expect(files().renameEntry('/w', 'a.ts', 'b.ts')).rejects.toBe('destination already exists');
    expect(ui().tabsByArea.editor.openTabs.map((t) => t.path)).toEqual(['a.ts']);
    expect(files().fileContents.get('a.ts')).toBe('saved');
  });
});

describe('untitled buffers and Save As', () => {
  it('keys count up and are never reused; Save As replaces the tab in place', async () => {
    await openWorkspace('/w/');
    const k1 = openUntitledTab();
    const k2 = openUntitledTab();
    expect([k1, k2]).toEqual(['untitled:1', 'untitled:2']);
    files().markDirty(k2, 'draft');
    ui().toggleSplit();
    saveDialogAnswer = '/w/notes/draft.txt';
    expect(await saveUntitledAs('/w/')).toBe('notes/draft.txt');
    expect(calls.find(([c]) => c === 'plugin:dialog|save')![1]).toEqual({ defaultPath: '/w/Untitled-2' });
    expect(disk['notes/draft.txt']).toBe('draft');
    const editor = ui().tabsByArea.editor;
    expect(editor.openTabs.map((t) => `${t.kind}:${t.path}`)).toEqual(['untitled:untitled:1', 'file:notes/draft.txt']);
    expect(editor.activeTabKey).toBe('file:notes/draft.txt::');
    expect(ui().splitTabKey).toBe('file:notes/draft.txt::');
    expect(files().dirtyPaths.size).toBe(0);
    expect(files().fileContents.has(k2)).toBe(false);
    files().dropBuffer(k1);
    expect(openUntitledTab()).toBe('untitled:3');
  });

  it('onto an open clean file: the untitled tab goes and the file shows the saved text', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    ui().openFile('a.ts');
    const key = openUntitledTab();
    files().markDirty(key, 'new text');
    saveDialogAnswer = '/w/a.ts';
    expect(await saveUntitledAs('/w', `untitled:${key}::`)).toBe('a.ts');
    expect(ui().tabsByArea.editor.openTabs.map((t) => t.path)).toEqual(['a.ts']);
    expect(files().fileContents.get('a.ts')).toBe('new text');
  });

  it('refuses targets outside the workspace or with unsaved edits, writing nothing, and says why', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    files().markDirty('a.ts', 'mine');
    openUntitledTab();
    saveDialogAnswer = '/elsewhere/x';
    expect(await saveUntitledAs('/w')).toBeNull();
    saveDialogAnswer = '/w/a.ts';
    expect(await saveUntitledAs('/w')).toBeNull();
    const told = calls.filter(([c]) => c === 'plugin:dialog|message').map(([, a]) => [a.title, a.message]);
    expect(told).toEqual([
      ['Save As', '/elsewhere/x is outside the open workspace. Files are saved inside /w.'],
      ['Save As', 'a.ts is open with unsaved changes. Save or close that tab first.'],
    ]);
    expect(count('write_file')).toBe(0);
  });

  it.each([
    ['/w', '/w/a/b.ts', 'a/b.ts'],
    ['/w/', '/w/a.ts', 'a.ts'],
    // "\" is an ordinary name character on Linux, never a separator.
    ['/w', '/w/a\\b.ts', 'a\\b.ts'],
    ['/w', '/wx/a.ts', null],
    ['/w', '/w/untitled:1', null],
    ['/w', '/w', null],
  ])('root %s, chosen %s → %s', (root, chosen, want) => {
    expect(relativeToRoot(root, chosen)).toBe(want);
  });
});

describe('own saves reported back by the watcher', () => {
  it('a save echoed while the user types on is no outside change; the next autosave writes', async () => {
    vi.useFakeTimers();
    await openWorkspace();
    files().setAutoSave(true);
    await files().loadFile('/w', 'a.ts');
    files().markDirty('a.ts', 'first');
    await vi.advanceTimersByTimeAsync(1000);
    expect(disk['a.ts']).toBe('first');
    // Typing resumes before the watcher's list of that save arrives.
    files().markDirty('a.ts', 'first and more');
    handlers.get('fs://changed')!(['a.ts']);
    await vi.advanceTimersByTimeAsync(10);
    await files().refreshFiles('/w', ['a.ts']);
    expect(files().conflicts.has('a.ts')).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(files().pendingConflictSave).toBe(null);
    expect(disk['a.ts']).toBe('first and more');
  });

  it('another text on disk is still flagged, also after an own save', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    files().markDirty('a.ts', 'mine');
    await files().saveFile('/w', 'a.ts');
    files().markDirty('a.ts', 'mine 2');
    disk['a.ts'] = 'theirs';
    handlers.get('fs://changed')!(['a.ts']);
    await flush();
    expect(files().conflicts).toEqual(new Map([['a.ts', 'modified']]));
  });
});

describe('a buffer shown in the code editor', () => {
  // The editor's model as the store sees it: a version that moves with each edit and comes back with undo.
  function fakeModel(initial = '') {
    let text = initial;
    let version = 1;
    let next = 2;
    const history: Array<[number, string]> = [];
    const m = {
      reads: 0,
      source: {
        text: () => {
          m.reads++;
          return text;
        },
        version: () => version,
        setText: (t: string) => {
          text = t;
          version = next++;
        },
      },
      type(t: string, key: string) {
        history.push([version, text]);
        text = t;
        version = next++;
        files().noteEdit(key);
      },
      undo(key: string) {
        [version, text] = history.pop()!;
        files().noteEdit(key);
      },
    };
    return m;
  }

  it('edits mark the buffer dirty without reading its text; a save reads it once', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    const m = fakeModel();
    attachLiveSource('a.ts', m.source);
    expect(files().dirtyPaths.size).toBe(0);
    m.reads = 0;
    for (const t of ['s', 'sa', 'sav']) m.type(t, 'a.ts');
    expect(m.reads).toBe(0);
    expect(files().dirtyPaths.has('a.ts')).toBe(true);
    await files().saveFile('/w', 'a.ts');
    expect(m.reads).toBe(1);
    expect(disk['a.ts']).toBe('sav');
    expect(files().dirtyPaths.size).toBe(0);
  });

  it('undo back to the saved text is clean again; an edit during the write stays dirty', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    const m = fakeModel();
    attachLiveSource('a.ts', m.source);
    m.type('saved!', 'a.ts');
    m.undo('a.ts');
    expect(files().dirtyPaths.size).toBe(0);
    m.type('v2', 'a.ts');
    const saving = files().saveFile('/w', 'a.ts');
    m.type('v3', 'a.ts');
    await saving;
    expect(disk['a.ts']).toBe('v2');
    expect(files().dirtyPaths.has('a.ts')).toBe(true);
    m.undo('a.ts');
    expect(files().dirtyPaths.has('a.ts')).toBe(false);
  });

  it('an undo to the old saved text during the write leaves the buffer dirty, not silently unsaved', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    const m = fakeModel();
    attachLiveSource('a.ts', m.source);
    m.type('v2', 'a.ts');
    const saving = files().saveFile('/w', 'a.ts');
    m.undo('a.ts');
    await saving;
    expect(disk['a.ts']).toBe('v2');
    expect(m.source.text()).toBe('saved');
    expect(files().dirtyPaths.has('a.ts')).toBe(true);
    await files().saveFile('/w', 'a.ts');
    expect(disk['a.ts']).toBe('saved');
    expect(files().dirtyPaths.size).toBe(0);
  });

  it('text from disk and a revert go into the model', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    const m = fakeModel();
    attachLiveSource('a.ts', m.source);
    expect(m.source.text()).toBe('saved');
    disk['a.ts'] = 'from disk';
    handlers.get('fs://changed')!(['a.ts']);
    await flush();
    expect(m.source.text()).toBe('from disk');
    m.type('mine', 'a.ts');
    await files().revertFile('/w', 'a.ts');
    expect(m.source.text()).toBe('from disk');
    expect(files().dirtyPaths.size).toBe(0);
  });
});

describe('errors clear', () => {
  it('a failed load is tried again on reopening and on a change list naming the file', async () => {
    await openWorkspace();
    await files().loadFile('/w', 'later.ts');
    expect(files().fileErrors.has('later.ts')).toBe(true);
    disk['later.ts'] = 'here now';
    await files().loadFile('/w', 'later.ts');
    expect(files().fileContents.get('later.ts')).toBe('here now');
    expect(files().fileErrors.has('later.ts')).toBe(false);

    await files().loadFile('/w', 'later2.ts');
    disk['later2.ts'] = 'back';
    handlers.get('fs://changed')!(['later2.ts']);
    await flush();
    expect(files().fileContents.get('later2.ts')).toBe('back');
  });

  it('a file deleted on disk leaves the tree too, edited or not', async () => {
    vi.useFakeTimers();
    await openWorkspace();
    await files().loadFile('/w', 'a.ts');
    await files().loadFile('/w', 'b.ts');
    files().markDirty('b.ts', 'mine');
    expect(files().fileTree.map((n) => n.path)).toEqual(['a.ts', 'b.ts']);
    delete disk['a.ts'];
    delete disk['b.ts'];
    handlers.get('fs://changed')!(['a.ts', 'b.ts']);
    await vi.advanceTimersByTimeAsync(600);
    expect(files().fileTree).toEqual([]);
    expect(files().conflicts.get('b.ts')).toBe('deleted');
  });
});
