import { type ReactNode, useEffect, useRef, useState } from 'react';
import {
  ArrowLeftRight,
  CircleX,
  Columns2,
  CopyX,
  Eye,
  File,
  FileText,
  GitCommitHorizontal,
  Image,
  RotateCcw,
  Sparkles,
  X,
} from 'lucide-react';
import { shownArea, useUiStore } from '../stores/uiStore';
import { saveUntitledAs, useFileStore } from '../stores/fileStore';
import { ConfirmDialog } from '../components/ConfirmDialog';
import { ContextMenu, type ContextMenuItem } from '../components/ContextMenu';
import { type Tab, type TabAreaName, isImagePath, tabKey, tabLabel, tabTooltip } from '../lib/tabs';
import {
  type CloseKind,
  type PendingClose,
  closeDialogTexts,
  discardAndClose,
  isDirtyTab,
  requestClose,
  saveAndClose,
} from '../lib/tabClose';
import { lastSegment } from '../lib/paths';
import { BULLET, T } from '../lib/texts';
import { G } from '../git/texts';
import { TabBody } from './TabBody';
import { storeCloseOps } from './closeOps';
import { focusActiveEditor, keyboardFree } from '../editor/liveEditors';

export function TabArea({ area: areaProp, placeholder }: { area?: TabAreaName; placeholder?: ReactNode }) {
  const activity = useUiStore((s) => s.activity);
  const area = areaProp ?? shownArea(activity);
  const tabs = useUiStore((s) => s.tabsByArea[area].openTabs);
  const activeKey = useUiStore((s) => s.tabsByArea[area].activeTabKey);
  const splitKey = useUiStore((s) => s.splitTabKey);
  const closeNonce = useUiStore((s) => s.closeActiveTabNonce);
  // A close asked about remembers whether the keyboard was in the editor (or nowhere) when it began.
  const [pending, setPending] = useState<(PendingClose & { refocus: boolean }) | null>(null);
  const [menu, setMenu] = useState<{ tab: Tab; x: number; y: number } | null>(null);

  const startClose = (kind: CloseKind, key: string | null) => {
    const tabsNow = useUiStore.getState().tabsByArea[area].openTabs;
    const refocus = keyboardFree();
    const ask = requestClose(kind, tabsNow, key, storeCloseOps());
    if (ask) setPending({ ...ask, refocus });
    else if (refocus) focusActiveEditor(area);
  };

  // Each rise of the close-request counter closes the active tab once; a rise
  // that happened while this area was not shown is not replayed.
  const seenNonce = useRef(closeNonce);
  useEffect(() => {
    if (closeNonce === seenNonce.current) return;
    seenNonce.current = closeNonce;
    const key = useUiStore.getState().tabsByArea[area].activeTabKey;
    if (key !== null) startClose('single', key);
  }, [closeNonce]);

  const activeTab = tabs.find((t) => tabKey(t) === activeKey) ?? null;
  const splitTab = splitKey !== null ? (tabs.find((t) => tabKey(t) === splitKey) ?? null) : null;

  const answer = async (choice: 'confirm' | 'secondary' | 'cancel') => {
    const p = pending;
    setPending(null);
    if (!p || choice === 'cancel') return;
    const tabsNow = useUiStore.getState().tabsByArea[area].openTabs;
    if (choice === 'secondary') {
      discardAndClose(p.kind, tabsNow, p.key, storeCloseOps());
    } else {
      const root = useUiStore.getState().workspacePath;
      if (root !== null) await saveAndClose(p, tabsNow, root, storeCloseOps());
    }
    // The dialog gives the keyboard back to the closed tab's editor, which is gone.
    if (p.refocus) focusActiveEditor(area);
  };

  return (
    <div data-testid={`tab-area-${area}`} className="flex h-full min-h-0 w-full flex-col bg-base">
      <TabStrip
        area={area}
        tabs={tabs}
        activeKey={activeKey}
        onClose={(t) => startClose('single', tabKey(t))}
        onMenu={(tab, x, y) => setMenu({ tab, x, y })}
      />
      <div className="flex min-h-0 flex-1">
        <div className="min-w-0 flex-1">{activeTab ? <TabBody key={tabKey(activeTab)} tab={activeTab} /> : (placeholder ?? <EmptyArea area={area} />)}</div>
        {splitTab && <SplitPane tab={splitTab} />}
      </div>
      {pending && (
        <ConfirmDialog
          {...closeDialogTexts(pending)}
          onConfirm={() => void answer('confirm')}
          onSecondary={() => void answer('secondary')}
          onCancel={() => void answer('cancel')}
        />
      )}
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          items={tabMenuItems(menu.tab, tabs.length, startClose)}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}

function tabMenuItems(tab: Tab, count: number, startClose: (kind: CloseKind, key: string | null) => void): ContextMenuItem[] {
  const key = tabKey(tab);
  const dirty = isDirtyTab(tab, useFileStore.getState().dirtyPaths);
  const root = useUiStore.getState().workspacePath;
  const items: ContextMenuItem[] = [{ id: 'close', label: T.close, icon: <X size={13} />, action: () => startClose('single', key) }];
  if (dirty) {
    items.push({
      id: 'save',
      label: tab.kind === 'untitled' ? T.saveAs : T.save,
      icon: <FileText size={13} />,
      action: () => {
        if (root === null) return;
        if (tab.kind === 'untitled') void saveUntitledAs(root, key);
        else void useFileStore.getState().saveFile(root, tab.path);
      },
    });
    if (tab.kind === 'file')
      items.push({
        id: 'revert',
        label: T.revertFile,
        icon: <RotateCcw size={13} />,
        action: () => {
          if (root !== null) void useFileStore.getState().revertFile(root, tab.path);
        },
      });
  }
  items.push(
    { id: 'close-others', label: T.closeOthers, icon: <CopyX size={13} />, disabled: count <= 1, action: () => startClose('others', key) },
    { id: 'close-all', label: T.closeAll, icon: <CircleX size={13} />, disabled: count === 0, action: () => startClose('all', null) },
  );
  return items;
}

function TabIcon({ tab, active }: { tab: Tab; active: boolean }) {
  const cls = active ? 'text-accent' : 'text-fg-muted';
  const props = { size: 13, className: `shrink-0 ${cls}` };
  switch (tab.kind) {
    case 'diff':
    case 'commitDiff':
    case 'compare':
      return <ArrowLeftRight {...props} />;
    case 'commit':
      return <GitCommitHorizontal {...props} />;
    case 'preview':
      return <Eye {...props} />;
    default:
      return tab.kind === 'file' && isImagePath(tab.path) ? <Image {...props} /> : <File {...props} />;
  }
}

function TabStrip({
  area,
  tabs,
  activeKey,
  onClose,
  onMenu,
}: {
  area: TabAreaName;
  tabs: Tab[];
  activeKey: string | null;
  onClose: (tab: Tab) => void;
  onMenu: (tab: Tab, x: number, y: number) => void;
}) {
  const dirtyPaths = useFileStore((s) => s.dirtyPaths);
  const splitOpen = useUiStore((s) => s.splitTabKey !== null);
  const toggleSplit = useUiStore((s) => s.toggleSplit);
  const setActiveTab = useUiStore((s) => s.setActiveTab);

  return (
    <div data-testid={`tab-strip-${area}`} className="flex h-9 shrink-0 items-stretch border-b border-border bg-panel">
      <div className="flex min-w-0 flex-1 overflow-x-auto overflow-y-hidden">
        {tabs.map((tab) => {
          const key = tabKey(tab);
          const active = key === activeKey;
          const dirty = isDirtyTab(tab, dirtyPaths);
          const badge = tab.kind === 'diff' || tab.kind === 'commitDiff' ? T.badgeDiff : tab.kind === 'compare' ? T.badgeCompare : null;
          return (
            <div
              key={key}
              data-testid="tab"
              data-key={key}
              data-active={active ? 'true' : 'false'}
              data-dirty={dirty ? 'true' : 'false'}
              className={`group flex shrink-0 cursor-pointer items-center gap-1.5 border-r border-border px-3 text-[12px] ${
                active ? 'bg-base text-fg' : 'text-fg-muted hover:text-fg'
              }`}
              onClick={() => setActiveTab(key)}
              onContextMenu={(e) => {
                e.preventDefault();
                onMenu(tab, e.clientX, e.clientY);
              }}
            >
              <TabIcon tab={tab} active={active} />
              <span className="max-w-[220px] truncate" title={tabTooltip(tab)}>
                {tabLabel(tab)}
              </span>
              {badge && <span className="rounded bg-accent/10 px-1 text-[9.5px] text-accent">{badge}</span>}
              <button
                data-testid="tab-close"
                title={dirty ? T.closeUnsaved : T.close}
                aria-label={dirty ? T.closeUnsaved : T.close}
                className={`flex h-4 w-4 items-center justify-center rounded hover:bg-hover ${
                  // A dirty tab always shows its unsaved dot, active or not.
                  active || dirty ? 'visible' : 'invisible group-hover:visible'
                }`}
                onClick={(e) => {
                  e.stopPropagation();
                  onClose(tab);
                }}
              >
                {dirty ? (
                  <>
                    <span className="text-[10px] text-accent group-hover:hidden">{BULLET}</span>
                    <X size={12} className="hidden group-hover:block" />
                  </>
                ) : (
                  <X size={12} />
                )}
              </button>
            </div>
          );
        })}
      </div>
      <button
        data-testid="split-toggle"
        title={T.splitEditor()}
        aria-label={T.splitEditor()}
        className={`px-2 hover:bg-hover ${splitOpen ? 'text-accent' : 'text-fg-muted'}`}
        onClick={toggleSplit}
      >
        <Columns2 size={14} />
      </button>
    </div>
  );
}

function SplitPane({ tab }: { tab: Tab }) {
  const closeSplit = useUiStore((s) => s.closeSplit);
  return (
    <div data-testid="split-pane" className="flex min-w-0 flex-1 flex-col border-l border-border">
      <div className="flex h-7 shrink-0 items-center justify-between px-3 text-[11.5px] text-fg-muted">
        <span className="truncate">{lastSegment(tab.path)}</span>
        <button title={T.closeSplit()} aria-label={T.closeSplit()} className="rounded p-0.5 hover:bg-hover" onClick={closeSplit}>
          <X size={12} />
        </button>
      </div>
      <div className="min-h-0 flex-1">
        <TabBody tab={tab} />
      </div>
    </div>
  );
}

function EmptyArea({ area }: { area: TabAreaName }) {
  // The history area opens commits, not files.
  const [title, hint] = area === 'history' ? [G.historyEmptyTitle, G.historyEmptyHint] : [T.emptyTabsTitle, T.emptyTabsHint()];
  return (
    <div data-testid="tab-area-empty" className="flex h-full flex-col items-center justify-center gap-2 text-fg-muted">
      <Sparkles size={28} />
      <div className="text-[13px]">{title}</div>
      <div className="text-[11.5px]">{hint}</div>
    </div>
  );
}
