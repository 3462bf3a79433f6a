import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { TerminalView } from './TerminalView';
import { initialTerminalState, resetSessionCounter, useTerminalStore } from './terminalStore';
import { initialUiState, useUiStore } from '../stores/uiStore';

beforeEach(() => {
  resetSessionCounter();
  useTerminalStore.setState(initialTerminalState());
  useUiStore.setState({ ...initialUiState(), screen: 'workspace', workspacePath: '/w', activity: 'terminal' });
});

afterEach(cleanup);

const titles = () => screen.getAllByTestId('terminal-tab').map((t) => t.textContent);

describe('terminal view in the browser development mode', () => {
  it('starts one session and says the terminal needs the desktop app', () => {
    render(<TerminalView />);
    expect(titles()).toEqual(['Terminal 1']);
    expect(screen.getByText('Terminal is available in the desktop app only')).toBeTruthy();
    expect(screen.getByTestId('terminal-new').getAttribute('title')).toBe('New terminal (Ctrl+T / Ctrl+N)');
  });

  it('a double-click renames the tab: Enter keeps the trimmed text, Escape and blank text change nothing', () => {
    render(<TerminalView />);
    const rename = (value: string, key: string) => {
      fireEvent.doubleClick(screen.getByTitle('Double-click to rename'));
      const field = screen.getByTestId('terminal-rename');
      fireEvent.change(field, { target: { value } });
      fireEvent.keyDown(field, { key });
    };
    rename('  build  ', 'Enter');
    expect(titles()).toEqual(['build']);
    rename('other', 'Escape');
    expect(titles()).toEqual(['build']);
    rename('   ', 'Enter');
    expect(titles()).toEqual(['build']);
  });

  it('closing the last session leaves the strip with only the new-terminal button', () => {
    render(<TerminalView />);
    fireEvent.click(screen.getByTestId('terminal-tab-close'));
    expect(screen.queryAllByTestId('terminal-tab')).toHaveLength(0);
    fireEvent.click(screen.getByTestId('terminal-new'));
    expect(titles()).toEqual(['Terminal 2']);
  });
});
