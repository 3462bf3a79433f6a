// The terminal view's own texts, byte for byte.
import { keyLabel } from '../lib/keys';

export const TT = {
  noSessions: 'No terminal sessions',
  newButton: '+ New terminal',
  newTitle: () => `New terminal (Ctrl+T / ${keyLabel('N')})`,
  closeTerminal: 'Close terminal',
  renameHint: 'Double-click to rename',
} as const;
