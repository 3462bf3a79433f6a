// Shortcut hints follow the platform: "⌘O" on macOS, "Ctrl+O" elsewhere.

export function isMacPlatform(): boolean {
  if (typeof navigator === 'undefined') return false;
  return /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent || '');
}

/** The hint for the command key with `key` (e.g. "Ctrl+O", "Ctrl+Shift+F"). */
export function keyLabel(key: string, opts: { shift?: boolean } = {}): string {
  if (isMacPlatform()) return `${opts.shift ? '\u21e7' : ''}\u2318${key}`;
  return `Ctrl+${opts.shift ? 'Shift+' : ''}${key}`;
}
