import { useRef } from 'react';
import { useModalKeys } from './useModalKeys';
import { T } from '../lib/texts';

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  secondaryLabel?: string;
  onSecondary?: () => void;
}

export function ConfirmDialog({
  title,
  message,
  confirmLabel = T.confirm,
  cancelLabel = T.cancel,
  danger = false,
  onConfirm,
  onCancel,
  secondaryLabel,
  onSecondary,
}: ConfirmDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  // A red confirm with no other choice beside Cancel destroys something (overwrite, abort,
  // delete): Enter must not be the way it happens, so Cancel is the default there.
  const cancelIsDefault = danger && !(secondaryLabel && onSecondary);
  useModalKeys(box, { onEscape: onCancel, onEnter: cancelIsDefault ? onCancel : onConfirm });

  return (
    <div
      data-testid="confirm-dialog"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50"
      onMouseDown={onCancel}
    >
      <div
        ref={box}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="w-[400px] rounded-lg border border-border bg-panel shadow-2xl outline-none"
        onMouseDown={(e) => e.stopPropagation()}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="border-b border-border px-4 py-3 text-[13px] font-medium text-fg">{title}</div>
        <div className="whitespace-pre-line px-4 py-3 text-[12.5px] text-fg-muted">{message}</div>
        <div className="flex justify-end gap-2 px-4 pb-4">
          <button
            data-testid="confirm-cancel"
            data-autofocus={cancelIsDefault || undefined}
            className="rounded px-3 py-1.5 text-[12.5px] text-fg hover:bg-hover"
            onClick={onCancel}
          >
            {cancelLabel}
          </button>
          {secondaryLabel && onSecondary && (
            <button
              data-testid="confirm-secondary"
              className="rounded border border-danger/60 bg-danger/10 px-3 py-1.5 text-[12.5px] text-danger hover:bg-danger/20"
              onClick={onSecondary}
            >
              {secondaryLabel}
            </button>
          )}
          <button
            data-testid="confirm-ok"
            data-autofocus={!cancelIsDefault || undefined}
            className={`rounded px-3 py-1.5 text-[12.5px] text-white ${danger ? 'bg-danger hover:bg-danger/90' : 'bg-accent hover:bg-accent/90'}`}
            onClick={onConfirm}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
