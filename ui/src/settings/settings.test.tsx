import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { SettingsDialog } from './SettingsDialog';
import { UpdateDialog } from './UpdateDialog';
import { downloadPercent, initialUpdateState, resetUpdateCheck, UNSAVED_BEFORE_UPDATE, useUpdateStore } from './updateStore';
import { FONT_SIZES, listChoice, parseChoice, shortcutGroups, ZOOM_LEVELS } from './model';
import { commandKeyAction } from '../keys/keyTable';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialFileState, useFileStore } from '../stores/fileStore';
import { zoomOut } from '../lib/uiPrefs';
import { installFakeBridge } from '../testing/fakeBridge';
import { installKeys } from '../keys/install';

let calls: Array<[string, Record<string, unknown>]>;
let stored: Record<string, unknown>;
let handlers: Map<string, (p: unknown) => void>;
let answer: (cmd: string, args: Record<string, unknown>) => unknown;

beforeEach(() => {
  useUiStore.setState({ ...initialUiState(), settingsOpen: true });
  useFileStore.setState(initialFileState());
  useUpdateStore.setState(initialUpdateState());
  resetUpdateCheck();
  calls = [];
  stored = {};
  answer = () => null;
  handlers = installFakeBridge((cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'plugin:store|load') return { ...stored };
    if (cmd === 'plugin:store|set') stored[String(args.key)] = args.value;
    return answer(cmd, args);
  });
});

afterEach(() => {
  cleanup();
  delete window.__NORVI__;
});

describe('settings choices', () => {
  it('a value the list does not offer shows no entry; only listed values are taken', () => {
    expect(listChoice(ZOOM_LEVELS, 60)).toBe('');
    expect(listChoice(ZOOM_LEVELS, 110)).toBe('110');
    expect(listChoice(FONT_SIZES, 12.5)).toBe('12.5');
    expect(parseChoice(FONT_SIZES, '12.5')).toBe(12.5);
    expect(parseChoice(ZOOM_LEVELS, '60')).toBeNull();
    expect(parseChoice(ZOOM_LEVELS, '')).toBeNull();
  });
});

describe('settings dialog', () => {
  it('the zoom list follows the zoom keys and a choice is stored', async () => {
    useUiStore.setState({ settingsSection: 'appearance' });
    render(<SettingsDialog />);
    for (let i = 0; i < 4; i++) await act(() => zoomOut());
    const zoom = screen.getByTestId('settings-zoom') as HTMLSelectElement;
    expect(useFileStore.getState().uiZoom).toBe(60);
    expect(zoom.value).toBe('');
    fireEvent.change(zoom, { target: { value: '100' } });
    await waitFor(() => expect(stored.uiZoom).toBe(100));
    expect(zoom.value).toBe('100');
  });

  it('the reviewer name hides with the stamp and is stored trimmed on leaving the field', async () => {
    useFileStore.setState({ commitStampName: 'Ada' });
    render(<SettingsDialog />);
    const field = screen.getByTestId('settings-reviewer') as HTMLInputElement;
    expect(field.value).toBe('Ada');
    fireEvent.change(field, { target: { value: '  Grace  ' } });
    fireEvent.blur(field);
    await waitFor(() => expect(stored.commitStampName).toBe('Grace'));
    fireEvent.click(screen.getByTestId('settings-stamp'));
    expect(screen.queryByTestId('settings-reviewer')).toBeNull();
    fireEvent.click(screen.getByTestId('settings-stamp'));
    expect((screen.getByTestId('settings-reviewer') as HTMLInputElement).value).toBe('Grace');
  });

  it('a click beside the box closes it; sections switch', () => {
    render(<SettingsDialog />);
    fireEvent.click(screen.getByTestId('settings-section-shortcuts'));
    expect(screen.getAllByTestId('shortcut-row')).toHaveLength(28);
    fireEvent.mouseDown(screen.getByTestId('settings-dialog'));
    expect(useUiStore.getState().settingsOpen).toBe(false);
  });
});

describe('shortcut list', () => {
  it('every single Ctrl shortcut it names for the page acts in the key table', () => {
    const ctx = { workspaceOpen: true, terminalShown: false, areaTabCount: 9, inEditable: false, inTerminal: false, hasTreeSelection: true, hasTextSelection: false, inTree: false };
    // New Window is the menu's own key binding; the terminal and tree groups answer elsewhere.
    const page = shortcutGroups().filter((g) => ['Panels', 'Tabs', 'General'].includes(g.title));
    const keys = page.flatMap((g) => g.rows.flatMap((r) => r.keys.split(' / '))).filter((k) => /^Ctrl\+/.test(k) && k !== 'Ctrl+Shift+N');
    expect(keys.length).toBeGreaterThan(15);
    for (const label of keys) {
      const shiftKey = label.includes('Shift+');
      const name = label.replace(/^Ctrl\+(Shift\+)?/, '').replace('\u2212', '-').replace(/\u2013.*$/, '');
      const key = name.length === 1 ? (shiftKey ? name : name.toLowerCase()) : name;
      const action = commandKeyAction({ key, ctrlKey: true, metaKey: false, shiftKey, altKey: false }, ctx);
      expect(action, label).not.toBeNull();
    }
  });

  it('names no Ctrl+N for a terminal: the shell has that key there', () => {
    const terminal = shortcutGroups().find((g) => g.title === 'Terminal')!;
    expect(terminal.rows.some((r) => r.keys.includes('Ctrl+N'))).toBe(false);
  });
});

describe('update dialog', () => {
  it('percent of an unknown size stays 0', () => {
    expect(downloadPercent(500, 0)).toBe(0);
    expect(downloadPercent(1, 3)).toBe(33);
    expect(downloadPercent(3, 3)).toBe(100);
  });

  it('offers an update without notes, downloads with progress and restarts', async () => {
    let finish: () => void = () => {};
    answer = (cmd) => {
      if (cmd === 'plugin:updater|check') return { version: '0.20.0', date: null, body: null };
      if (cmd === 'plugin:updater|download_and_install') return new Promise<null>((r) => (finish = () => r(null)));
      return null;
    };
    render(<UpdateDialog />);
    expect(await screen.findByText('Update available: v0.20.0')).toBeTruthy();
    expect(screen.getByTestId('update-body').textContent).toBe('A new version of Norvi is ready to install.');
    fireEvent.click(screen.getByTestId('update-install'));
    await waitFor(() => expect(handlers.has('updater://progress')).toBe(true));
    act(() => handlers.get('updater://progress')!({ downloaded: 50, total: 200 }));
    expect(screen.getByTestId('update-progress-text').textContent).toBe('Downloading update\u2026 25%');
    // A click beside the dialog does not close it while downloading.
    fireEvent.mouseDown(screen.getByTestId('update-dialog'));
    expect(screen.getByTestId('update-dialog')).toBeTruthy();
    finish();
    await waitFor(() => expect(calls.map(([c]) => c)).toContain('plugin:process|restart'));
    expect(handlers.has('updater://progress')).toBe(false);
  });

  it('does not install while this window has unsaved edits: the restart would drop them', async () => {
    answer = (cmd) => (cmd === 'plugin:updater|check' ? { version: '3.0.0', date: null, body: null } : null);
    useFileStore.setState({ dirtyPaths: new Set(['a.txt']) });
    render(<UpdateDialog />);
    fireEvent.click(await screen.findByTestId('update-install'));
    expect(await screen.findByText('Update failed')).toBeTruthy();
    expect(screen.getByTestId('update-body').textContent).toBe(UNSAVED_BEFORE_UPDATE);
    expect(calls.some(([c]) => c === 'plugin:updater|download_and_install' || c === 'plugin:process|restart')).toBe(false);
  });

  it('a failed install shows the error and Retry starts again', async () => {
    let attempts = 0;
    answer = (cmd) => {
      if (cmd === 'plugin:updater|check') return { version: '1.0.0', date: null, body: '# Notes' };
      if (cmd === 'plugin:updater|download_and_install') {
        attempts += 1;
        throw 'could not download the update: HTTP status 404';
      }
      return null;
    };
    render(<UpdateDialog />);
    fireEvent.click(await screen.findByTestId('update-install'));
    expect(await screen.findByText('Update failed')).toBeTruthy();
    expect(screen.getByTestId('update-body').textContent).toBe('could not download the update: HTTP status 404');
    fireEvent.click(screen.getByTestId('update-install'));
    await waitFor(() => expect(attempts).toBe(2));
    fireEvent.click(screen.getByTestId('update-later'));
    expect(screen.queryByTestId('update-dialog')).toBeNull();
  });

  it('owns the keyboard: focus on Later, Tab stays inside, Enter installs nothing, Escape is Later', async () => {
    useUiStore.setState({ screen: 'workspace', workspacePath: '/w', sidebarVisible: true });
    const removeKeys = installKeys();
    const behind = document.body.appendChild(document.createElement('textarea'));
    behind.focus();
    const typed = vi.fn();
    behind.addEventListener('keydown', typed);
    answer = (cmd) => (cmd === 'plugin:updater|check' ? { version: '2.0.0', date: null, body: 'See [notes](https://example.com)' } : null);
    try {
      render(<UpdateDialog />);
      const later = await screen.findByTestId('update-later');
      const install = screen.getByTestId('update-install');
      // Not the notes' link, whose Enter would open it.
      expect(document.activeElement).toBe(later);
      const link = screen.getByText('notes');
      for (const next of [install, link, later]) {
        fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
        expect(document.activeElement).toBe(next);
      }
      fireEvent.keyDown(later, { key: 'Tab', shiftKey: true });
      expect(document.activeElement).toBe(link);
      later.focus();
      fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' });
      // A view that took the focus back gets neither text nor shortcuts.
      fireEvent.keyDown(behind, { key: 'a' });
      fireEvent.keyDown(behind, { key: 'b', ctrlKey: true });
      expect(typed).not.toHaveBeenCalled();
      expect(useUiStore.getState().sidebarVisible).toBe(true);
      expect(document.activeElement).toBe(later);
      const page = vi.fn();
      window.addEventListener('keydown', page);
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      window.removeEventListener('keydown', page);
      expect(page).not.toHaveBeenCalled();
      expect(screen.queryByTestId('update-dialog')).toBeNull();
      expect(calls.some(([c]) => c === 'plugin:updater|download_and_install')).toBe(false);
      expect(document.activeElement).toBe(behind);
    } finally {
      removeKeys();
      behind.remove();
    }
  });

  it('while downloading, Escape does not close it and the focus stays in it', async () => {
    answer = (cmd) => {
      if (cmd === 'plugin:updater|check') return { version: '2.0.0', date: null, body: null };
      if (cmd === 'plugin:updater|download_and_install') return new Promise(() => {});
      return null;
    };
    render(<UpdateDialog />);
    fireEvent.click(await screen.findByTestId('update-install'));
    await screen.findByTestId('update-progress-text');
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByTestId('update-progress-text')).toBeTruthy();
    // A key with the focus lost brings it back to the dialog, not to the button that went away.
    dialog.blur();
    fireEvent.keyDown(document.body, { key: 'a' });
    expect(document.activeElement).toBe(dialog);
  });

  it('a failed check is only logged, and the check runs once per page', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    answer = (cmd) => {
      if (cmd === 'plugin:updater|check') throw 'offline';
      return null;
    };
    const { unmount } = render(<UpdateDialog />);
    await waitFor(() => expect(error).toHaveBeenCalledWith('[updater] check failed:', 'offline'));
    unmount();
    render(<UpdateDialog />);
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.filter(([c]) => c === 'plugin:updater|check')).toHaveLength(1);
    expect(screen.queryByTestId('update-dialog')).toBeNull();
  });
});
