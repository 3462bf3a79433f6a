import { type MouseEvent as ReactMouseEvent, type ReactNode, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  ChevronDown,
  ChevronRight,
  ClipboardPaste,
  Copy,
  CopyPlus,
  Eye,
  File,
  FilePlus,
  Folder,
  FolderOpen,
  FolderPlus,
  Globe,
  Link,
  Pencil,
  RefreshCw,
  Trash2,
} from 'lucide-react';
import { useFileStore, type FsNode, type NodeType } from '../stores/fileStore';
import { useUiStore } from '../stores/uiStore';
import { useGitStore } from '../stores/gitStore';
import { invoke, listen, isDesktop } from '../lib/ipc';
import { isMacPlatform } from '../lib/keys';
import { ContextMenu, type ContextMenuItem } from '../components/ContextMenu';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { scrollRowIntoView, useVisibleRows } from '../components/visibleRows';
import { writeClipboard } from '../editor/clipboard';
import { previewKind } from '../editor/fileKinds';
import { FT } from './fileTexts';
import {
  allowedTarget,
  childPath,
  DROP_ATTR,
  dropPathOf,
  dropTargetAt,
  expandedSet,
  externalDropTarget,
  nameBoxSlot,
  pasteDir,
  renamedPath,
  shiftRun,
  visibleRows,
  type Row,
} from './treeModel';

const DRAG_THRESHOLD_PX = 5;
const INDENT_PX = 12;
/** Every row and name box is this high (`h-[22px]`), so a tree of thousands draws only the rows in view. */
export const TREE_ROW_PX = 22;

type NameBox = { kind: 'create'; parent: string; isDir: boolean } | { kind: 'rename'; path: string; name: string };
interface Menu {
  node: FsNode;
  x: number;
  y: number;
}
interface Drag {
  paths: string[];
  startX: number;
  startY: number;
  started: boolean;
}

/** Swallows the one click that ends a drag (gone after 200 ms if none comes). */
function swallowNextClick(): void {
  const swallow = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
    window.removeEventListener('click', swallow, true);
  };
  window.addEventListener('click', swallow, true);
  setTimeout(() => window.removeEventListener('click', swallow, true), 200);
}

export function FileTree() {
  const root = useUiStore((s) => s.workspacePath);
  const workspaceName = useUiStore((s) => s.workspaceName);
  const selectedFile = useUiStore((s) => s.selectedFile);
  const tree = useFileStore((s) => s.fileTree);
  const leftOut = useFileStore((s) => s.treeLeftOut);
  const overrides = useFileStore((s) => s.expandedOverrides);
  const treeNode = useFileStore((s) => s.selectedTreeNode);
  const clipboard = useFileStore((s) => s.clipboard);
  const pendingCreate = useFileStore((s) => s.pendingCreate);
  const pendingRename = useFileStore((s) => s.pendingRename);
  const pendingDelete = useFileStore((s) => s.pendingDelete);

  const [open, setOpen] = useState(true);
  const [spinning, setSpinning] = useState(false);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [nameBox, setNameBox] = useState<NameBox | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<{ path: string; type: NodeType } | null>(null);
  const drag = useRef<Drag | null>(null);

  const expanded = useMemo(() => expandedSet(tree, overrides), [tree, overrides]);
  const rows = useMemo(() => visibleRows(tree, expanded), [tree, expanded]);
  const slot = useMemo(() => (nameBox ? nameBoxSlot(rows, expanded, nameBox) : null), [rows, expanded, nameBox]);

  // The panel's own state belongs to one workspace.
  useEffect(() => {
    setSelection(new Set());
    setAnchor(null);
    setDropTarget(null);
    setNameBox(null);
    setMenu(null);
    setConfirmDelete(null);
  }, [root]);

  const store = useFileStore.getState;

  const openCreateBox = useCallback((parent: string, isDir: boolean) => {
    if (parent !== '') store().setFolderExpanded(parent, true);
    setNameBox({ kind: 'create', parent, isDir });
  }, [store]);

  // Requests from the keyboard and the menu bar.
  useEffect(() => {
    if (!pendingCreate) return;
    openCreateBox(pendingCreate.parentPath, pendingCreate.isDir);
    store().setPendingCreate(null);
  }, [pendingCreate, openCreateBox, store]);
  useEffect(() => {
    if (pendingRename === null) return;
    const row = rows.find((r) => r.node.path === pendingRename);
    if (!row) return;
    setNameBox({ kind: 'rename', path: row.node.path, name: row.node.name });
    store().setPendingRename(null);
  }, [pendingRename, rows, store]);
  useEffect(() => {
    if (pendingDelete === null) return;
    setConfirmDelete(pendingDelete);
    store().setPendingDelete(null);
  }, [pendingDelete, store]);

  // Files and folders dropped from outside the application.
  useEffect(() => {
    if (root === null || !isDesktop()) return;
    let armed = false;
    const targetAt = (payload: unknown) => {
      const pos = (payload as { position?: { x: number; y: number } })?.position;
      return pos ? externalDropTarget(pos, window.devicePixelRatio || 1, dropTargetAt, isMacPlatform()) : null;
    };
    const pathsOf = (payload: unknown): string[] => {
      const paths = (payload as { paths?: unknown })?.paths;
      return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : [];
    };
    const offs: Array<Promise<() => void>> = [
      listen('drag-enter', (p) => {
        armed = pathsOf(p).length > 0;
        setDropTarget(armed ? targetAt(p) : null);
      }),
      listen('drag-over', (p) => {
        if (armed) setDropTarget(targetAt(p));
      }),
      listen('drag-leave', () => {
        armed = false;
        setDropTarget(null);
      }),
      listen('drag-drop', (p) => {
        if (!armed) return;
        armed = false;
        setDropTarget(null);
        const target = targetAt(p);
        const sources = pathsOf(p);
        if (target === null || sources.length === 0) return;
        store()
          .importEntries(root, target, sources)
          .catch((e) => console.error('import dropped files failed:', e));
      }),
    ];
    return () => offs.forEach((off) => void off.then((f) => f()));
  }, [root, store]);

  if (root === null) return null;

  const select = (node: FsNode, e: { shiftKey: boolean; metaKey: boolean; ctrlKey: boolean }) => {
    store().setSelectedTreeNode({ path: node.path, type: node.type });
    if (e.shiftKey) {
      const run = shiftRun(rows, anchor, node.path);
      if (run) setSelection(new Set(run));
      else {
        setSelection(new Set([node.path]));
        setAnchor(node.path);
      }
      return false;
    }
    if (e.metaKey || e.ctrlKey) {
      setSelection((s) => {
        const next = new Set(s);
        if (next.has(node.path)) next.delete(node.path);
        else next.add(node.path);
        return next;
      });
      setAnchor(node.path);
      return false;
    }
    setSelection(new Set([node.path]));
    setAnchor(node.path);
    return true;
  };

  const onRowClick = (node: FsNode, e: ReactMouseEvent) => {
    if (!select(node, e)) return;
    if (node.type === 'folder') store().setFolderExpanded(node.path, !expanded.has(node.path));
    else useUiStore.getState().openFile(node.path);
  };

  const onRowMouseDown = (node: FsNode, e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    if (nameBox?.kind === 'rename' && nameBox.path === node.path) return;
    let paths: string[];
    if (selection.has(node.path)) paths = [...selection];
    else if (e.shiftKey || e.metaKey || e.ctrlKey) paths = [node.path];
    else {
      setSelection(new Set([node.path]));
      setAnchor(node.path);
      paths = [node.path];
    }
    drag.current = { paths, startX: e.clientX, startY: e.clientY, started: false };
    const move = (ev: MouseEvent) => {
      const d = drag.current;
      if (!d) return;
      if (!d.started) {
        if (Math.abs(ev.clientX - d.startX) < DRAG_THRESHOLD_PX && Math.abs(ev.clientY - d.startY) < DRAG_THRESHOLD_PX) return;
        d.started = true;
        setDragging(true);
        document.body.classList.add('cursor-grabbing', 'select-none');
      }
      setDropTarget(allowedTarget(dropTargetAt(ev.clientX, ev.clientY), d.paths));
    };
    const end = (ev: MouseEvent) => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', end);
      const d = drag.current;
      drag.current = null;
      setDragging(false);
      document.body.classList.remove('cursor-grabbing', 'select-none');
      setDropTarget(null);
      if (!d?.started) return;
      swallowNextClick();
      const target = ev.type === 'mouseup' ? allowedTarget(dropTargetAt(ev.clientX, ev.clientY), d.paths) : null;
      if (target === null) return;
      store()
        .moveEntries(root, target, d.paths)
        .then((moved) => {
          setSelection(new Set(moved));
          setAnchor(moved[0] ?? null);
        })
        .catch((err) => console.error('move selected files failed:', err));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', end);
  };

  const submitName = (value: string) => {
    const box = nameBox;
    setNameBox(null);
    if (!box || value.trim() === '') return;
    if (box.kind === 'create') {
      const path = childPath(box.parent, value);
      if (path === null) return;
      store()
        .createEntry(root, path, box.isDir)
        .then(() => {
          if (!box.isDir) useUiStore.getState().openFile(path);
        })
        .catch((e) => console.error('create failed:', e));
    } else {
      const to = renamedPath(box.path, value);
      if (to === null || to === box.path) return;
      store()
        .renameEntry(root, box.path, to)
        .catch((e) => console.error('rename failed:', e));
    }
  };

  const menuItems = (node: FsNode): ContextMenuItem[] => {
    const kind = node.type === 'file' ? previewKind(node.path) : null;
    // On a file's row new entries go next to the file, in its folder.
    const folder = dropPathOf(node);
    const items: ContextMenuItem[] = [];
    if (kind !== null)
      items.push({ id: 'preview', label: FT.openPreview, icon: <Eye size={13} />, action: () => useUiStore.getState().openPreview(node.path) });
    if (kind === 'html')
      items.push({
        id: 'browser',
        label: FT.openInBrowser,
        icon: <Globe size={13} />,
        action: () => void invoke('open_in_browser', { root, path: node.path }).catch((e) => console.error('open in browser failed:', e)),
      });
    items.push(
      { id: 'new-file', label: FT.newFile, icon: <FilePlus size={13} />, action: () => openCreateBox(folder, false) },
      { id: 'new-folder', label: FT.newFolder, icon: <FolderPlus size={13} />, action: () => openCreateBox(folder, true) },
      {
        id: 'copy',
        label: FT.copy,
        icon: <Copy size={13} />,
        action: () => {
          store().copyNode(node.path, node.type);
          store().setSelectedTreeNode({ path: node.path, type: node.type });
        },
      },
      { id: 'copy-reference', label: FT.copyReference, icon: <Link size={13} />, action: () => void writeClipboard(node.path) },
      {
        id: 'paste',
        label: FT.paste,
        icon: <ClipboardPaste size={13} />,
        disabled: clipboard === null,
        action: () => void store().pasteNode(root, pasteDir(node)),
      },
      {
        id: 'duplicate',
        label: FT.duplicate,
        icon: <CopyPlus size={13} />,
        action: () => {
          store().setSelectedTreeNode({ path: node.path, type: node.type });
          void store().duplicateNode(root);
        },
      },
      { id: 'rename', label: FT.rename, icon: <Pencil size={13} />, action: () => setNameBox({ kind: 'rename', path: node.path, name: node.name }) },
      { id: 'delete', label: FT.delete, icon: <Trash2 size={13} />, action: () => setConfirmDelete({ path: node.path, type: node.type }) },
    );
    return items;
  };

  const refresh = async (e: ReactMouseEvent) => {
    e.stopPropagation();
    if (spinning) return;
    setSpinning(true);
    try {
      await Promise.all([store().refreshTree(root), useGitStore.getState().refresh(root)]);
    } finally {
      setSpinning(false);
    }
  };

  const nameInput = (box: NameBox, depth: number, top: number) =>
    box.kind === 'create' ? (
      <NameInput
        key={`create:${box.parent}`}
        top={top}
        indent={depth * INDENT_PX + INDENT_PX + (box.isDir ? 0 : 18)}
        initial=""
        placeholder={box.isDir ? FT.folderNamePlaceholder : FT.fileNamePlaceholder}
        onSubmit={submitName}
        onCancel={() => setNameBox(null)}
      />
    ) : (
      <NameInput
        key={`rename:${box.path}`}
        top={top}
        indent={depth * INDENT_PX + INDENT_PX}
        initial={box.name}
        placeholder={FT.newNamePlaceholder}
        onSubmit={submitName}
        onCancel={() => setNameBox(null)}
      />
    );

  const renderRow = ({ node, depth }: Row, top: number) => {
    const isFolder = node.type === 'folder';
    const isOpen = isFolder && expanded.has(node.path);
    const inSelection = selection.has(node.path);
    const isTreeNode = treeNode?.path === node.path;
    const strong = inSelection || (isFolder ? isTreeNode : selectedFile === node.path);
    const light = !strong && !isFolder && isTreeNode;
    return (
      <div
        key={node.path}
        data-testid="tree-row"
        data-path={node.path}
        {...{ [DROP_ATTR]: dropPathOf(node) }}
        className={`absolute left-0 flex h-[22px] w-full cursor-pointer items-center gap-1 pr-2 text-[12.5px] whitespace-nowrap ${
          strong ? 'bg-active text-fg' : light ? 'bg-hover text-fg' : 'text-fg-muted hover:bg-hover hover:text-fg'
        } ${isFolder && dropTarget === node.path ? 'outline outline-1 -outline-offset-1 outline-accent' : ''} ${
          node.ignored ? 'opacity-50' : ''
        }`}
        style={{ top, paddingLeft: depth * INDENT_PX + INDENT_PX }}
        onMouseDown={(e) => onRowMouseDown(node, e)}
        onClick={(e) => onRowClick(node, e)}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          select(node, e);
          setMenu({ node, x: e.clientX, y: e.clientY });
        }}
      >
        {isFolder ? (
          <>
            {isOpen ? <ChevronDown size={12} className="shrink-0" /> : <ChevronRight size={12} className="shrink-0" />}
            {isOpen ? <FolderOpen size={13} className="shrink-0" /> : <Folder size={13} className="shrink-0" />}
          </>
        ) : (
          <File size={13} className="ml-[13px] shrink-0" />
        )}
        <span className="truncate">{node.name}</span>
      </div>
    );
  };

  // The list holds the rows and, at its slot, the open name box.
  const renderItem = (k: number) => {
    const top = k * TREE_ROW_PX;
    if (slot && nameBox && k === slot.index) return nameInput(nameBox, slot.depth, top);
    return renderRow(rows[slot && k > slot.index ? k - 1 : k], top);
  };

  return (
    <div
      data-testid="file-tree"
      // Focusable, so a click on a row gives the tree the keyboard (Delete, F2, Ctrl+C/V/D).
      tabIndex={-1}
      className={`flex h-full min-h-0 flex-col outline-none ${dragging ? 'cursor-grabbing select-none' : ''}`}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div
        className="flex h-6 shrink-0 cursor-pointer items-center gap-1 px-1 text-[11px] font-semibold tracking-wide text-fg-muted uppercase"
        onClick={() => setOpen((v) => !v)}
      >
        {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
        <span className="min-w-0 flex-1 truncate">{workspaceName ?? FT.workspace}</span>
        <button title={FT.refresh} data-testid="tree-refresh" className="rounded p-0.5 hover:text-fg" onClick={(e) => void refresh(e)}>
          <RefreshCw size={12} className={spinning ? 'animate-spin' : ''} />
        </button>
      </div>
      {open && (
        <div
          {...{ [DROP_ATTR]: '' }}
          className={`min-h-0 flex-1 overflow-auto pb-4 ${dropTarget === '' ? 'outline outline-1 -outline-offset-1 outline-accent' : ''}`}
        >
          <TreeRows
            count={rows.length + (slot ? 1 : 0)}
            pinned={slot ? slot.index : null}
            reveal={slot ? nameBox : null}
            render={renderItem}
          />
          {leftOut.leftOut > 0 && (
            <div data-testid="tree-left-out" role="note" className="px-2 pt-2 text-[11.5px] leading-snug text-fg-muted italic">
              {FT.leftOut(leftOut)}
            </div>
          )}
        </div>
      )}
      {menu && <ContextMenu items={menuItems(menu.node)} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />}
      {confirmDelete && (
        <ConfirmDialog
          title={FT.deleteTitle(confirmDelete.type === 'folder')}
          message={FT.deleteMessage(confirmDelete.path)}
          confirmLabel={FT.delete}
          danger
          onCancel={() => setConfirmDelete(null)}
          onConfirm={() => {
            const { path } = confirmDelete;
            setConfirmDelete(null);
            store()
              .deleteEntry(root, path)
              .catch((e) => console.error('delete failed:', e));
          }}
        />
      )}
    </div>
  );
}

/**
 * The tree's rows and name box, of which only those in view of the scrolling box are drawn. The
 * open name box (`pinned`) is drawn wherever the box is scrolled, so it keeps the focus and what was
 * typed; each new one (`reveal`) is scrolled into view once.
 */
function TreeRows({
  count,
  pinned,
  reveal,
  render,
}: {
  count: number;
  pinned: number | null;
  reveal: object | null;
  render: (index: number) => ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const { first, end } = useVisibleRows(box, count, TREE_ROW_PX);
  const revealed = useRef<object | null>(null);
  useLayoutEffect(() => {
    if (reveal === null || pinned === null || revealed.current === reveal || !box.current) return;
    revealed.current = reveal;
    scrollRowIntoView(box.current, pinned, TREE_ROW_PX);
  });
  const drawn: ReactNode[] = [];
  for (let k = first; k < end; k++) drawn.push(render(k));
  if (pinned !== null && (pinned < first || pinned >= end)) drawn.push(render(pinned));
  return (
    <div ref={box} className="relative" style={{ height: count * TREE_ROW_PX }}>
      {drawn}
    </div>
  );
}

function NameInput({
  top,
  indent,
  initial,
  placeholder,
  onSubmit,
  onCancel,
}: {
  top: number;
  indent: number;
  initial: string;
  placeholder: string;
  onSubmit: (v: string) => void;
  onCancel: () => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (submit: boolean) => {
    if (done.current) return;
    done.current = true;
    const value = ref.current?.value ?? '';
    if (submit && value.trim() !== '') onSubmit(value);
    else onCancel();
  };
  return (
    <div className="absolute left-0 flex h-[22px] w-full items-center pr-2" style={{ top, paddingLeft: indent }}>
      <input
        ref={ref}
        data-testid="tree-name-input"
        defaultValue={initial}
        placeholder={placeholder}
        spellCheck={false}
        className="h-[20px] w-full min-w-0 rounded border border-accent/60 bg-base px-1 text-[12.5px] text-fg outline-none"
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') finish(true);
          else if (e.key === 'Escape') finish(false);
        }}
        onBlur={() => finish(true)}
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => e.stopPropagation()}
      />
    </div>
  );
}
