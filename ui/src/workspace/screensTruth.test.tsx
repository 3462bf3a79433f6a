import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StatusBar } from './StatusBar';
import { WelcomeScreen } from '../welcome/WelcomeScreen';
import { initialUiState, useUiStore } from '../stores/uiStore';
import { initialFileState, useFileStore } from '../stores/fileStore';
import { installFakeBridge } from '../testing/fakeBridge';

afterEach(() => {
  cleanup();
  delete window.__NORVI__;
});

describe('the status bar names a cursor and a language only for a code editor', () => {
  beforeEach(() => {
    installFakeBridge(() => null);
    useUiStore.setState({ ...initialUiState(), screen: 'workspace', workspacePath: '/w', activity: 'editor' });
    useFileStore.setState(initialFileState());
  });

  it.each([
    ['a text file', (ui: ReturnType<typeof useUiStore.getState>) => ui.openFile('src/a.ts'), 'TypeScript'],
    ['an image', (ui: ReturnType<typeof useUiStore.getState>) => ui.openFile('logo.png'), null],
    ['a preview', (ui: ReturnType<typeof useUiStore.getState>) => ui.openPreview('README.md'), null],
  ])('%s', (_name, open, language) => {
    act(() => {
      open(useUiStore.getState());
      useUiStore.getState().setCursorPos({ line: 3, col: 7 });
    });
    render(<StatusBar />);
    expect(screen.queryByTestId('status-language')?.textContent ?? null).toBe(language);
    expect(screen.queryByTestId('status-cursor')?.textContent ?? null).toBe(language === null ? null : 'Ln 3, Col 7');
  });

  it('history and review views show neither', () => {
    act(() => {
      useUiStore.getState().openFile('src/a.ts');
      useUiStore.getState().setCursorPos({ line: 1, col: 1 });
      useUiStore.getState().setActivity('history');
    });
    render(<StatusBar />);
    expect(screen.queryByTestId('status-cursor')).toBeNull();
    expect(screen.queryByTestId('status-language')).toBeNull();
  });
});

describe('the welcome screen says when a recent folder is gone', () => {
  it('shows the message and stays on the welcome screen', async () => {
    installFakeBridge((cmd, args) => {
      if (cmd === 'plugin:store|load') return { 'recent-workspaces': [{ path: '/gone/proj', name: 'proj', lastOpenedAt: 1 }] };
      if (cmd === 'list_dir' && args.root === '/gone/proj') throw 'No such file or directory (os error 2)';
      return null;
    });
    useUiStore.setState(initialUiState());
    render(<WelcomeScreen />);
    fireEvent.click(await screen.findByTestId('recent-row'));
    await waitFor(() =>
      expect(screen.getByTestId('welcome-problem').textContent).toBe(
        'The folder /gone/proj no longer exists. It may have been moved, renamed or deleted.',
      ),
    );
    expect(useUiStore.getState().screen).toBe('welcome');
    expect(useUiStore.getState().workspacePath).toBeNull();
  });
});
