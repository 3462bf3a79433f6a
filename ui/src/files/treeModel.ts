// Pure rules of the file tree panel: the rows on screen, Shift-click runs,
// drop targets and the paths a name box produces.
import { defaultExpanded, parentDir, type FsNode } from '../stores/fileStore';

export interface Row {
  node: FsNode;
  depth: number;
}

export const DROP_ATTR = 'data-drop-target';

/** The expanded folders: the user's choice, or the top-level folders until there is one. */
export function expandedSet(tree: FsNode[], overrides: Set<string> | null): Set<string> {
  return overrides ?? defaultExpanded(tree);
}

/** The rows on screen in display order: each folder followed by its children while expanded. */
export function visibleRows(tree: FsNode[], expanded: Set<string>): Row[] {
  const rows: Row[] = [];
  const walk = (nodes: FsNode[], depth: number) => {
    for (const node of nodes) {
      rows.push({ node, depth });
      if (node.type === 'folder' && expanded.has(node.path) && node.children) walk(node.children, depth + 1);
    }
  };
  walk(tree, 0);
  return rows;
}

/** A name box as the tree places it: a new entry's in a folder ("" is the workspace folder), or a rename's below its row. */
export type NameBoxPlace = { kind: 'create'; parent: string } | { kind: 'rename'; path: string };

/**
 * Where a name box sits in the list of rows: the position it takes (the rows from there on move
 * down one) and the depth it is indented at; null when its row or folder is not shown.
 * A new entry's box is the last row of its open folder, a rename's box right below its row.
 */
export function nameBoxSlot(rows: Row[], expanded: Set<string>, box: NameBoxPlace): { index: number; depth: number } | null {
  if (box.kind === 'create' && box.parent === '') return { index: rows.length, depth: 0 };
  const at = rows.findIndex((r) => r.node.path === (box.kind === 'create' ? box.parent : box.path));
  if (at < 0) return null;
  const { node, depth } = rows[at];
  if (box.kind === 'rename') return { index: at + 1, depth };
  if (node.type !== 'folder' || !expanded.has(node.path)) return null;
  let end = at + 1;
  while (end < rows.length && rows[end].depth > depth) end++;
  return { index: end, depth: depth + 1 };
}

/** Shift-click: the visible run between anchor and target, or null when the anchor is not shown. */
export function shiftRun(rows: Row[], anchor: string | null, target: string): string[] | null {
  if (anchor === null) return null;
  const a = rows.findIndex((r) => r.node.path === anchor);
  const b = rows.findIndex((r) => r.node.path === target);
  if (a < 0 || b < 0) return null;
  const [from, to] = a <= b ? [a, b] : [b, a];
  return rows.slice(from, to + 1).map((r) => r.node.path);
}

/** The folder a row stands for when something is dropped on it. */
export function dropPathOf(node: FsNode): string {
  return node.type === 'folder' ? node.path : parentDir(node.path);
}

/** A drop target, unless it is one of the dragged entries or inside one of them. */
export function allowedTarget(target: string | null, dragged: readonly string[]): string | null {
  if (target === null) return null;
  return dragged.some((d) => target === d || target.startsWith(`${d}/`)) ? null : target;
}

/**
 * The path of a new entry typed into a folder's name box ("" is the workspace folder), with
 * `.`, `..` and empty steps resolved, so one file has one path (and one tab); null when the
 * name leads out of the workspace folder or to the folder itself.
 */
export function childPath(folder: string, name: string): string | null {
  const steps: string[] = [];
  for (const step of `${folder}/${name}`.split('/')) {
    if (step === '' || step === '.') continue;
    if (step !== '..') steps.push(step);
    else if (steps.pop() === undefined) return null;
  }
  return steps.length > 0 ? steps.join('/') : null;
}

/** The path an entry gets when renamed to `name` in its own folder (null as for `childPath`). */
export function renamedPath(path: string, name: string): string | null {
  return childPath(parentDir(path), name);
}

/** The folder that a paste into a row lands in ("." for a top-level file). */
export function pasteDir(node: FsNode): string {
  return node.type === 'folder' ? node.path : parentDir(node.path) || '.';
}

/** The drop target under a window position: the innermost element carrying the attribute. */
export function dropTargetAt(x: number, y: number): string | null {
  const el = document.elementFromPoint(x, y);
  const holder = el?.closest(`[${DROP_ATTR}]`);
  return holder ? holder.getAttribute(DROP_ATTR) : null;
}

/**
 * The target of a drop from outside: its position as sent, then divided by the
 * pixel ratio (on macOS the other way round); the first over a target wins.
 */
export function externalDropTarget(
  pos: { x: number; y: number },
  ratio: number,
  at: (x: number, y: number) => string | null,
  mac: boolean,
): string | null {
  const scaled = { x: pos.x / ratio, y: pos.y / ratio };
  const order = mac ? [pos, scaled] : [scaled, pos];
  for (const p of order) {
    const t = at(p.x, p.y);
    if (t !== null) return t;
  }
  return null;
}
