import { describe, expect, it } from 'vitest';
import { relativeTime } from './relativeTime';
import { acceptStoredPrefs, clampZoom, DEFAULT_PREFS } from './prefs';
import { readRecentList, withRecent, type RecentWorkspace } from './recentWorkspaces';
import { clampMenuPosition } from './menuPosition';
import { tabLabel, tabTooltip, isImagePath } from './tabs';
import { keyLabel } from './keys';
import { languageDisplayName, languageForPath } from './language';

const NOW = 1_700_000_000_000;
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

describe('relativeTime', () => {
  it.each([
    [0, ''],
    [NOW - 30_000, 'just now'],
    [NOW - 59 * MIN, '59 min ago'],
    [NOW - HOUR, '1 hour ago'],
    [NOW - 23 * HOUR, '23 hours ago'],
    [NOW - 25 * HOUR, 'yesterday'],
    [NOW - 6 * DAY, '6 days ago'],
    [NOW - 13 * DAY, 'last week'],
    [NOW - 21 * DAY, '3 weeks ago'],
  ])('%i reads %s', (at, text) => {
    expect(relativeTime(at, NOW)).toBe(text);
  });
});

describe('preferences', () => {
  it('takes only present, well-typed and in-range values', () => {
    expect(
      acceptStoredPrefs({
        autoSave: null,
        showHiddenFiles: 'false',
        editorFontSize: 0,
        uiZoom: 250,
        commitStamp: 1,
        commitStampName: 7,
      }),
    ).toEqual({});
    expect(acceptStoredPrefs({ uiZoom: '120' })).toEqual({});
    const good = { autoSave: true, showHiddenFiles: false, editorFontSize: 14, uiZoom: 50, commitStamp: false, commitStampName: 'Ann' };
    expect(acceptStoredPrefs({ ...good, extra: 1 })).toEqual(good);
    expect(acceptStoredPrefs(null)).toEqual({});
    expect(acceptStoredPrefs([true])).toEqual({});
    expect(DEFAULT_PREFS).toMatchObject({ showHiddenFiles: true, uiZoom: 100, editorFontSize: 12.5 });
  });

  it.each([
    [45, 50],
    [55 - 10, 50],
    [40, 50],
    [104.6, 105],
    [210, 200],
    [NaN, 100],
  ])('zoom %d is held at %d', (v, want) => {
    expect(clampZoom(v)).toBe(want);
  });
});

describe('recent workspaces', () => {
  const rec = (n: number): RecentWorkspace => ({ path: `/p/w${n}`, name: `w${n}`, lastOpenedAt: n });

  it('an eleventh folder drops the oldest', () => {
    const list = Array.from({ length: 10 }, (_, i) => rec(10 - i)); // newest first
    const next = withRecent(list, '/p/new', NOW);
    expect(next).toHaveLength(10);
    expect(next[0]).toEqual({ path: '/p/new', name: 'new', lastOpenedAt: NOW });
    expect(next.map((r) => r.path)).not.toContain('/p/w1');
  });

  it('reopening a listed folder moves it to the front with a new time, without duplicates', () => {
    const next = withRecent([rec(3), rec(2), rec(1)], '/p/w1', NOW);
    expect(next.map((r) => [r.path, r.lastOpenedAt])).toEqual([
      ['/p/w1', NOW],
      ['/p/w3', 3],
      ['/p/w2', 2],
    ]);
  });

  it('reads a damaged stored list as far as it carries paths', () => {
    expect(readRecentList('nope')).toEqual([]);
    expect(readRecentList([null, 3, { path: '/a/b/' }, { path: '/c', name: 'c', lastOpenedAt: 5 }])).toEqual([
      { path: '/a/b/', name: 'b', lastOpenedAt: 0 },
      { path: '/c', name: 'c', lastOpenedAt: 5 },
    ]);
  });
});

describe('context menu placement', () => {
  it.each([
    [[10, 10], [10, 10]],
    [[990, 790], [816, 696]], // bottom-right corner: fully inside with a 4-pixel margin
    [[500, 500], [500, 500]],
    [[10, 790], [10, 696]],
  ])('opened at %j sits at %j', ([x, y], [left, top]) => {
    expect(clampMenuPosition(x, y, 180, 100, 1000, 800)).toEqual({ left, top });
  });

  it('never goes past the left margin on a narrow window', () => {
    expect(clampMenuPosition(50, 50, 180, 100, 150, 90)).toEqual({ left: 4, top: 4 });
  });
});

describe('tab labels', () => {
  it.each([
    [{ kind: 'commit', path: 'abcdef0123456' }, 'abcdef0', 'abcdef0'],
    [{ kind: 'compare', path: 'x', fromSha: '1111111aaa', toSha: '2222222bbb' }, '1111111..2222222', '1111111..2222222'],
    [{ kind: 'untitled', path: 'untitled:3' }, 'Untitled-3', 'Untitled-3'],
    [{ kind: 'file', path: 'src/lib/a.ts' }, 'a.ts', 'src/lib/a.ts'],
    [{ kind: 'diff', path: 'top.md' }, 'top.md', 'top.md'],
  ] as const)('%j', (tab, label, tooltip) => {
    expect(tabLabel(tab)).toBe(label);
    expect(tabTooltip(tab)).toBe(tooltip);
  });

  it('recognises images by extension, not by a leading dot', () => {
    expect(isImagePath('assets/icon.PNG')).toBe(true);
    expect(isImagePath('.png')).toBe(false);
    expect(isImagePath('logo.svg')).toBe(false);
  });
});

describe('small helpers', () => {
  it('shortcut hints read Ctrl+ off macOS', () => {
    expect(keyLabel('O')).toBe('Ctrl+O');
    expect(keyLabel('F', { shift: true })).toBe('Ctrl+Shift+F');
  });

  it.each([
    ['src/a.tsx', 'TypeScript'],
    ['Dockerfile', 'dockerfile'],
    ['Makefile', 'Plain Text'],
    ['x/.gitignore', 'shell'],
    ['notes', 'Plain Text'],
    ['style.scss', 'scss'],
  ])('%s shows as %s', (path, shown) => {
    expect(languageDisplayName(languageForPath(path))).toBe(shown);
  });
});
