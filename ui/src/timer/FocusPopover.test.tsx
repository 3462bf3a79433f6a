import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { FocusPopover, FocusStatusButtons } from './FocusPopover';
import { initialFocusState, resetFocusPage, useFocusStore } from './focusStore';
import { initialUiState, useUiStore } from '../stores/uiStore';

beforeEach(() => {
  resetFocusPage();
  useFocusStore.setState(initialFocusState());
  useUiStore.setState({ ...initialUiState(), focusPopoverOpen: true });
});

afterEach(() => {
  cleanup();
  resetFocusPage();
});

describe('focus popover', () => {
  it('Enter creates and starts a task; the rows follow status order', () => {
    render(
      <>
        <FocusPopover />
        <FocusStatusButtons />
      </>,
    );
    expect(screen.getByTestId('focus-empty').textContent).toBe(
      'No tasks yet. Type above and hit Enter to start your first timer.',
    );
    expect(screen.getByTestId('focus-create')).toHaveProperty('disabled', true);
    const input = screen.getByPlaceholderText('What are you working on?');
    // Opened to name a task: the box has the keyboard.
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: '  first ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.change(input, { target: { value: 'second' } });
    fireEvent.click(screen.getByTestId('focus-create'));
    expect((input as HTMLInputElement).value).toBe('');
    const rows = screen.getAllByTestId('focus-task');
    expect(rows.map((r) => [r.getAttribute('data-status'), r.textContent])).toEqual([
      ['active', 'second0sPauseMark done'],
      ['paused', 'first0s \u00b7 pausedResumeMark done'],
    ]);
    expect(screen.getByTestId('focus-status-active').textContent).toBe('second \u00b7 0s');
  });

  it('an idle task offers resume or finish and shows in the status bar', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const id = useFocusStore.getState().createTask('deep work');
    useFocusStore.getState().startTask(id);
    act(() => {
      useFocusStore.setState({ idlePendingTaskId: id });
      useFocusStore.getState().pauseTask(id, 'idle');
    });
    render(
      <>
        <FocusPopover />
        <FocusStatusButtons />
      </>,
    );
    expect(screen.getByTestId('focus-idle').textContent).toContain('Paused \u201cdeep work\u201d \u2014 you went idle');
    expect(screen.getByTestId('focus-status-idle').textContent).toBe('deep work \u00b7 idle');
    fireEvent.click(screen.getByTestId('focus-idle-finish'));
    expect(screen.queryByTestId('focus-idle')).toBeNull();
    expect(screen.getAllByTestId('focus-task')[0].getAttribute('data-status')).toBe('done');
  });

  it('closes on Escape and on a press outside, not on its own toggle buttons', () => {
    const { rerender } = render(
      <>
        <button data-testid="focus-tasks-button" />
        <FocusPopover />
      </>,
    );
    fireEvent.mouseDown(screen.getByTestId('focus-tasks-button'));
    expect(useUiStore.getState().focusPopoverOpen).toBe(true);
    fireEvent.mouseDown(screen.getByTestId('focus-new-title'));
    expect(useUiStore.getState().focusPopoverOpen).toBe(true);
    fireEvent.mouseDown(document.body);
    expect(useUiStore.getState().focusPopoverOpen).toBe(false);
    act(() => useUiStore.getState().setFocusPopover(true));
    rerender(<FocusPopover />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(useUiStore.getState().focusPopoverOpen).toBe(false);
  });
});
