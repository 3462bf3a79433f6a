// What the settings dialog offers: its sections, the choice lists and the
// shortcut reference. Keys are named in this platform's notation.
import { keyLabel } from '../lib/keys';
import type { SettingsSection } from '../stores/uiStore';

export const SECTIONS: ReadonlyArray<{ id: SettingsSection; label: string }> = [
  { id: 'general', label: 'General' },
  { id: 'appearance', label: 'Appearance' },
  { id: 'llm', label: 'LLM' },
  { id: 'shortcuts', label: 'Shortcuts' },
];

export const FONT_SIZES: readonly number[] = [11, 12, 12.5, 13, 14, 15, 16, 18];
export const ZOOM_LEVELS: readonly number[] = [70, 80, 90, 100, 110, 120, 130, 150, 175, 200];

/** The list entry to show as chosen: the value itself when the list has it, else none (""). */
export function listChoice(list: readonly number[], value: number): string {
  return list.includes(value) ? String(value) : '';
}

/** A chosen list entry as a number, or null for anything the list does not hold. */
export function parseChoice(list: readonly number[], text: string): number | null {
  const n = Number(text);
  return text !== '' && list.includes(n) ? n : null;
}

const MINUS = '\u2212';
const EN_DASH = '\u2013';

export interface ShortcutRow {
  keys: string;
  action: string;
}

/** Every shortcut that works, as the key table, the tree, the editor and the terminal answer them. */
export function shortcutGroups(): Array<{ title: string; rows: ShortcutRow[] }> {
  return [
    {
      title: 'Panels',
      rows: [
        { keys: keyLabel('B'), action: 'Toggle sidebar' },
        { keys: keyLabel('`'), action: 'Toggle terminal' },
        { keys: keyLabel('P'), action: 'Quick open file' },
        { keys: keyLabel('F', { shift: true }), action: 'Find in files' },
        { keys: keyLabel('\\'), action: 'Split editor' },
        { keys: keyLabel('+'), action: 'Zoom UI in' },
        { keys: keyLabel(MINUS), action: 'Zoom UI out' },
        { keys: keyLabel('0'), action: 'Reset UI zoom to 100%' },
      ],
    },
    {
      title: 'Tabs',
      rows: [
        { keys: keyLabel('T'), action: 'New untitled tab' },
        { keys: keyLabel('W'), action: 'Close tab' },
        { keys: `${keyLabel('1')}${EN_DASH}9`, action: 'Go to tab 1 to 9' },
        { keys: `${keyLabel('Tab')} / ${keyLabel('Tab', { shift: true })}`, action: 'Next / previous tab' },
      ],
    },
    {
      title: 'Editor',
      rows: [
        { keys: `${keyLabel('K')} ${keyLabel('0')}`, action: 'Fold all' },
        { keys: `${keyLabel('K')} ${keyLabel('J')}`, action: 'Unfold all' },
      ],
    },
    {
      title: 'File tree (while it has the focus)',
      rows: [
        { keys: 'F2', action: 'Rename' },
        { keys: 'Delete', action: 'Delete' },
        { keys: `${keyLabel('C')} / ${keyLabel('V')}`, action: 'Copy / paste entry' },
        { keys: keyLabel('D'), action: 'Duplicate entry' },
      ],
    },
    {
      title: 'Terminal',
      rows: [
        { keys: keyLabel('T'), action: 'New terminal' },
        { keys: `${keyLabel('C', { shift: true })} / ${keyLabel('V', { shift: true })}`, action: 'Copy / paste' },
        { keys: 'double-click tab', action: 'Rename terminal' },
      ],
    },
    {
      title: 'General',
      rows: [
        { keys: keyLabel('N'), action: 'New file' },
        { keys: keyLabel('N', { shift: true }), action: 'New window' },
        { keys: keyLabel('O'), action: 'Open folder' },
        { keys: keyLabel('S'), action: 'Save file' },
        { keys: keyLabel(','), action: 'Open settings' },
        { keys: keyLabel('Q'), action: 'Quit' },
        { keys: 'Esc', action: 'Close modal / popup' },
      ],
    },
  ];
}

export const ST = {
  settings: 'Settings',
  autoSave: 'Auto-save files',
  autoSaveHint: 'Save dirty files 1s after typing stops',
  showHidden: 'Show hidden files',
  showHiddenHint: 'Show .files and .folders in Explorer, Quick Open, and Search',
  stamp: 'Norvi review stamp',
  stampHint: 'Append a Norvi-Reviewed trailer with timestamp to every commit',
  reviewerName: 'Reviewer name',
  reviewerNameHint: 'Shown in the stamp, e.g. Norvi-Reviewed: Alice at 4 Sep 2026, 15:30',
  optional: 'Optional',
  fontSize: 'Editor font size',
  uiZoom: 'UI zoom',
  uiZoomHint: () => `Zoom the whole window (${keyLabel('+')} / ${keyLabel(MINUS)}, ${keyLabel('0')} resets to 100%)`,
  shortcutsIntro: 'All keyboard shortcuts in Norvi. Rebinding is coming in a future release.',
  close: 'Close',
} as const;
