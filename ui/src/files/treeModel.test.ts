import { describe, expect, it } from 'vitest';
import type { FsNode } from '../stores/fileStore';
import { allowedTarget, childPath, externalDropTarget, pasteDir, renamedPath, shiftRun, visibleRows } from './treeModel';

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
