import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMenuActions, menuActionFor } from './menu';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialFileState, useFileStore } from '../stores/fileStore';
import { initialTerminalState, useTerminalStore } from '../terminal/terminalStore';
import { installFakeBridge } from '../testing/fakeBridge';
import { createElement } from 'react';
import { render } from '@testing-library/react';
import { ConfirmDialog } from '../components/ConfirmDialog';

let calls: Array<[string, Record<string, unknown>]>;
let handlers: Map<string, (payload: unknown) => void>;
let remove: () => void;

beforeEach(async () => {
  useUiStore.setState({ ...initialUiState(), screen: 'workspace', workspacePath: '/w', activity: 'editor' });
  useFileStore.setState(initialFileState());
  useTerminalStore.setState(initialTerminalState());
  calls = [];
  handlers = installFakeBridge((cmd, args) => {
    calls.push([cmd, args]);
    return null;
  });
  remove = installMenuActions();
  await Promise.resolve();
});

afterEach(() => {
  remove();
  delete window.__NORVI__;
});

const menu = (id: string) => handlers.get('menu-action')!(id);

describe('menu actions', () => {
  it('each menu id changes the window as its item says', () => {
    menu('toggle_sidebar');
    expect(useUiStore.getState().sidebarVisible).toBe(false);
    menu('toggle_diff_mode');
    expect(useUiStore.getState().diffMode).toBe('inline');
    menu('open_settings');
    expect(useUiStore.getState()).toMatchObject({ settingsOpen: true, settingsSection: 'general' });
    menu('find_in_files');
    expect(useUiStore.getState()).toMatchObject({ activity: 'editor', editorPanelMode: 'search' });
  });

  it('New File follows the shown activity', () => {
    menu('new_file');
    expect(useFileStore.getState().pendingCreate).toEqual({ parentPath: '', isDir: false });
    useUiStore.setState({ activity: 'terminal' });
    menu('new_file');
    expect(useTerminalStore.getState().sessions).toHaveLength(1);
  });

  it('Save writes the active file tab and ignores a diff tab', async () => {
    useFileStore.setState({
      fileContents: new Map([['a.txt', 'new']]),
      originalContents: new Map([['a.txt', 'old']]),
      dirtyPaths: new Set(['a.txt']),
    });
    useUiStore.getState().openFile('a.txt');
    menu('save_file');
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter(([c]) => c.startsWith('write_file'))).toHaveLength(1);
    useUiStore.setState({ activity: 'review' });
    useUiStore.getState().openDiff('a.txt');
    calls = [];
    menu('save_file');
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter(([c]) => c.startsWith('write_file'))).toHaveLength(0);
  });

  it.each(['open_settings', 'new_file', 'find_in_files', 'toggle_sidebar', 'save_file', 'open_folder'])(
    '%s is refused while a modal dialog is open, as its keys are',
    async (id) => {
      const before = { ui: useUiStore.getState(), files: useFileStore.getState() };
      const dialog = { title: 'Unsaved Changes', message: 'm', confirmLabel: 'OK', onConfirm: () => {}, onCancel: () => {} };
      const { unmount } = render(createElement(ConfirmDialog, dialog));
      menu(id);
      await new Promise((r) => setTimeout(r, 0));
      expect(useUiStore.getState()).toBe(before.ui);
      expect(useFileStore.getState()).toBe(before.files);
      expect(calls).toEqual([]);
      unmount();
      if (id === 'open_settings') {
        menu(id);
        expect(useUiStore.getState().settingsOpen).toBe(true);
      }
    },
  );

  it('unknown ids and non-text payloads do nothing', () => {
    expect(menuActionFor('new_window')).toBeNull();
    expect(menuActionFor('toString')).toBeNull();
    expect(menuActionFor(42)).toBeNull();
  });

  it('the listener is removed with the application root', () => {
    remove();
    expect(handlers.has('menu-action')).toBe(false);
  });

  it.each([
    ['undo', 'undo'],
    ['redo', 'redo'],
    ['select_all', 'selectAll'],
  ])('%s outside a code editor is the web view\'s own %s', (id, command) => {
    const input = document.createElement('input');
    document.body.appendChild(input);
    input.focus();
    // jsdom has no editing commands: the call itself is what is checked.
    const exec = vi.fn(() => true);
    Object.defineProperty(document, 'execCommand', { value: exec, configurable: true });
    try {
      menu(id);
      expect(exec).toHaveBeenCalledWith(command);
    } finally {
      delete (document as { execCommand?: unknown }).execCommand;
      input.remove();
    }
  });
});
