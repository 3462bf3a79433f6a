import { type ReactNode, useLayoutEffect, useRef, useState } from 'react';
import { useEscape } from './useEscape';
import { clampMenuPosition, pageZoom } from '../lib/menuPosition';

export interface ContextMenuItem {
  id: string;
  label: string;
  icon?: ReactNode;
  action: () => void;
  disabled?: boolean;
}

export interface ContextMenuProps {
  items: ContextMenuItem[];
  x: number;
  y: number;
  onClose: () => void;
}

export function ContextMenu({ items, x, y, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  // Hidden until measured and placed, so it never flashes outside the window.
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);

  // Measured before paint so the menu never shows outside the window.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const z = pageZoom();
    setPos(clampMenuPosition(x / z, y / z, r.width, r.height, window.innerWidth / z, window.innerHeight / z));
  }, [x, y, items.length]);

  useEscape(onClose);

  return (
    <div
      className="fixed inset-0 z-50"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={ref}
        data-testid="context-menu"
        role="menu"
        className="absolute min-w-[180px] overflow-hidden rounded-md border border-border bg-panel py-1 shadow-xl"
        style={pos ? { left: pos.left, top: pos.top } : { left: 0, top: 0, visibility: 'hidden' }}
      >
        {items.map((item, i) => (
          <button
            key={item.id}
            role="menuitem"
            data-testid={`context-menu-item-${item.id}`}
            disabled={item.disabled}
            className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-[12.5px] ${
              i > 0 ? 'border-t border-border' : ''
            } ${item.disabled ? 'cursor-default opacity-40' : 'text-fg hover:bg-hover'}`}
            onClick={() => {
              if (item.disabled) return;
              item.action();
              onClose();
            }}
          >
            <span className="flex w-[13px] shrink-0 justify-center text-fg-muted">{item.icon}</span>
            {item.label}
          </button>
        ))}
      </div>
    </div>
  );
}
