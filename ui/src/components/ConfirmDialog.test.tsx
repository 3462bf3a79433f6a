import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ConfirmDialog } from './ConfirmDialog';
import { installKeys } from '../keys/install';
import { initialUiState, useUiStore } from '../stores/uiStore';

let remove: () => void;
beforeEach(() => {
  useUiStore.setState({ ...initialUiState(), screen: 'workspace', workspacePath: '/w', sidebarVisible: true });
  remove = installKeys();
});
afterEach(() => {
  remove();
  cleanup();
  document.body.innerHTML = '';
});

function open() {
  const behind = document.body.appendChild(document.createElement('textarea'));
  behind.focus();
  const typed = vi.fn();
  behind.addEventListener('keydown', typed);
  const calls = { confirm: vi.fn(), cancel: vi.fn(), secondary: vi.fn() };
  const view = render(
    <ConfirmDialog
      title="Close Tab"
      message="1 file has unsaved changes."
      confirmLabel="Save & Close"
      secondaryLabel="Close Without Saving"
      onConfirm={calls.confirm}
      onCancel={calls.cancel}
      onSecondary={calls.secondary}
    />,
  );
  return { behind, typed, calls, view };
}

describe('a modal dialog owns the keyboard', () => {
  it('takes the focus on its default button, answers Enter, and gives the focus back', () => {
    const { behind, calls, view } = open();
    expect(document.activeElement).toBe(screen.getByTestId('confirm-ok'));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' });
    expect(calls.confirm).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(document.activeElement).toBe(behind);
  });

  it('keeps Tab inside, both ways', () => {
    open();
    const order = ['confirm-cancel', 'confirm-secondary', 'confirm-ok'].map((id) => screen.getByTestId(id));
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(order[0]);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(order[2]);
  });

  it('Escape cancels and goes no further; keys aimed behind it reach nothing there', () => {
    const { behind, typed, calls } = open();
    const later = vi.fn();
    window.addEventListener('keydown', later);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(calls.cancel).toHaveBeenCalledTimes(1);
    expect(later).not.toHaveBeenCalled();
    window.removeEventListener('keydown', later);
    // A view that grabbed the focus back gets neither text nor shortcuts.
    fireEvent.keyDown(behind, { key: 'a' });
    fireEvent.keyDown(behind, { key: 'b', ctrlKey: true });
    expect(typed).not.toHaveBeenCalled();
    expect(useUiStore.getState().sidebarVisible).toBe(true);
    expect(document.activeElement).toBe(screen.getByTestId('confirm-ok'));
  });

  it('a red confirm with only Cancel beside it is not the default: Enter cancels', () => {
    const calls = { confirm: vi.fn(), cancel: vi.fn() };
    render(
      <ConfirmDialog title="Abort merge?" message="Your resolutions are lost." confirmLabel="Abort" danger onConfirm={calls.confirm} onCancel={calls.cancel} />,
    );
    expect(document.activeElement).toBe(screen.getByTestId('confirm-cancel'));
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' });
    expect(calls.confirm).not.toHaveBeenCalled();
    expect(calls.cancel).toHaveBeenCalledTimes(1);
  });
});
