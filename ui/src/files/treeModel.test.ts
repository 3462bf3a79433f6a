import { describe, expect, it } from 'vitest';
import type { FsNode } from '../stores/fileStore';
import { allowedTarget, childPath, externalDropTarget, nameBoxSlot, pasteDir, renamedPath, shiftRun, visibleRows, type NameBoxPlace } from './treeModel';

const file = (path: string): FsNode => ({ name: path.split('/').pop()!, path, type: 'file', ignored: false });
const folder = (path: string, children: FsNode[]): FsNode => ({ name: path.split('/').pop()!, path, type: 'folder', children, ignored: false });

const tree = [
  folder('a', [folder('a/inner', [file('a/inner/deep.ts')]), file('a/x.ts')]),
  folder('b', [file('b/y.ts')]),
  file('top.md'),
];

describe('tree rows', () => {
  it('shift-click selects only visible rows between anchor and target', () => {
    const rows = visibleRows(tree, new Set(['a', 'b']));
    expect(rows.map((r) => `${r.depth}:${r.node.path}`)).toEqual(['0:a', '1:a/inner', '1:a/x.ts', '0:b', '1:b/y.ts', '0:top.md']);
    expect(shiftRun(rows, 'top.md', 'a/inner')).toEqual(['a/inner', 'a/x.ts', 'b', 'b/y.ts', 'top.md']);
    expect(shiftRun(rows, 'a/inner/deep.ts', 'b')).toBeNull();
    expect(shiftRun(rows, null, 'b')).toBeNull();
  });

  it.each([
    ['a/inner', ['a'], null],
    ['a', ['a'], null],
    ['ab', ['a'], 'ab'],
    ['', ['a/x.ts'], ''],
    ['b', ['a/x.ts', 'top.md'], 'b'],
    [null, ['a'], null],
  ])('target %j while dragging %j → %j', (target, dragged, want) => {
    expect(allowedTarget(target, dragged)).toBe(want);
  });

  // Rows with a, a/inner, b and empty open: 0 a, 1 a/inner, 2 a/inner/deep.ts, 3 a/x.ts, 4 b, 5 b/y.ts, 6 empty, 7 shut, 8 top.md.
  it.each<[string, NameBoxPlace, { index: number; depth: number } | null]>([
    ['a new entry in the workspace folder goes after the last row', { kind: 'create', parent: '' }, { index: 9, depth: 0 }],
    ['in a folder, after its last descendant (not its last child)', { kind: 'create', parent: 'a' }, { index: 4, depth: 1 }],
    ['in a nested folder that is some rows above the end of its parent', { kind: 'create', parent: 'a/inner' }, { index: 3, depth: 2 }],
    ['in the last folder of the list', { kind: 'create', parent: 'b' }, { index: 6, depth: 1 }],
    ['in an open empty folder, right below it', { kind: 'create', parent: 'empty' }, { index: 7, depth: 1 }],
    ['in a closed folder: not shown', { kind: 'create', parent: 'shut' }, null],
    ['in a folder whose row is hidden: not shown', { kind: 'create', parent: 'shut/sub' }, null],
    ['a rename right below its row, at its depth', { kind: 'rename', path: 'a/inner/deep.ts' }, { index: 3, depth: 2 }],
    ['a rename of the last row', { kind: 'rename', path: 'top.md' }, { index: 9, depth: 0 }],
    ['a rename of a row not shown', { kind: 'rename', path: 'shut/sub' }, null],
  ])('name box: %s', (_, box, want) => {
    const t = [...tree.slice(0, 2), folder('empty', []), folder('shut', [folder('shut/sub', [])]), tree[2]];
    const open = new Set(['a', 'a/inner', 'b', 'empty']);
    const rows = visibleRows(t, open);
    expect(nameBoxSlot(rows, open, box)).toEqual(want);
  });

  it('name boxes and paste build paths in the right folder', () => {
    expect(childPath('', 'n.ts')).toBe('n.ts');
    expect(childPath('a', 'sub/n.ts')).toBe('a/sub/n.ts');
    expect(renamedPath('a/x.ts', 'z.ts')).toBe('a/z.ts');
    expect(renamedPath('top.md', 'z.md')).toBe('z.md');
    expect(pasteDir(file('top.md'))).toBe('.');
    expect(pasteDir(file('a/x.ts'))).toBe('a');
    expect(pasteDir(tree[0])).toBe('a');
  });

  it('an outside drop tries the scaled position first on Linux and the plain one first on macOS', () => {
    const at = (x: number) => (x === 50 ? 'scaled' : x === 100 ? 'plain' : null);
    expect(externalDropTarget({ x: 100, y: 0 }, 2, at, false)).toBe('scaled');
    expect(externalDropTarget({ x: 100, y: 0 }, 2, at, true)).toBe('plain');
    expect(externalDropTarget({ x: 7, y: 0 }, 2, at, false)).toBeNull();
  });
});
