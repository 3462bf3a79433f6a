// A modal dialog owns the keyboard: it takes the focus when it opens, keeps Tab
// inside itself, answers Enter and Escape, keeps every other key from the views
// behind it, and gives the focus back when it closes.
import { useEffect, useRef, type RefObject } from 'react';

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Open dialogs, the topmost last: only it answers keys.
let open: HTMLElement[] = [];

/** True while a modal dialog is open: the page's shortcuts wait. */
export function modalDialogOpen(): boolean {
  return open.length > 0;
}

export interface ModalKeys {
  onEscape: () => void;
  /** The default button's action; Enter on another button presses that button instead. */
  onEnter?: () => void;
}

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

export function useModalKeys(ref: RefObject<HTMLElement | null>, keys: ModalKeys): void {
  const latest = useRef(keys);
  latest.current = keys;

  useEffect(() => {
    const box = ref.current;
    if (!box) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(box);
    const first = box.querySelector<HTMLElement>('[data-autofocus]') ?? box.querySelector<HTMLElement>(FOCUSABLE) ?? box;
    first.focus();

    const onKey = (e: KeyboardEvent) => {
      if (open[open.length - 1] !== box) return;
      const target = e.target instanceof Node && box.contains(e.target) ? e.target : null;
      const own = () => {
        e.preventDefault();
        e.stopImmediatePropagation();
      };
      if (e.key === 'Escape') {
        own();
        latest.current.onEscape();
        return;
      }
      if (e.key === 'Tab' || e.code === 'Tab') {
        // A code editor in the dialog indents with Tab; the focus stays inside all the same.
        if (target instanceof Element && target.closest('.monaco-editor')) return;
        own();
        const list = focusables(box);
        if (list.length === 0) return box.focus();
        const at = list.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
        list[next].focus();
        return;
      }
      if (target === null) {
        // Focus went behind the dialog (a view took it): the key is the dialog's all the same.
        own();
        // The first control may have gone with a change of the dialog's content.
        (first.isConnected ? first : (box.querySelector<HTMLElement>('[data-autofocus]') ?? box)).focus();
        return;
      }
      if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey) {
        const el = target as Element;
        if (el.closest('button, select, textarea, a[href]')) return;
        if (latest.current.onEnter) {
          own();
          latest.current.onEnter();
        }
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      open = open.filter((b) => b !== box);
      if (open.length === 0 && before && before.isConnected) before.focus();
      else if (open.length > 0) open[open.length - 1].querySelector<HTMLElement>(FOCUSABLE)?.focus();
    };
    // The dialog's box is made once; its actions are read through `latest`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
